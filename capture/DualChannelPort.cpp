#include "capture/DualChannelPort.h"

#include <algorithm>
#include <array>
#include <vector>

#include "capture/G711.h"

namespace {

int16_t Saturate(int value)
{
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

} // namespace

CDualChannelPort::CDualChannelPort()
{
    buffer_.SetNotify([this](int) { RaiseEvent(EVENT_AUDIO_OVERFLOW); });
}

CDualChannelPort::~CDualChannelPort() = default;

void CDualChannelPort::WriteAudio(const void* first, const void* second, int length)
{
    if (GetAudioMonitor() == 0 || length <= 0)
        return;
    buffer_.Write(first, second, length);
    RaiseEvent(EVENT_AUDIO);
}

int16_t CDualChannelPort::Mix(int s1, int s2)
{
    if (s1 > 0 && s2 > 0)
        return Saturate(std::max(s1, s2));
    if (s1 < 0 && s2 < 0)
        return Saturate(std::min(s1, s2));
    return Saturate(s1 + s2);
}

void CDualChannelPort::ReserveForBurst(int length)
{
    if (GetAudioMonitor() != 0)
        buffer_.MakeRoom(length, kMaxBufferBytes);
}

int CDualChannelPort::ReadAudio(int count, char* first, char* second, char* mixed)
{
    const int n = ReadPairs(count, first, second, mixed);
    if (count > 0 && n > 0)
        buffer_.ShrinkTo(kBufferBytes);
    return n;
}

int CDualChannelPort::ReadPairs(int count, char* first, char* second, char* mixed)
{
    if (count == 0)
        return buffer_.Read(nullptr, nullptr, 0);
    if (count < 0)
        return 0;
    // Scratch for missing sides is sized by what waits, never by the host's count.
    count = std::min(count, buffer_.Read(nullptr, nullptr, 0));
    if (count <= 0)
        return 0;
    if (count < buffer_.Read(nullptr, nullptr, 0))
        RaiseEvent(EVENT_AUDIO);
    if (!mixed)
        return buffer_.Read(first, second, count);
    std::vector<char> scratchA(first ? 0 : count);
    std::vector<char> scratchB(second ? 0 : count);
    char* a = first ? first : scratchA.data();
    char* b = second ? second : scratchB.data();
    int n = buffer_.Read(a, b, count);
    MixInto(a, b, mixed, n);
    return n;
}

void CDualChannelPort::MixInto(const char* first, const char* second, char* mixed, int n)
{
    // The pump applied each side's gain before storing, so the mix takes the sides as they
    // are: the gain acts once on what the host records. Worked in chunks so that the
    // conversions run as block lookups.
    constexpr int kChunk = 1024;
    std::array<int16_t, kChunk> a, b;
    for (int done = 0; done < n; done += kChunk) {
        const int count = std::min(kChunk, n - done);
        ALawToLinear(reinterpret_cast<const uint8_t*>(first + done), a.data(), count);
        ALawToLinear(reinterpret_cast<const uint8_t*>(second + done), b.data(), count);
        for (int i = 0; i < count; ++i) {
            const int16_t x = Mix(a[i], b[i]);
            // DC-blocking filter, saturating instead of wrapping.
            const int16_t y = Saturate(x - prevIn_ + prevOut_ - (prevOut_ >> 4));
            prevIn_ = x;
            prevOut_ = y;
            a[i] = y;
        }
        LinearToALaw(a.data(), reinterpret_cast<uint8_t*>(mixed + done), count);
    }
}
