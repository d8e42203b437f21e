/*
 * Builds A-law's tables once from the shared G.711 conversions: 256 decoded samples, and 8192
 * codes indexed by (sample >> 3) + 4096 to match the shift 3 and 13 index bits given to CodecG711.
 */
#include "common/CodecALaw.h"

#include <array>

namespace {

struct ALawTables
{
    std::array<int16_t, 256> expand{};
    std::array<uint8_t, 8192> compress{};
    ALawTables()
    {
        for (int c = 0; c < 256; ++c)
            expand[static_cast<size_t>(c)] = ALawToLinear(static_cast<uint8_t>(c));
        for (int i = 0; i < 8192; ++i)
            compress[static_cast<size_t>(i)] = LinearToALaw(static_cast<int16_t>((i - 4096) * 8));
    }
};

const ALawTables& LawTables()
{
    static const ALawTables tables;
    return tables;
}

} // namespace

CodecALaw::CodecALaw()
    : CodecG711(8, {LawTables().expand.data(), LawTables().compress.data(), 3, 13, 32256.0f})
{
}
