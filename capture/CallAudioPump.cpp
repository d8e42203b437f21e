#include "capture/CallAudioPump.h"

#include <algorithm>
#include <array>

#include "capture/DualChannelPort.h"
#include "capture/G711.h"
#include "capture/StreamSettings.h"

namespace {
constexpr int kPass = 1024;
// A drain holds at most the jitter window with the largest extension, plus the block at its edge.
static_assert(CDualChannelPort::kBurstBytes >= 16000 + kMaxJitterExtension + kPass);

int16_t Saturate(int32_t v)
{
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

// A side's first stream is read straight into it: a sample mixed into silence is the
// sample with its gain.
void MixStream(RTPStream& stream, std::span<int16_t> side, bool first, int gain, std::span<int16_t> scratch)
{
    if (first) {
        stream.Read(side);
        if (gain != 256)
            for (int16_t& sample : side)
                sample = MixSample(0, sample, gain);
        return;
    }
    stream.Read(scratch);
    for (size_t i = 0; i < side.size(); ++i)
        side[i] = MixSample(side[i], scratch[i], gain);
}
} // namespace

int16_t MixSample(int16_t existing, int16_t sample, int gain)
{
    const int32_t f = gain == 256 ? sample : Saturate((int32_t(sample) * gain) >> 8);
    if (existing == 0)
        return static_cast<int16_t>(f);
    const int32_t e = existing;
    return Saturate(f + e - ((e * f) >> 16));
}

void CallAudioPump(const RTPStreamMap& streams, int count, CDualChannelPort& port)
{
    // A pump of everything held leaves each stream caught up with the newest audio.
    for (const auto& [name, stream] : streams)
        stream->SetCaughtUp(count == 0);
    if (count == 0) {
        for (const auto& [name, stream] : streams)
            count = std::max<int>(count, static_cast<int>(stream->BufferedAhead()));
        if (count == 0)
            return;
        port.ReserveForBurst(count);
    }
    std::array<int16_t, kPass> local, remote, scratch;
    std::array<uint8_t, kPass> first, second;
    while (count > 0) {
        const int n = std::min(count, kPass);
        bool hasLocal = false, hasRemote = false;
        for (const auto& [name, stream] : streams) {
            const bool isLocal = stream->IsLocal();
            bool& has = isLocal ? hasLocal : hasRemote;
            MixStream(*stream, std::span(isLocal ? local : remote).first(n), !has,
                      port.GetGain(isLocal ? 0 : 1), std::span(scratch).first(n));
            has = true;
        }
        if (!hasLocal)
            std::fill_n(local.begin(), n, int16_t(0));
        if (!hasRemote)
            std::fill_n(remote.begin(), n, int16_t(0));
        LinearToALaw(local.data(), first.data(), n);
        LinearToALaw(remote.data(), second.data(), n);
        port.WriteAudio(first.data(), second.data(), n);
        count -= n;
    }
}
