#pragma once
// CallDuration: the record of one call of the channel map (a decoder of display-driven
// lines keeps one per call reference): the channel that records it, its numbers, what has
// been reported, and its time stamps, with the call's length and its ring time.
#include <array>
#include <cstdint>
#include <string>

struct CallTimeStamp
{
    int64_t seconds = 0;       // since 1970
    uint16_t milliseconds = 0; // 0..999
    int16_t zoneMinutes = 0;
    int16_t daylight = 0;

    bool IsZero() const { return seconds == 0 && milliseconds == 0; }
};

class CallDuration
{
public:
    CallDuration() = default;
    explicit CallDuration(uint64_t reference) : callReference(reference) {}

    // The time from the start to the last message: days, hours, minutes, seconds with the
    // milliseconds as fraction. Parts are zero or negative when the last time lies before.
    void Split(int32_t& days, int32_t& hours, int32_t& minutes, float& seconds) const;
    // Whole seconds from the ring start to the end (the last time while there is no end).
    int Compute() const;

    uint64_t callReference = 0x00000000FFFFFFFFull;
    int channel = -1;
    int port = -1;
    std::string dialledDigits;
    std::string calledParty;
    std::string connectedNumber;
    int callKind = 0; // 2 outgoing external, 1 incoming external, 0 neither
    int further1 = -1;
    int lastState = -1;
    int further2 = 0, further3 = 0;
    int further4 = 3;
    std::array<bool, 7> reported{};
    CallTimeStamp startTime, lastTime, ringStart, endTime;
};
