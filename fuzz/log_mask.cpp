// Any bytes through the decoders' log mask, as a log line and as a dump: masking what is
// masked changes nothing, a dump keeps its length and shows each byte as it is or as '*'
// (never a blank or a tab as '*'), and a SIP message's dump keeps its length too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decoders/LogSecrets.h"
#include "decoders/SIPLogMask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string line = MaskLogSecrets(text);
    if (MaskLogSecrets(line) != line)
        std::abort();
    const std::string dump = MaskDumpSecrets(text);
    if (dump.size() != text.size() || MaskDumpSecrets(dump) != dump)
        std::abort();
    for (size_t i = 0; i < size; ++i) {
        if (dump[i] != text[i] && (dump[i] != '*' || text[i] == ' ' || text[i] == '\t'))
            std::abort();
    }
    if (SIPLogMask::Dump(text).size() != text.size())
        std::abort();
    return 0;
}
