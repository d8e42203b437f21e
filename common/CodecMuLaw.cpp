/*
 * Builds the µ-law tables once, on first use, and passes them to CodecG711 with payload type 0.
 */
#include "common/CodecMuLaw.h"

#include <array>

namespace {

struct MuLawTables
{
    std::array<int16_t, 256> expand{};
    std::array<uint8_t, 16384> compress{};
    MuLawTables()
    {
        for (int c = 0; c < 256; ++c)
            expand[static_cast<size_t>(c)] = MuLawToLinear(static_cast<uint8_t>(c));
        // Entry i holds the code of the sample (i - 8192) * 4, so entry 0 is -32768 and entry
        // 16383 is 32764.
        for (int i = 0; i < 16384; ++i)
            compress[static_cast<size_t>(i)] = LinearToMuLaw(static_cast<int16_t>((i - 8192) * 4));
    }
};

const MuLawTables& LawTables()
{
    static const MuLawTables tables;
    return tables;
}

} // namespace

CodecMuLaw::CodecMuLaw()
    : CodecG711(0, {LawTables().expand.data(), LawTables().compress.data(), 2, 14, 32124.0f})
{
}
