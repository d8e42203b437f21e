#pragma once
// CDualChannelPort: the port type the capture devices own. Besides CPort it buffers the
// call's audio as two parallel A-law streams (8000 Hz, one byte per sample): the first is
// the local side (the phone's own voice), the second the remote side. The audio pump
// writes both sides in equal lengths, with each side's gain already applied; the host
// pulls them with MP_GetAudioData, separately and, on request, mixed.
//
// Threading: WriteAudio on a capture thread, ReadAudio on a host thread; the double
// buffer's lock serialises them. The mixer's state belongs to the one reader of a port.
#include <cstdint>

#include "capture/DoubleBuffer.h"
#include "capture/Port.h"

class CDualChannelPort : public CPort
{
public:
    static constexpr int kBufferBytes = 65536;
    // A call's end hands over all its streams still hold in one go: up to the jitter window
    // (2 s) plus the largest jitter extension (10 s) and a block. The port grows for it, on
    // top of what the host has not read yet, and shrinks back once the host has caught up.
    static constexpr int kBurstBytes = 16000 + 80000 + 1024;
    static constexpr int kMaxBufferBytes = kBufferBytes + kBurstBytes;

    CDualChannelPort();
    ~CDualChannelPort() override;

    // Stores both sides while the audio monitor is on and raises event 2.
    void WriteAudio(const void* first, const void* second, int length);
    // Makes room for a burst of length bytes per side (within kMaxBufferBytes), so that a
    // call's last audio is not dropped before the host can read it.
    void ReserveForBurst(int length);
    // count 0: bytes waiting per side. Otherwise up to count bytes per side into first and
    // second (a missing buffer drops that side) and their mix into mixed when given;
    // returns the bytes per side. A negative count reads nothing.
    int ReadAudio(int count, char* first, char* second, char* mixed) override;

    int BufferCapacity() const { return buffer_.GetCapacity(); }

    // The mixer of two decoded samples: the louder of two of the same sign, else the sum,
    // saturated to 16 bits.
    static int16_t Mix(int s1, int s2);

private:
    void MixInto(const char* first, const char* second, char* mixed, int n);
    int ReadPairs(int count, char* first, char* second, char* mixed);

    // Made for the burst room at once (growing and shrinking back move bytes in place), on
    // storage that the ports of an earlier open wrote already.
    CDoubleBuffer buffer_{kBufferBytes, kMaxBufferBytes, RingStoragePool::Shared()};
    int16_t prevIn_ = 0; // DC-blocking filter state, carried from read to read
    int16_t prevOut_ = 0;
};
