/*
 * Reads and writes the plug-in's settings file, with a registry key as fallback. Two documents are
 * kept: opened_, loaded once by Open and read by Get, and fresh_, which FileEntry reloads through
 * LoadFresh (skipping the parse when the file is unchanged) and which Set reloads and saves.
 * GetEntry tries the file first, then the registry. WriteBackDTMF reads the DTMF keys through
 * GetEntry, writes normalised values back with Set and caches the result for DTMF. One mutex
 * guards both documents and the cache, and each public method takes it itself.
 */
#include "capture/Settings.h"

#include <tinyxml.h>

#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "capture/LibraryObjects.h"
#include "capture/PluginLog.h"
#include "common/QVSysUtils.h"
#include "platform/Folders.h"
#include "platform/Registry.h"

namespace capture {

namespace {

bool IsDTMFKey(int code)
{
    return (code >= '0' && code <= '9') || code == '*' || code == '#' || (code >= 'A' && code <= 'D');
}

// A text of exactly one character is that character's code; any other its decimal value.
int8_t KeyCode(const std::string& text)
{
    // Examples: "#" gives 35, "5" gives 53 (its character code, not 5), "53" also gives 53, and a
    // longer non-numeric text gives 0 from atoi.
    int code = text.size() == 1 ? static_cast<unsigned char>(text[0]) : std::atoi(text.c_str());
    return static_cast<int8_t>(code);
}

} // namespace

namespace {
std::atomic<CSettings*> g_settings{nullptr};
}

CSettings& CSettings::Instance()
{
    // Built lazily on DefaultPath; Open is not called here, so Get returns nothing until someone
    // calls Open.
    return LazyInstance(g_settings, [] { return new CSettings(DefaultPath()); });
}

void CSettings::ReleaseInstance()
{
    ::ReleaseInstance(g_settings);
}

std::string CSettings::DefaultPath()
{
    return QVSysUtils::GetConfigFolderFor(true, "Quorvane", "") + "voip-sip.xml";
}

CSettings::CSettings(std::string path) : path_(std::move(path)) {}

CSettings::~CSettings() = default;

std::string CSettings::Cut(std::string text)
{
    if (text.size() > kMaxValue)
        text.resize(kMaxValue);
    return text;
}

void CSettings::Open()
{
    std::lock_guard<std::mutex> hold(lock_);
    const bool loaded = opened_.Load(path_);
    section_ = loaded ? opened_.FindSection("settings") : nullptr;
    // Said at once: the capture devices would otherwise only fail, much later, for want of
    // their settings.
    if (!loaded)
        PluginLog().Printf("CSettings::Open: *** ERROR *** Cannot read the settings file '%s': %s.\n",
                           path_.c_str(), opened_.LastError().c_str());
    else if (!section_)
        PluginLog().Printf("CSettings::Open: *** ERROR *** The settings file '%s' has no settings section.\n",
                           path_.c_str());
}

std::string CSettings::Get(const std::string& key)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::string value;
    // Reads only the document Open cached; without a successful Open that found a settings
    // section, the result is empty.
    if (section_)
        CQVXMLSettings::GetText(CQVXMLSettings::FirstChild(section_, key.c_str()), value);
    return value;
}

std::string CSettings::GetEntry(const std::string& key)
{
    std::string value;
    if (FileEntry(key, value))
        return Cut(value); // an empty element beats the registry
    return RegistryValue(key);
}

bool CSettings::FileEntry(const std::string& key, std::string& value)
{
    std::lock_guard<std::mutex> hold(lock_);
    // When LoadFresh fails, the section passed on is null; the result is true only when the key's
    // element was found, even if its text is empty.
    TiXmlElement* section = LoadFresh() ? fresh_.FindSection("settings") : nullptr;
    TiXmlElement* element = CQVXMLSettings::FirstChild(section, key.c_str());
    CQVXMLSettings::GetText(element, value);
    return element != nullptr;
}

// A fresh read of the file, which another program may change at any time. Every stream
// made reads it, so an unchanged file is not parsed again: unchanged means the same file,
// size and modification time as at a load when that time was already older than the
// clock's coarse steps (a file written twice within one step could keep time and size);
// within those steps, the same text as the load parsed.
constexpr int64_t kSettledMs = 100;

bool CSettings::LoadFresh()
{
    struct stat st
    {
    };
    // A file that cannot be stat'ed is parsed on every call, and the stored stamp is left as it
    // was.
    if (stat(path_.c_str(), &st) != 0)
        return freshLoaded_ = fresh_.Load(path_);
    const std::array<int64_t, 5> stamp = {
        static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
        static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t ageMs = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                          (static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec) / 1'000'000;
    // Same stamp: a settled load is trusted outright, and an unsettled one only if the text still
    // equals what was parsed. Example: a load 40 ms after a save is unsettled; a call 200 ms later
    // with the same stamp rereads the text, finds it equal and marks it settled; later calls skip
    // the read.
    if (freshLoaded_ && stamp == freshStamp_) {
        if (freshSettled_)
            return true;
        std::string text;
        if (CQVXMLSettings::ReadText(path_, text) && text == freshText_) {
            freshSettled_ = ageMs >= kSettledMs;
            return true;
        }
    }
    // A changed stamp or text, or an earlier failed load, parses again and keeps the text for the
    // next comparison.
    freshLoaded_ = fresh_.Load(path_, nullptr, nullptr, &freshText_);
    freshStamp_ = stamp;
    freshSettled_ = ageMs >= kSettledMs;
    return freshLoaded_;
}

std::string CSettings::RegistryValue(const std::string& key)
{
    auto registry = platform::RegistryKey::Open(kRegistryKey);
    auto value = registry ? registry->QueryValue(key) : std::nullopt;
    if (!value)
        return {};
    // A numeric value is read as signed 32 bits and returned in decimal; a text longer than
    // kMaxValue yields an empty value, not a cut one as file values get.
    if (value->type == platform::RegistryType::Number)
        return std::to_string(static_cast<int32_t>(value->number));
    return value->text.size() <= kMaxValue ? value->text : std::string();
}

int CSettings::Set(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Clearing the flag makes the next LoadFresh parse the file again, whatever this call does to
    // fresh_.
    freshLoaded_ = false; // fresh_ is changed here, saved or not
    if (!CQVXMLSettings::IsElementName(key)) {
        // Written as an element name it would leave a file that no one can read.
        PluginLog().Printf("CSettings::Set: *** ERROR *** '%s' is not a valid key name; not written.\n",
                           key.c_str());
        return 0;
    }
    TiXmlElement* section = nullptr;
    // A missing file gets its folders and a new document with a profile root and a settings
    // section; nothing is loaded first on this path.
    if (CQVXMLSettings::FileMissing(path_)) {
        platform::CreateFolders(std::filesystem::path(path_).parent_path());
        TiXmlElement* root = fresh_.Create(path_, "profile", "1");
        section = CQVXMLSettings::AddElement(root, "section");
        CQVXMLSettings::SetAttribute(section, "name", "settings");
    } else if (!fresh_.Load(path_) || !(section = fresh_.FindSection("settings"))) {
        PluginLog().Printf(
            "CSettings::Set: *** ERROR *** '%s' does not parse (%s) or has no settings section; "
            "'%s' not written.\n",
            path_.c_str(), fresh_.LastError().c_str(), key.c_str());
        return 0;
    }
    TiXmlElement* element = CQVXMLSettings::FirstChild(section, key.c_str());
    // The key's first element is rewritten in place (its first child removed, then the new text
    // added) rather than a second element being appended.
    if (element)
        CQVXMLSettings::RemoveFirstChild(element);
    else
        element = CQVXMLSettings::AddElement(section, key.c_str());
    CQVXMLSettings::AddText(element, value);
    if (!fresh_.Save())
        PluginLog().Printf("CSettings::Set: *** ERROR *** cannot save '%s': %s.\n", path_.c_str(),
                           fresh_.LastError().c_str());
    return 0;
}

DTMFSettings CSettings::WriteBackDTMF()
{
    struct Item
    {
        const char* key;
        std::string text;
        int value;
        bool isKey;
    };
    DTMFSettings s;
    // Each item goes through GetEntry, so a value found only in the registry is absent from the
    // file and is written there below.
    Item items[4] = {{"ProcessDTMF", GetEntry("ProcessDTMF"), 0, false},
                     {"DTMFStopKey", GetEntry("DTMFStopKey"), 0, true},
                     {"DTMFRestartKey", GetEntry("DTMFRestartKey"), 0, true},
                     {"DTMFMethod", GetEntry("DTMFMethod"), 0, false}};
    s.processDTMF = items[0].value = std::atoi(items[0].text.c_str());
    s.stopKey = KeyCode(items[1].text);
    s.restartKey = KeyCode(items[2].text);
    items[1].value = s.stopKey;
    items[2].value = s.restartKey;
    s.method = items[3].value = std::atoi(items[3].text.c_str());
    s.forceG722Mode = std::atoi(GetEntry("ForceG722Mode").c_str());
    for (const Item& item : items) {
        std::string decimal = std::to_string(item.value);
        std::string stored;
        // Skipped when the file already holds the decimal text, or for a key whose code is not
        // 0-9, *, #, A-D. Example: DTMFStopKey "#" reads as 35 and is rewritten as "35"; the next
        // load reads "35", matches and writes nothing.
        if ((FileEntry(item.key, stored) && stored == decimal) || (item.isKey && !IsDTMFKey(item.value)))
            continue;
        Set(item.key, decimal);
    }
    // The limit is applied after the write-back, so an out-of-range ProcessDTMF stays in the file
    // as read while 0 is returned.
    if (s.processDTMF < 0 || s.processDTMF > 3)
        s.processDTMF = 0;
    // The lock is taken only here because GetEntry and Set lock the same non-recursive mutex.
    std::lock_guard<std::mutex> hold(lock_);
    dtmf_ = s;
    return s;
}

DTMFSettings CSettings::DTMF() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return dtmf_;
}

} // namespace capture
