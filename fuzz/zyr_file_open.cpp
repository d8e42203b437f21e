// A recording of either format from untrusted bytes: open it (trying the own passphrase
// "fuzz" and the list), read everything it holds, change its header and save it. The save
// (a whole rewrite through a fresh, zero-filled 1 MiB copy buffer, most of a run's time
// under AddressSanitizer) is done for one input in eight, chosen by a hash of its bytes:
// a byte of its own would let the corpus fill up with inputs that save.
#include "common/QVLogger.h"
#include "common/ZyRFile.h"
#include "fuzz/FuzzFolders.h"
#include "fuzz/FuzzTempFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        PrivateFolders();
        AppLog().SetEnabled(false);
        ZyRFile::SetPassphraseList({"other", "fuzz"});
        return true;
    }();
    (void)quiet;
    if (!WriteFuzzFile(data, size))
        return 0;
    ZyRFile zf;
    zf.SetPassphrase("fuzz");
    if (!zf.Open(FuzzFilePath()))
        return 0;
    std::vector<int16_t> samples;
    zf.GetAudio(samples);
    std::vector<std::shared_ptr<ZyRScoreForm>> forms;
    if (zf.GetScoreForms(forms))
        for (const auto& f : forms)
            f->GetWeightedScore();
    try {
        zf.GetLogText();
    } catch (const std::exception&) {
    }
    zf.GetBookmarks();
    zf.SetCallerId("fuzzed caller id that is longer than most");
    uint32_t hash = 2166136261u; // FNV-1a
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    if (hash % 8 == 0)
        zf.Save();
    zf.Close(false);
    return 0;
}
