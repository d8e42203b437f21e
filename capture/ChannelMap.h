#pragma once
// The channel map of a digital line: call reference to the record of its call (numbers,
// direction, last message type, times), and the decoder that applies a record to the phone
// models of a device: assigns the bearer channel, passes digits, display text, called and
// connected numbers and ring time, drives the call state, guesses the channel from audio
// activity, clears finished calls and reaps stale ones; each step can be traced to a file
// per port in the plug-in's log folder. One decoding thread; no locks.
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "decoders/CallDuration.h"

class CPhoneState;

// A call of the map; the record of the phone model (CallDuration) serves as the entry.
using ChannelMapEntry = CallDuration;
// Key: the port number of the device's first channel in the high half, the call in the low.
using ChannelMapType = std::map<uint64_t, ChannelMapEntry>;
ChannelMapType& ChannelMap();
inline uint64_t ChannelMapKey(uint32_t devicePort, uint32_t call)
{
    return uint64_t(devicePort) << 32 | call;
}

// Q.931 message type names; "UNKNOWN" for any other value.
const char* MessageTypeName(int type);

// Sets a phone's call state as the channel map does: clears a pause, remembers the state
// for the end of a pause (DTMF keys) and tells the phone.
void SetPhoneCallState(CPhoneState& phone, int state);

class ChannelMapDecoder
{
public:
    static constexpr int64_t kReapSeconds = 43200;
    static constexpr long kTraceLimit = 0xA00000;

    // The phone states of a device, by port index 0 to 3; empty when there are none.
    using Phones = std::span<CPhoneState* const>;

    ChannelMapDecoder(CPhoneState* owner, int ourPort, bool towardsPBX);

    void Trace(const std::string& text) const;
    void ApplyPending(Phones phones, ChannelMapEntry& entry) const;
    void AssignChannel(Phones phones, ChannelMapEntry& entry, int channel) const;
    void EndCall(Phones phones, ChannelMapEntry& entry) const;
    void ClearCall(Phones phones, ChannelMapEntry& entry, int phoneIndex, int callRefValue, uint64_t callRef,
                   int messageType) const;
    void AudioTrigger(Phones phones, ChannelMapEntry& entry) const;
    void Reap(Phones phones) const;
    void Dump(Phones phones) const;

    // The trace file of the owner's port.
    std::string TracePath() const;
    void SetOurPort(int port) { ourPort_ = port; }
    int OurPort() const { return ourPort_; }

    // The clock of "now" (tests set their own).
    static void SetClock(CallTimeStamp (*clock)());
    static CallTimeStamp Now();

    bool traceEnabled = false;
    bool towardsPBX;
    int callStateMode = 1; // 2 lets the decoder set call states
    int endCallMode = 0;   // only printed
    std::string traceFolder;

private:
    // The phone state at a channel, or null when the channel lies outside the device.
    static CPhoneState* PhoneAt(Phones phones, int channel);
    std::string EntryLine(Phones phones, const ChannelMapEntry& entry) const;

    CPhoneState* owner_;
    int ourPort_;
};
