// voip-sip.xml from untrusted bytes: open it, read keys both ways (the DTMF keys afresh
// from the file, falling back to the registry, as the library does when it is loaded),
// write one key. A file that parses keeps its other keys; one that does not (or has no
// settings section) must be left byte for byte. The settings store works on its file
// (every write is an atomic, synced replacement), so the files live in a private folder in
// memory (see FuzzFolders.h): on a disk the syncs, not the parsing, would set the pace.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "capture/PluginLog.h"
#include "capture/Settings.h"
#include "fuzz/FuzzFolders.h"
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
        PrivateFolders();
        PluginLog().SetEnabled(false);
        return true;
    }();
    (void)quiet;
    if (!WriteFuzzFile(data, size))
        return 0;
    CQVXMLSettings doc;
    bool writable = doc.Load(FuzzFilePath()) && doc.FindSection("settings") != nullptr;
    const std::string before(reinterpret_cast<const char*>(data), size);
    capture::CSettings settings(FuzzFilePath());
    settings.Open();
    for (const char* key : {"CaptureDevice", "SerialNo", "NoChannels", "ProcessDTMF"})
        settings.Get(key);
    settings.GetEntry("CaptureDevice");
    settings.WriteBackDTMF();
    settings.Set("FuzzKey", "value");
    if (!writable && ReadBack() != before)
        std::abort();
    return 0;
}
