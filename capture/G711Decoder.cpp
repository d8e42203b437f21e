#include "capture/G711Decoder.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "capture/G711.h"
#include "capture/PluginLog.h"

namespace CaptureG711 {
namespace {
int StandardMuLaw(uint8_t code)
{
    const int u = ~code & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

// Segment 0 and the lower half of segment 1 (codes 0x68 ... 0x7F, magnitudes up to 244)
// keep their G.711 levels; every level above is scaled by 1.004133 and cut toward zero,
// which takes the outermost codes to +-32256 (A-law's full scale) and gives the table's
// fixed values (0x20 -7964, 0x40 -1891, 0x60 -373, ...).
const std::array<int16_t, 256> kMuLaw = [] {
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const int level = StandardMuLaw(static_cast<uint8_t>(c));
        const bool keep = (c & 0x7F) >= 0x68;
        t[c] = static_cast<int16_t>(keep ? level : static_cast<int>(level * 1.004133));
    }
    return t;
}();
} // namespace

int16_t MuLawToLinear(uint8_t code)
{
    return kMuLaw[code];
}

void MuLawToLinear(const uint8_t* bytes, int16_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = kMuLaw[bytes[i]];
}
} // namespace CaptureG711

G711Decoder::G711Decoder(Law law, int packetTime)
    : law_(law), expected_(static_cast<size_t>(std::max(packetTime, 0)) * 8000 / 1000)
{
}

size_t G711Decoder::Decode(std::span<const uint8_t> payload, std::span<int16_t> out)
{
    static std::atomic<bool> warned{false};
    if (payload.size() != expected_ && !warned.exchange(true))
        PluginLog().Printf(
            "CodecDecode - ### WARNING ### PCM data packet is an odd length. expected: %d, real : %d\n",
            static_cast<int>(expected_), static_cast<int>(payload.size()));
    const int n = static_cast<int>(std::min(payload.size(), out.size()));
    if (law_ == Law::A)
        ALawToLinear(payload.data(), out.data(), n);
    else
        CaptureG711::MuLawToLinear(payload.data(), out.data(), n);
    return static_cast<size_t>(n);
}
