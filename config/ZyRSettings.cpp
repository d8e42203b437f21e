/*
 * Loads one model, kept in its ZyRValues base, from the editor's, player's and recorder's files,
 * the plug-in's registry key and the plug-in's voip-sip.xml. Load records a copy of the values it
 * read in loaded_, and the raw registry numbers in registryRaw_. Save compares against these so it
 * writes only what changed or what was read out of range. Save works through the editor's files,
 * the player's file, the registry and the plug-in file in a fixed order. While a SaveTransaction
 * is open, its writes and registry values are staged. Load and Save both hold lock_.
 */
#include "config/ZyRSettings.h"

#include <cstdlib>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "config/PasswordHash.h"
#include "config/SaveTransaction.h"
#include "config/Settings.h"
#include "config/SettingsDocument.h"
#include "platform/RegistryStore.h"

namespace zyrconfig {

namespace {

// Company and product folder names passed to ConfigFile.
const char kCompany[] = "Quorvane";
const char kEditor[] = "ZyR Config";
const char kDesktop[] = "ZyR Desktop";
const char kRecorder[] = "Zy Recorder";

// Ties an element or value name to a ZyRValues member, so the tables below drive both the read
// loops and the write loops.
struct IntKey
{
    const char* key;
    int ZyRValues::*field;
    int fallback; // registry: when the value cannot be read
};

// The restriction flags of the editor's config.xml, in the order they are written.
const IntKey kRestrictions[] = {
    {"DisableDelete", &ZyRValues::DisableDelete, 0},
    {"HideSystray", &ZyRValues::HideSystray, 0},
    {"ShowSystrayRecInfo", &ZyRValues::ShowSystrayRecInfo, 0},
    {"DisableManualRecord", &ZyRValues::DisableManualRecord, 0},
    {"BlockExport", &ZyRValues::BlockExport, 0},
    {"RemoveExit", &ZyRValues::RemoveExit, 0},
    {"HideRecorder", &ZyRValues::HideRecorder, 0},
    {"RemoveOptions", &ZyRValues::RemoveOptions, 0},
    {"LockConfig", &ZyRValues::LockConfig, 0},
};

// The player's config.xml: the hotkeys, and the two restrictions the player reads there.
const IntKey kDesktopKeys[] = {
    {"AllowHotkeys", &ZyRValues::AllowHotkeys, 0}, {"VKRewind", &ZyRValues::VKRewind, 0x74},
    {"VKPause", &ZyRValues::VKPause, 0x75},        {"VKPlay", &ZyRValues::VKPlay, 0x76},
    {"VKForward", &ZyRValues::VKForward, 0x77},
};
// These two restrictions are also written into the player's file, from the same members as the
// editor's flags.
const IntKey kDesktopRestrictions[] = {
    {"BlockExport", &ZyRValues::BlockExport, 0},
    {"DisableDelete", &ZyRValues::DisableDelete, 0},
};

// Numeric registry values in the order they are written (the two DTMF keys follow).
const IntKey kRegistryInts[] = {
    {"DialOverrides", &ZyRValues::DialOverrides, 0},
    {"TriggerLevel", &ZyRValues::TriggerLevel, 33},
    {"RemoteTriggerLevel", &ZyRValues::RemoteTriggerLevel, 33},
    {"CallerLine", &ZyRValues::CallerLine, 0},
    {"IdDelay", &ZyRValues::IdDelay, 7},
    {"RemoteOnly", &ZyRValues::RemoteOnly, 0},
    {"UpdateMode", &ZyRValues::UpdateMode, 0},
    {"UpdateTime", &ZyRValues::UpdateTime, 30},
    {"NMTriggerMode", &ZyRValues::NMTriggerMode, 2},
    {"SilenceTime", &ZyRValues::SilenceTime, 2500},
    {"ProcessDTMF", &ZyRValues::ProcessDTMF, 0},
};

// The folder QVSysUtils gives for the company and product (common or per user), with the file name
// appended.
std::string ConfigFile(bool common, const char* product, const char* name)
{
    return QVSysUtils::ConfigFolderNameFor(common, kCompany, product) + name;
}

// A key stored in voip-sip.xml: one character is that character, else its decimal code,
// as the plug-in reads it.
char KeyFromText(const std::string& text)
{
    // "#" gives '#', and "35" gives character code 35; a longer text that is no number gives code
    // 0.
    return text.size() == 1 ? text[0] : static_cast<char>(std::atoi(text.c_str()));
}

std::string Decimal(int value)
{
    return std::to_string(value);
}

} // namespace

// A file a person may have edited by hand is never replaced by one made from defaults.
std::string ZyRSettings::RefuseUnreadable(const std::string& path) const
{
    // The file is read through Read; only a document that fails to parse is refused. A missing
    // file passes.
    if (Read(path).state == FileState::Unreadable)
        return path + " does not parse; it was left as it is.";
    return {};
}

std::string ZyRSettings::Write(const std::string& path, const XMLSettings& doc) const
{
    // Writes through WriteIfChanged into the model's stores, so an unchanged document leaves the
    // file as it is.
    return WriteIfChanged(path, DocumentText(doc), 0640, stores_.files);
}

std::string ZyRSettings::EditorGlobalFile()
{
    return ConfigFile(true, kEditor, "global.xml");
}
std::string ZyRSettings::EditorConfigFile(int global)
{
    return ConfigFile(global != 0, kEditor, "config.xml");
}
std::string ZyRSettings::DesktopGlobalFile()
{
    return ConfigFile(true, kDesktop, "global.xml");
}
std::string ZyRSettings::DesktopConfigFile(int global)
{
    return ConfigFile(global != 0, kDesktop, "config.xml");
}
std::string ZyRSettings::RecorderGlobalFile()
{
    return ConfigFile(true, kRecorder, "global.xml");
}

bool ZyRSettings::CheckPassword(const std::string& typed) const
{
    // With no hash stored, only an empty entry is accepted.
    if (PasswordHash.empty())
        return typed.empty();
    return PasswordHash::Verify(typed, PasswordHash);
}

void ZyRSettings::SetPassword(const std::string& plain)
{
    // An empty password clears the hash instead of hashing the empty text.
    PasswordHash = plain.empty() ? std::string() : PasswordHash::Make(plain);
}

void ZyRSettings::LoadEditorFiles()
{
    SettingsFile global = Read(EditorGlobalFile());
    if (XMLSettings::Tree* section = global.Section())
        GlobalSettings = ReadInt(*section, "GlobalSettings", 0);
    // GlobalSettings, as just read (or as it was, when global.xml has no section), picks the
    // common or the user's config.xml.
    SettingsFile config = Read(EditorConfigFile(GlobalSettings));
    XMLSettings::Tree* section = config.Section();
    if (!section)
        return;
    // A missing restriction element reads as 0.
    for (const IntKey& k : kRestrictions)
        this->*k.field = ReadInt(*section, k.key, 0);
    if (auto hash = ReadText(*section, "PasswordHash"); hash && !hash->empty()) {
        PasswordHash = *hash;
    } else {
        // A password kept in the clear by an older editor: hashed now, and the next save
        // stores the hash in its place.
        PasswordHash.clear();
        if (auto clear = ReadText(*section, "Password"); clear && !clear->empty())
            SetPassword(*clear);
    }
}

void ZyRSettings::LoadDesktopFiles()
{
    // The player's global.xml likewise picks which of its config.xml files holds the hotkeys.
    SettingsFile global = Read(DesktopGlobalFile());
    if (XMLSettings::Tree* section = global.Section())
        DesktopGlobalSettings = ReadInt(*section, "GlobalSettings", 0);
    SettingsFile config = Read(DesktopConfigFile(DesktopGlobalSettings));
    if (XMLSettings::Tree* section = config.Section())
        for (const IntKey& k : kDesktopKeys)
            this->*k.field = ReadInt(*section, k.key, k.fallback);
    // LockGainControl from the recorder's file decides whether Load and Save touch the registry
    // and the plug-in file at all.
    SettingsFile recorder = Read(RecorderGlobalFile());
    if (XMLSettings::Tree* section = recorder.Section())
        LockGainControl = ReadInt(*section, "LockGainControl", 0);
}

bool ZyRSettings::LoadRegistry()
{
    // Without the key the registry fields keep their values, the plug-in file is not read and Load
    // returns 0.
    if (!stores_.registry.Exists(CSettings::kRegistryKey))
        return false;
    // One read of the key for all its values.
    const std::optional<platform::RegistryDocument> values = stores_.registry.Read(CSettings::kRegistryKey);
    // A value that is missing or not a number counts as absent and is not recorded in
    // registryRaw_. Each number read is recorded as a signed value.
    auto number = [this, &values](const char* name) -> std::optional<int> {
        auto value = values ? values->QueryValue(name) : std::nullopt;
        if (!value || value->type != platform::RegistryType::Number)
            return std::nullopt;
        registryRaw_[name] = static_cast<int32_t>(value->number);
        return static_cast<int32_t>(value->number);
    };
    for (const IntKey& k : kRegistryInts)
        this->*k.field = number(k.key).value_or(k.fallback);
    // The key defaults to '#' and keeps only the low byte: a stored 300 becomes 44. Because
    // registryRaw_ keeps 300, the next save stores 44.
    DTMFStopKey = static_cast<char>(number("DTMFStopKey").value_or('#') & 0xFF);
    DTMFRestartKey = static_cast<char>(number("DTMFRestartKey").value_or('#') & 0xFF);
    // A negative trigger level resets both levels to 0; since registryRaw_ keeps what was read,
    // the next save stores 0 for each.
    if (TriggerLevel < 0)
        TriggerLevel = RemoteTriggerLevel = 0;
    return true;
}

void ZyRSettings::LoadPluginDTMF()
{
    // The plug-in prefers its own file to the registry, so what it holds is what is in force.
    SettingsFile file = Read(PluginSettingsFile());
    XMLSettings::Tree* section = file.Section();
    if (!section)
        return;
    // A value taken from the file no longer needs the registry's copy mended.
    if (auto text = ReadText(*section, "ProcessDTMF")) {
        // atoi gives 0 for an empty element or non-numeric text; unlike the two keys, an empty
        // element still overrides the registry here.
        ProcessDTMF = std::atoi(text->c_str());
        registryRaw_.erase("ProcessDTMF");
    }
    if (auto text = ReadText(*section, "DTMFStopKey"); text && !text->empty()) {
        DTMFStopKey = KeyFromText(*text);
        registryRaw_.erase("DTMFStopKey");
    }
    if (auto text = ReadText(*section, "DTMFRestartKey"); text && !text->empty()) {
        DTMFRestartKey = KeyFromText(*text);
        registryRaw_.erase("DTMFRestartKey");
    }
}

int ZyRSettings::Load()
{
    std::lock_guard<std::mutex> hold(lock_);
    // Raw values from an earlier Load must not cause values to be stored again on the next save.
    registryRaw_.clear();
    LoadEditorFiles();
    LoadDesktopFiles();
    int result = 1;
    // When gain control is locked, the registry and plug-in fields keep their earlier values and
    // the result stays 1.
    if (LockGainControl == 0) {
        if (LoadRegistry())
            LoadPluginDTMF();
        else
            result = 0;
    }
    // Taken after every source was read, so a password hashed from clear text during loading
    // counts as the loaded value.
    loaded_ = static_cast<const ZyRValues&>(*this);
    return result;
}

// True when any listed member differs from what Load recorded.
bool ZyRSettings::Changed(std::initializer_list<int ZyRValues::*> fields) const
{
    for (int ZyRValues::*f : fields)
        if (this->*f != loaded_.*f)
            return true;
    return false;
}

std::string ZyRSettings::SaveEditorGlobal() const
{
    const std::string path = EditorGlobalFile();
    // Skipped only when unchanged and no file exists yet; an existing file is rebuilt, and written
    // only if its text differs.
    if (!Changed({&ZyRValues::GlobalSettings}) && !stores_.files.Exists(path))
        return {};
    if (std::string refused = RefuseUnreadable(path); !refused.empty())
        return refused;
    // The rebuilt document holds only GlobalSettings; any other element the file had is dropped.
    SettingsFile file = FreshSettingsFile();
    PutText(*file.Section(), "GlobalSettings", Decimal(GlobalSettings));
    return Write(path, file.doc);
}

std::string ZyRSettings::SaveEditorConfig() const
{
    const std::string path = EditorConfigFile(GlobalSettings);
    // A changed scope moves config.xml to the other folder, so it counts as a change here.
    bool changed = PasswordHash != loaded_.PasswordHash || Changed({&ZyRValues::GlobalSettings});
    for (const IntKey& k : kRestrictions)
        changed = changed || Changed({k.field});
    if (!changed && !stores_.files.Exists(path))
        return {};
    if (std::string refused = RefuseUnreadable(path); !refused.empty())
        return refused;
    SettingsFile file = FreshSettingsFile();
    // The restrictions go in table order, then the hash. A file last written this way yields
    // identical text when nothing changed, and is not rewritten.
    for (const IntKey& k : kRestrictions)
        PutText(*file.Section(), k.key, Decimal(this->*k.field));
    PutText(*file.Section(), "PasswordHash", PasswordHash);
    return Write(path, file.doc);
}

std::string ZyRSettings::SaveDesktopConfig() const
{
    bool changed = false;
    for (const IntKey& k : kDesktopKeys)
        changed = changed || Changed({k.field});
    for (const IntKey& k : kDesktopRestrictions)
        changed = changed || Changed({k.field});
    if (!changed)
        return {};
    const std::string path = DesktopConfigFile(DesktopGlobalSettings);
    // Unlike the editor's files, the player's file is edited in place, so its other elements are
    // kept.
    SettingsFile file = Read(path);
    XMLSettings::Tree* section = file.Section();
    // Without a readable section nothing is written and no error is returned, so the OK still
    // succeeds.
    if (!section) {
        AppLog().Printf("ZyRSettings - ### WARNING ### No player settings in '%s'; hotkeys not stored.\n",
                        path.c_str());
        return {};
    }
    for (const IntKey& k : kDesktopKeys)
        PutText(*section, k.key, Decimal(this->*k.field));
    for (const IntKey& k : kDesktopRestrictions)
        PutText(*section, k.key, Decimal(this->*k.field));
    return Write(path, file.doc);
}

std::vector<std::string> ZyRSettings::SaveRegistry() const
{
    struct Item
    {
        const char* name;
        int value, loaded;
    };
    std::vector<Item> items;
    for (const IntKey& k : kRegistryInts)
        items.push_back({k.key, this->*k.field, loaded_.*k.field});
    // Widening through signed char matches how LoadRegistry recorded raw values: '#' gives 35.
    items.push_back({"DTMFStopKey", static_cast<signed char>(DTMFStopKey),
                     static_cast<signed char>(loaded_.DTMFStopKey)});
    items.push_back({"DTMFRestartKey", static_cast<signed char>(DTMFRestartKey),
                     static_cast<signed char>(loaded_.DTMFRestartKey)});
    std::vector<std::string> errors;
    for (const auto& [name, value, loaded] : items) {
        // A value is stored when the user changed it, or when what was read had to be
        // limited (a negative trigger level, a key code beyond one byte).
        auto raw = registryRaw_.find(name);
        // A stored 300 read back as the key 44 differs from its raw value, so it is written even
        // though the user left it alone.
        bool limited = raw != registryRaw_.end() && raw->second != value;
        if (value == loaded && !limited)
            continue;
        // In a transaction the value is only noted; failures to store it come from Commit.
        if (SaveTransaction* save = SaveTransaction::Active()) {
            save->StageRegistryNumber(CSettings::kRegistryKey, name, static_cast<uint32_t>(value));
            continue;
        }
        // A failed store is reported and logged, and the loop goes on with the remaining values.
        if (!stores_.registry.SetNumber(CSettings::kRegistryKey, name, static_cast<uint32_t>(value))) {
            errors.push_back(std::string("Cannot store the registry value ") + name + ".");
            AppLog().Printf("ZyRSettings - *** ERROR *** Cannot store the registry value %s.\n", name);
        }
    }
    return errors;
}

std::string ZyRSettings::SavePluginDTMF() const
{
    // When none of the three DTMF values changed, the plug-in file is not even read.
    if (!Changed({&ZyRValues::ProcessDTMF}) && DTMFStopKey == loaded_.DTMFStopKey &&
        DTMFRestartKey == loaded_.DTMFRestartKey)
        return {};
    // Built on the model's own stores, so the in-memory stores are used when the model was given
    // them.
    CSettings plugin(PluginSettingsFile(), 0640, stores_);
    const CSettings::Snapshot current = plugin.Read();
    // A plug-in file that is missing, unparseable or without a section is left alone, and this is
    // not an error.
    if (current.State() != FileState::Ready)
        return {};
    const std::pair<const char*, int> values[] = {
        {"ProcessDTMF", ProcessDTMF},
        {"DTMFStopKey", static_cast<signed char>(DTMFStopKey)},
        {"DTMFRestartKey", static_cast<signed char>(DTMFRestartKey)},
    };
    for (const auto& [name, value] : values) {
        // HasInFile comes first because GetValue would fall back to the registry for a key the
        // file lacks.
        if (current.HasInFile(name) && current.GetValue(name) == Decimal(value))
            continue;
        // Each SetInt reads and writes the file again (staged during OK); the first error stops
        // the remaining keys.
        if (std::string error = plugin.SetInt(name, value); !error.empty())
            return error;
    }
    return {};
}

std::vector<std::string> ZyRSettings::Save()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> errors;
    auto note = [&errors](std::string error) {
        if (!error.empty())
            errors.push_back(std::move(error));
    };
    // Every step is attempted even after an earlier one failed, and all error texts are collected.
    note(SaveEditorGlobal());
    note(SaveEditorConfig());
    note(SaveDesktopConfig());
    // The same condition as in Load, so registry values that were never read are never written.
    if (LockGainControl == 0) {
        for (std::string& e : SaveRegistry())
            note(std::move(e));
        note(SavePluginDTMF());
    }
    return errors;
}

} // namespace zyrconfig
