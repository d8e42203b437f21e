#pragma once
// G.729 Annex A encoding through bcg729 for tests and benchmarks: Debian ships no
// command-line G.729 encoder. 80 samples in, one 10-byte frame out.
extern "C" {
#include <bcg729/encoder.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

namespace g729test {

inline std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm)
{
    bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
    std::vector<uint8_t> coded;
    for (std::size_t pos = 0; encoder && pos + 80 <= pcm.size(); pos += 80) {
        uint8_t frame[10], length = 0;
        bcg729Encoder(encoder, pcm.data() + pos, frame, &length);
        coded.insert(coded.end(), frame, frame + length);
    }
    if (encoder)
        closeBcg729EncoderChannel(encoder);
    return coded;
}

} // namespace g729test
