#pragma once
// G.711 payloads, one sample per byte through the A-law or µ-law decoding table. The
// payload's length is what counts; a length other than the session's packet time expects
// is logged once per process.
#include "capture/AudioDecoder.h"

class G711Decoder : public AudioDecoder
{
public:
    enum class Law { A, Mu };

    G711Decoder(Law law, int packetTime);
    size_t Decode(std::span<const uint8_t> payload, std::span<int16_t> out) override;
    size_t DecodedSize(size_t payloadBytes) const override { return payloadBytes; }

private:
    Law law_;
    size_t expected_;
};

namespace CaptureG711 {
// The µ-law decoder of the RTP streams: G.711 levels scaled to a full scale of ±32256, so
// that both laws share their loudest level (0x80 -> 32256, 0x00 -> -32256).
int16_t MuLawToLinear(uint8_t code);
void MuLawToLinear(const uint8_t* bytes, int16_t* out, int count);
} // namespace CaptureG711
