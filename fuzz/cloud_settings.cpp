// cloud.xml from untrusted bytes: the editor reads every cloud setting (the two passwords
// deciphered with the site's key) and stores them again. A file that does not parse must
// be left byte for byte; one that parses must read back after the store.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/QVLogger.h"
#include "common/XMLSettings.h"
#include "config/CloudKey.h"
#include "config/CloudServiceSettings.h"
#include "fuzz/FuzzFolders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        PrivateFolders();
        AppLog().SetEnabled(false);
        const std::string_view key = "0123456789abcdef\n";
        PutFuzzFile(zyrconfig::CloudKey::KeyFile(), &key);
        return zyrconfig::CloudServiceSettings::DefaultPath();
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!PutFuzzFile(path, &text))
        return 0;
    const bool parses = XMLSettings(path).Loaded();
    zyrconfig::CloudServiceSettings settings(path);
    settings.Load();
    const std::string error = settings.Save();
    if (!parses) {
        if (FuzzFileText(path) != text)
            std::abort();
        return 0;
    }
    zyrconfig::CloudServiceSettings back(path);
    back.Load();
    if (error.empty() &&
        (back.Enabled != settings.Enabled || back.ServerPort != settings.ServerPort ||
         back.ServerProtocol != settings.ServerProtocol || back.RecordOn != settings.RecordOn ||
         back.UseProxy != settings.UseProxy || back.ProxyAddress != settings.ProxyAddress))
        std::abort();
    return 0;
}
