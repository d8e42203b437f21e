// Every decoder on untrusted bytes, into buffers of every awkward size.
#include <memory>
#include <vector>

#include "common/CodecALaw.h"
#include "common/CodecGSM610.h"
#include "common/CodecIntelADPCM.h"
#include "common/CodecMuLaw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte sets the output capacity and the rest is the encoded input, so at least one
    // payload byte is needed.
    if (size < 2)
        return 0;
    // Capacity runs from 0 to 1785 samples in steps of 7 (byte 3 gives 21), so empty and uneven
    // buffers are both tried.
    const size_t capacity = data[0] * 7u;
    std::unique_ptr<Codec> codecs[] = {std::make_unique<CodecALaw>(), std::make_unique<CodecMuLaw>(),
                                       std::make_unique<CodecGSM610>(), std::make_unique<CodecIntelADPCM>()};
    for (auto& c : codecs) {
        std::vector<int16_t> out(capacity);
        std::vector<float> outF(capacity);
        size_t n = size - 1, m = capacity;
        c->Decode(n, data + 1, m, out.data());
        // Set again so the float pass starts from the same input length and capacity as the
        // integer pass.
        n = size - 1, m = capacity;
        c->DecodeFloat(n, data + 1, m, outF.data());
    }
    return 0;
}
