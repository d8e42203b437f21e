// The recorder's legacy header reader on untrusted bytes, with and without a key text.
#include <cstdio>

#include "common/QVAESCipher.h"
#include "common/QVRecordFileHdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string key = CQVAESCipher().MakeKey("fuzz").substr(0, 32);
    if (size == 0)
        return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f)
        return 0;
    CQVRecordFileHdr plain, keyed;
    plain.Read(f, {});
    keyed.Read(f, key);
    keyed.hdr.CorrectedStartTime();
    LegacyHeader::Text(keyed.hdr.comment);
    std::fclose(f);
    return 0;
}
