/*
 * Holds every integer setting in one table indexed by Setting, with its XML key, defaults and
 * allowed range, and keeps the folder and player texts under textLock_. Load reads a fixed series
 * of files: the recorder's global.xml comes first, since GlobalSettings chooses whether config.xml
 * comes from the common or the per-user folder; then come bx3.xml, config.xml, the configuration
 * tool's restrictions, the player's global.xml and the logging switch. Save writes only after a
 * load or a change, and never overwrites a file that was there but did not parse.
 */
#include "recorder/Settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/SettingsFiles.h"
#include "common/XMLSettings.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

const char* const kCompany = "Quorvane";
const char* const kRecorder = "Zy Recorder";
const char* const kConfigTool = "ZyR Config";
const char* const kPlayer = "ZyR Desktop";

struct KeySpec
{
    Setting setting;
    const char* key;
    // initial holds until a file is read; missing replaces a key that a loaded file lacks and any
    // stored value outside low..high. AutoDeleteAge, say, starts at 7 but becomes 1 when a loaded
    // config.xml has no such key.
    int initial; // before any file was read
    int missing; // when a loaded file lacks the key
    int low, high;
};

// With -kMax..kMax, every int is accepted except INT_MIN.
constexpr int kMax = 0x7FFFFFFF;

// Keys with their defaults and the range a stored value must lie in.
const KeySpec kSpecs[] = {
    {Setting::AutoRecord, "AutoRecord", 1, 1, 0, 5},
    {Setting::TagDirection, "TagDirection", 0, 0, 0, 1},
    {Setting::Compress, "Compress", 1, 1, 0, 1},
    {Setting::WindowAtStart, "WindowAtStart", 0, 0, 0, 1},
    {Setting::DiscardShort, "DiscardShort", 0, 0, -kMax, kMax},
    {Setting::DiscardLength, "DiscardLength", 0, 0, 0, kMax},
    {Setting::PromptBeforeCall, "PromptBeforeCall", 0, 0, 0, 1},
    {Setting::PromptAfterCall, "PromptAfterCall", 0, 0, 0, 1},
    {Setting::PromptAfterTime, "PromptAfterTime", 60, 60, 0, kMax},
    {Setting::PromptBeforeTime, "PromptBeforeTime", 60, 60, 0, kMax},
    {Setting::LocalGain, "LocalGain", 256, 256, 0, kMax},
    {Setting::RemoteGain, "RemoteGain", 256, 256, 0, kMax},
    {Setting::AutoDeleteMode, "AutoDeleteMode", 0, 0, 0, 2},
    {Setting::AutoDeleteSize, "AutoDeleteSize", 100, 100, 0, kMax},
    {Setting::AutoDeleteAge, "AutoDeleteAge", 7, 1, 0, kMax},
    {Setting::GlobalSettings, "GlobalSettings", 0, 0, 0, 1},
    // The room recorder's slider reaches 1 to 32, so the default is its top.
    {Setting::RoomRecorderGain, "RoomRecorderGain", 32, 32, 1, 32},
    {Setting::RoomRecorderAutoGain, "RoomRecorderAutoGain", 1, 1, 0, 1},
    {Setting::LockGainControl, "LockGainControl", 0, 0, 0, 1},
    {Setting::EnableLogging, "EnableLogging", 0, 0, -kMax, kMax},
    {Setting::ShowTrayIcon, "HideSystray", 1, 1, -kMax, kMax},
    {Setting::ShowSystrayRecInfo, "ShowSystrayRecInfo", 0, 0, -kMax, kMax},
    {Setting::ManualRecordAllowed, "DisableManualRecord", 1, 1, -kMax, kMax},
    {Setting::RecorderWindowAllowed, "HideRecorder", 1, 1, -kMax, kMax},
    {Setting::ExitAllowed, "RemoveExit", 1, 1, -kMax, kMax},
    {Setting::DeleteAllowed, "DisableDelete", 1, 1, -kMax, kMax},
    {Setting::OptionsAllowed, "RemoveOptions", 1, 1, -kMax, kMax},
    {Setting::TelephoneLine, "TelephoneLine", 1, 1, 0, 1},
    {Setting::AudioBoost, "AudioBoost", 0, 0, 0, 1},
    {Setting::AudioBoostLevel, "AudioBoostLevel", 2, 2, 1, 64},
    {Setting::IdleThreshold, "IdleThreshold", 64, 64, 0, 91},
    {Setting::HWIdleThreshold, "HWIdleThreshold", 2, 2, -kMax, kMax},
    {Setting::IdleTimeout, "IdleTimeout", 8, 8, 1, 86400},
    {Setting::MicGain, "MicGain", 73, 73, -kMax, kMax},
    {Setting::EarGain, "EarGain", 78, 78, -kMax, kMax},
    {Setting::EarTrigger, "EarTrigger", 1, 1, -kMax, kMax},
    {Setting::MicTrigger, "MicTrigger", 0, 0, -kMax, kMax},
    {Setting::MicStartThreshold, "MicStartThreshold", 3, 3, -kMax, kMax},
    {Setting::EarStartThreshold, "EarStartThreshold", 3, 3, -kMax, kMax},
    {Setting::SaveAsWav, "SaveAsWav", 0, 0, 0, 1},
    {Setting::PlayerExists, "", 0, 0, 0, 1},
};
// Spec indexes this table by the enum's value, so the entries must stay in the enum's order; the
// assert checks only the count.
static_assert(std::size(kSpecs) == static_cast<size_t>(Setting::Count));

const KeySpec& Spec(Setting s)
{
    return kSpecs[static_cast<size_t>(s)];
}

// kGlobalKeys come from the recorder's global.xml, kBx3Keys from bx3.xml, and kRestrictionKeys
// from the configuration tool's config.xml, where 0 in a key means allowed.
const Setting kGlobalKeys[] = {Setting::GlobalSettings, Setting::LockGainControl, Setting::TelephoneLine};
const Setting kBx3Keys[] = {Setting::AudioBoost,        Setting::AudioBoostLevel,  Setting::IdleThreshold,
                            Setting::HWIdleThreshold,   Setting::IdleTimeout,      Setting::MicGain,
                            Setting::EarGain,           Setting::EarTrigger,       Setting::MicTrigger,
                            Setting::MicStartThreshold, Setting::EarStartThreshold};
// The order in which config.xml is written.
const Setting kConfigKeys[] = {
    Setting::AutoRecord,       Setting::TagDirection,        Setting::Compress,
    Setting::WindowAtStart,    Setting::DiscardShort,        Setting::DiscardLength,
    Setting::PromptBeforeCall, Setting::PromptAfterCall,     Setting::PromptAfterTime,
    Setting::PromptBeforeTime, Setting::LocalGain,           Setting::RemoteGain,
    Setting::AutoDeleteMode,   Setting::AutoDeleteSize,      Setting::AutoDeleteAge,
    Setting::RoomRecorderGain, Setting::RoomRecorderAutoGain};
const Setting kRestrictionKeys[] = {Setting::ManualRecordAllowed, Setting::DeleteAllowed,
                                    Setting::ShowTrayIcon,        Setting::RecorderWindowAllowed,
                                    Setting::ExitAllowed,         Setting::OptionsAllowed};

const XMLSettings::Tree* SettingsSection(const XMLSettings& doc)
{
    // A document that did not load gives null here, even when its tree has a section.
    return doc.Loaded() ? FindSettingsSection(doc.tree()) : nullptr;
}

XMLSettings::Tree* SettingsSection(XMLSettings& doc)
{
    return const_cast<XMLSettings::Tree*>(SettingsSection(static_cast<const XMLSettings&>(doc)));
}

// The section of a document built here (not loaded from a file).
XMLSettings::Tree* FreshSection(XMLSettings& doc)
{
    return FindSettingsSection(doc.tree());
}

// An integer key: the first decimal number of the element's text, else the default. A
// number that does not fit an int is refused rather than clamped, so that it is never
// written back as a different value.
int ReadInt(const XMLSettings::Tree& section, const char* key, int fallback)
{
    auto text = section.get_optional<std::string>(key);
    if (!text)
        return fallback;
    const char* start = text->c_str();
    char* end = nullptr;
    errno = 0;
    // strtoll skips leading blanks and takes an optional sign and the digits: " 42 s" gives 42,
    // "abc" gives the fallback, and 5000000000 is refused below.
    const long long value = std::strtoll(start, &end, 10);
    if (end == start)
        return fallback;
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        AppLog().Printf("CSettings::Load() : %s holds %s, not a 32-bit number; keeping %d\n", key,
                        text->c_str(), fallback);
        return fallback;
    }
    return static_cast<int>(value);
}

std::optional<std::string> ReadText(const XMLSettings::Tree& section, const char* key)
{
    auto text = section.get_optional<std::string>(key);
    if (!text)
        return std::nullopt;
    return *text;
}

std::string WithSlash(std::string folder)
{
    // "C:\calls" becomes "C:/calls/"; an empty folder stays empty.
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string ConfigFile(bool common, const char* product, const char* name)
{
    return QVSysUtils::GetConfigFolderFor(common, kCompany, product) + name;
}

std::string OwnFolder()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : WithSlash(exe.parent_path().string());
}

// A player named by a settings file is started only when it is an installed program: an
// absolute path to a regular file owned by root inside the install prefix. Anything else
// in that file could make the recorder start a program of someone else's choosing.
bool TrustedPlayer(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::error_code ec;
    // canonical resolves every link and requires the file to exist, so a link inside the prefix is
    // judged by where it points.
    const fs::path real = fs::canonical(path, ec);
    if (ec)
        return false;
    struct stat st
    {
    };
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0)
        return false;
    const fs::path prefix = fs::canonical(platform::InstallPrefix(), ec);
    if (ec)
        return false;
    const fs::path inside = real.lexically_relative(prefix);
    // With the prefix /usr, the file /usr/bin/x gives "bin/x" and is accepted, while /opt/x gives
    // "../opt/x" and is refused.
    return !inside.empty() && *inside.begin() != "..";
}

XMLSettings FreshDocument()
{
    XMLSettings doc;
    AddEmptySettingsProfile(doc.tree());
    return doc;
}

} // namespace

const char* SettingKey(Setting s)
{
    return Spec(s).key;
}

CSettings::CSettings() : CSettings(SettingsFiles::Disk()) {}

CSettings::CSettings(SettingsFiles& files) : files_(files)
{
    // Every setting starts at its initial value, and the folder starts at the default calls
    // folder.
    for (const KeySpec& k : kSpecs)
        Put(k.setting, k.initial);
    path_ = QVSysUtils::GetDefaultCallsFolder();
}

void CSettings::Set(Setting s, int value)
{
    Put(s, value);
    // Set marks changed_ so that Save writes even before any Load; the Put calls made while
    // loading do not.
    changed_ = true;
}

std::string CSettings::GetPath() const
{
    std::lock_guard<std::mutex> g(textLock_);
    return path_;
}

std::string CSettings::GetLocalBuffer() const
{
    std::lock_guard<std::mutex> g(textLock_);
    return localBuffer_;
}

std::string CSettings::GetPlayerPath() const
{
    std::lock_guard<std::mutex> g(textLock_);
    return playerPath_;
}

void CSettings::SetPath(const std::string& path)
{
    std::lock_guard<std::mutex> g(textLock_);
    // An empty folder means the default calls folder, taken as it is; any other folder gets
    // forward slashes and a trailing one.
    path_ = path.empty() ? QVSysUtils::GetDefaultCallsFolder() : WithSlash(path);
    changed_ = true;
}

void CSettings::SetLocalBuffer(const std::string& path)
{
    std::lock_guard<std::mutex> g(textLock_);
    localBuffer_ = WithSlash(path);
    changed_ = true;
}

std::string CSettings::RecorderGlobalFile()
{
    return ConfigFile(true, kRecorder, "global.xml");
}
std::string CSettings::Bx3File()
{
    return ConfigFile(true, kRecorder, "bx3.xml");
}
std::string CSettings::RecorderConfigFile() const
{
    // Whether the common or the per-user config.xml is used follows GlobalSettings at the moment
    // of the call.
    return ConfigFile(Flag(Setting::GlobalSettings), kRecorder, "config.xml");
}

void CSettings::ReadInts(const XMLSettings& doc, const Setting* keys, size_t n, bool missingDefaults)
{
    // section is dereferenced without a check, so every caller first makes sure the document has
    // one.
    const XMLSettings::Tree* section = SettingsSection(doc);
    for (size_t i = 0; i < n; ++i) {
        const KeySpec& k = Spec(keys[i]);
        int value = ReadInt(*section, k.key, missingDefaults ? k.missing : Get(k.setting));
        // An out-of-range number is replaced, not clamped: IdleThreshold 200 becomes 64.
        if (value < k.low || value > k.high) {
            AppLog().Printf("CSettings::Load() : %s holds %d, outside %d..%d; keeping %d\n", k.key, value,
                            k.low, k.high, k.missing);
            value = k.missing;
        }
        Put(k.setting, value);
    }
}

void CSettings::LoadRecorderGlobal()
{
    XMLSettings doc;
    files_.Load(doc, RecorderGlobalFile());
    // Without a usable file, the global values keep what they had.
    if (!SettingsSection(doc)) {
        AppLog().Printf("CSettings::Load() : Failed to load global.xml\n");
        return;
    }
    ReadInts(doc, kGlobalKeys, std::size(kGlobalKeys), true);
}

void CSettings::LoadBx3()
{
    if (!files_.Exists(Bx3File()))
        return;
    XMLSettings doc;
    files_.Load(doc, Bx3File());
    if (SettingsSection(doc))
        ReadInts(doc, kBx3Keys, std::size(kBx3Keys), true);
}

bool CSettings::LoadRecorderConfig()
{
    const std::string file = RecorderConfigFile();
    configUnreadable_ = false;
    // A missing config.xml counts as success and leaves the values as they are.
    if (!files_.Exists(file))
        return true;
    XMLSettings doc;
    files_.Load(doc, file);
    const XMLSettings::Tree* section = SettingsSection(doc);
    if (!section) {
        // Only a file that did not load is protected from Save; one that loaded but has no
        // settings section may be replaced.
        configUnreadable_ = !doc.Loaded();
        if (configUnreadable_)
            AppLog().Printf("CSettings::Load() : config.xml does not parse; it is left as it is\n");
        return true;
    }
    // Load's result: true only when the file holds DiscardShort.
    bool result = section->get_child_optional("DiscardShort").has_value();
    ReadInts(doc, kConfigKeys, std::size(kConfigKeys), true);
    ReadInts(doc, std::array{Setting::SaveAsWav}.data(), 1, true);
    std::lock_guard<std::mutex> g(textLock_);
    localBuffer_ = ReadText(*section, "LocalBuffer").value_or("");
    // Absent keys leave empty texts; NormaliseFolders then turns an empty path_ into the default
    // calls folder.
    path_ = ReadText(*section, "Path").value_or("");
    return result;
}

void CSettings::NormaliseFolders()
{
    std::lock_guard<std::mutex> g(textLock_);
    path_ = WithSlash(path_);
    localBuffer_ = WithSlash(localBuffer_);
    if (path_.empty())
        path_ = QVSysUtils::GetDefaultCallsFolder();
}

void CSettings::LoadRestrictions()
{
    XMLSettings global;
    if (files_.Exists(ConfigFile(true, kConfigTool, "global.xml")))
        files_.Load(global, ConfigFile(true, kConfigTool, "global.xml"));
    const XMLSettings::Tree* globalSection = SettingsSection(global);
    // Without the tool's global.xml, or when it lacks GlobalSettings or holds no number there,
    // only the common file is read.
    bool common = globalSection ? ReadInt(*globalSection, "GlobalSettings", 1) != 0 : true;
    // The administrator's file in the common folder always applies; a per-user file, when
    // the settings are per user, can add restrictions but never lift one.
    for (bool fromCommon : {true, false}) {
        if (!fromCommon && common)
            break;
        const std::string file = ConfigFile(fromCommon, kConfigTool, "config.xml");
        if (!files_.Exists(file))
            continue;
        XMLSettings doc;
        files_.Load(doc, file);
        const XMLSettings::Tree* section = SettingsSection(doc);
        if (!section)
            continue;
        for (Setting s : kRestrictionKeys) {
            const bool allowed = ReadInt(*section, Spec(s).key, 0) == 0;
            // The common pass sets each value, and the per-user pass can only turn a 1 into 0. If
            // the common file allows deleting, a per-user DisableDelete of 1 gives 0, but a
            // per-user 0 cannot undo a common DisableDelete of 1.
            Put(s, (allowed && (fromCommon || Get(s) != 0)) ? 1 : 0);
        }
        // Each file read sets this value, so a per-user file's value replaces the common one.
        Put(Setting::ShowSystrayRecInfo, ReadInt(*section, "ShowSystrayRecInfo", 0));
    }
}

void CSettings::LoadPlayerGlobal()
{
    const std::string file = ConfigFile(true, kPlayer, "global.xml");
    // When the player's global.xml is absent or has no section, PlayerExists and playerPath_ keep
    // their earlier values.
    if (!files_.Exists(file))
        return;
    XMLSettings doc;
    files_.Load(doc, file);
    const XMLSettings::Tree* section = SettingsSection(doc);
    if (!section)
        return;
    std::string player = ReadText(*section, "InstallLocation").value_or("");
    if (!player.empty() && !TrustedPlayer(player)) {
        AppLog().Printf("CSettings::Load() : the player %s is not an installed program; it is not used\n",
                        player.c_str());
        player.clear();
    }
    // Falls back to ZyRDesktop next to the recorder; when the program's own folder is unknown, the
    // bare name is checked relative to the current folder.
    if (player.empty())
        player = OwnFolder() + "ZyRDesktop";
    bool exists = FileExists(player);
    Put(Setting::PlayerExists, exists ? 1 : 0);
    std::lock_guard<std::mutex> g(textLock_);
    playerPath_ = exists ? player : std::string();
}

int CSettings::LoadEnableLogging()
{
    return LoadEnableLogging(SettingsFiles::Disk());
}

int CSettings::LoadEnableLogging(const SettingsFiles& files)
{
    const std::string file = ConfigFile(true, "", "config.xml");
    if (!files.Exists(file))
        return 0;
    XMLSettings doc;
    files.Load(doc, file);
    const XMLSettings::Tree* section = SettingsSection(doc);
    return section ? ReadInt(*section, "EnableLogging", 0) : 0;
}

bool CSettings::Load()
{
    ZYR_SEM_GUARD(guard, lock_);
    // The order matters: RecorderConfigFile depends on GlobalSettings from this file, and
    // NormaliseFolders must run after the config's texts are read.
    LoadRecorderGlobal();
    LoadBx3();
    bool result = LoadRecorderConfig();
    NormaliseFolders();
    LoadRestrictions();
    LoadPlayerGlobal();
    Put(Setting::EnableLogging, LoadEnableLogging(files_));
    // loaded_ lets Save write even when nothing was changed.
    loaded_ = true;
    return result;
}

bool CSettings::SaveGlobalValue(const std::string& file, const char* what)
{
    XMLSettings doc;
    const bool exists = files_.Exists(file);
    if (exists)
        files_.Load(doc, file);
    XMLSettings::Tree* section = SettingsSection(doc);
    // A file that exists but gave no settings section is not overwritten.
    if (!section && exists) {
        AppLog().Printf("CSettings::Save() : Failed to load %s\n", what);
        return false;
    }
    if (!section) {
        doc = FreshDocument();
        section = FreshSection(doc);
    }
    // put replaces only GlobalSettings and keeps every other key of a loaded file.
    section->put("GlobalSettings", std::to_string(Get(Setting::GlobalSettings)));
    try {
        // A failed save arrives as an exception and is turned into false.
        files_.Save(doc, file);
    } catch (const std::exception&) {
        AppLog().Printf("CSettings::Save() : Failed to save %s\n", what);
        return false;
    }
    return true;
}

bool CSettings::SaveRecorderConfig()
{
    const std::string file = RecorderConfigFile();
    // Only a file that failed to parse at load and is still there is kept; one deleted since then
    // is written afresh.
    if (configUnreadable_ && files_.Exists(file)) {
        AppLog().Printf("CSettings::Save() : config.xml did not parse; it is not overwritten\n");
        return false;
    }
    // The document is built from scratch, so keys of the old file that are not written here are
    // dropped.
    XMLSettings doc = FreshDocument();
    XMLSettings::Tree* section = FreshSection(doc);
    // Numbers as a stream would write them, without a stream per value.
    for (Setting s : kConfigKeys)
        section->add(Spec(s).key, std::to_string(Get(s)));
    section->add("LocalBuffer", GetLocalBuffer());
    section->add("Path", GetPath());
    section->add("SaveAsWav", std::to_string(Get(Setting::SaveAsWav)));
    try {
        files_.Save(doc, file);
    } catch (const std::exception&) {
        AppLog().Printf("CSettings::Save() : Failed to save config.xml\n");
        return false;
    }
    return true;
}

bool CSettings::Save()
{
    // When the settings were neither loaded nor changed, nothing is written and the result is
    // true.
    if (!loaded_ && !changed_)
        return true;
    ZYR_SEM_GUARD(guard, lock_);
    bool ok = SaveGlobalValue(RecorderGlobalFile(), "global.xml");
    // Each save runs even after an earlier one failed, since the call is evaluated before && ok.
    ok = SaveRecorderConfig() && ok;
    const std::string player = ConfigFile(true, kPlayer, "global.xml");
    // The player's global.xml is only updated here, never created.
    if (files_.Exists(player))
        ok = SaveGlobalValue(player, "player global.xml") && ok;
    else
        AppLog().Printf("CSettings::Save() : Failed to load player global.xml\n");
    return ok;
}
