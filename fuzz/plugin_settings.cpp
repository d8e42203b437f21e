// voip-sip.xml from untrusted bytes: open it, read keys both ways, write one key. A file
// that parses keeps its other keys; one that does not (or has no settings section) must
// be left byte for byte.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "capture/PluginLog.h"
#include "capture/Settings.h"
#include "fuzz/FuzzTempFile.h"

namespace {

std::string ReadBack()
{
    std::ifstream in(FuzzFilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        PluginLog().SetEnabled(false);
        return true;
    }();
    (void)quiet;
    if (!WriteFuzzFile(data, size))
        return 0;
    CQVXMLSettings doc;
    bool writable = doc.Load(FuzzFilePath()) && doc.FindSection("settings") != nullptr;
    std::string before = ReadBack();
    CSettings settings(FuzzFilePath());
    settings.Open();
    for (const char* key : {"CaptureDevice", "SerialNo", "NoChannels", "ProcessDTMF"}) {
        settings.Get(key);
        settings.GetEntry(key);
    }
    settings.WriteBackDTMF();
    settings.Set("FuzzKey", "value");
    if (!writable && ReadBack() != before)
        std::abort();
    return 0;
}
