// cloud.xml from untrusted bytes: the editor reads every cloud setting (the two passwords
// deciphered with the site's key) and stores them again. A file that does not parse must
// be left byte for byte; one that parses must read back after the store.
// The text is read and stored in memory through the settings' own steps (the document a
// file reads as, one read for every key, the text a save writes); one input in kFileEvery
// goes through the real cloud.xml instead (in a private folder).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/QVLogger.h"
#include "config/CloudKey.h"
#include "config/CloudServiceSettings.h"
#include "fuzz/FuzzFolders.h"

namespace {

using zyrconfig::CloudServiceSettings;

constexpr unsigned kFileEvery = 64;

void CheckSame(const CloudServiceSettings& back, const CloudServiceSettings& settings)
{
    if (back.Enabled != settings.Enabled || back.ServerPort != settings.ServerPort ||
        back.ServerProtocol != settings.ServerProtocol || back.RecordOn != settings.RecordOn ||
        back.UseProxy != settings.UseProxy || back.ProxyAddress != settings.ProxyAddress)
        std::abort();
}

void InMemory(const std::string& path, std::string_view text)
{
    const zyrconfig::SettingsFile file = zyrconfig::SettingsFileFromText(text, path);
    CloudServiceSettings settings(path);
    settings.Load(CloudServiceSettings::Snapshot(file));
    const std::optional<std::string> saved = settings.TextToSave(file);
    if (file.state == zyrconfig::FileState::Unreadable) {
        if (saved)
            std::abort();
        return;
    }
    if (!saved)
        std::abort();
    CloudServiceSettings back(path);
    back.Load(CloudServiceSettings::Snapshot(zyrconfig::SettingsFileFromText(*saved, path)));
    CheckSame(back, settings);
}

void OnFile(const std::string& path, std::string_view text)
{
    if (!PutFuzzFile(path, &text))
        return;
    const bool parses = zyrconfig::SettingsFileFromText(text).state != zyrconfig::FileState::Unreadable;
    CloudServiceSettings settings(path);
    settings.Load();
    const std::string error = settings.Save();
    if (!parses) {
        if (FuzzFileText(path) != text)
            std::abort();
        return;
    }
    CloudServiceSettings back(path);
    back.Load();
    if (error.empty())
        CheckSame(back, settings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        PrivateFolders();
        AppLog().SetEnabled(false);
        const std::string_view key = "0123456789abcdef\n";
        PutFuzzFile(zyrconfig::CloudKey::KeyFile(), &key);
        return CloudServiceSettings::DefaultPath();
    }();
    static unsigned count = 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (++count % kFileEvery == 0)
        OnFile(path, text);
    else
        InMemory(path, text);
    return 0;
}
