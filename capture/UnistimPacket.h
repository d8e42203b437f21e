#pragma once
// UnistimPacket: what the UNISTIM decoder has read from one packet. Built before the first
// command and kept until the last, so fields one command sets are still set for the later
// commands of the same packet. The "...New" flags say whether the current command itself
// set a field: the call handler acts only on what the current command brought, so a key
// digit is appended once per key event and a later command cannot undo an earlier one.
#include <array>
#include <cstdint>
#include <string>

#include "capture/QVIP.h"
#include "decoders/SessionMedia.h"

struct UnistimPacket
{
    // Manager addresses and commands the call logic acts on.
    static constexpr int kBroadcastSwitch = 0x11;
    static constexpr int kAudioSwitch = 0x16;
    static constexpr int kDisplaySwitch = 0x17;
    static constexpr int kKeySwitch = 0x19;
    static constexpr int kNetworkSwitch = 0x1E;
    static constexpr int kAudioPhone = 0x96;
    static constexpr int kKeyPhone = 0x99;
    static constexpr int kOpenAudioStream = 0x30;
    static constexpr int kCloseAudioStream = 0x31;
    static constexpr int kOpenStreamReport = 0x0F;
    static constexpr int kNoStream = 255;

    UnistimPacket() { sessionMedia.payloadType = 0; }

    bool Is(int address, int cmd) const { return managerAddress == address && command == cmd; }
    bool IsOpenAudioStream() const { return Is(kAudioSwitch, kOpenAudioStream); }
    bool IsCloseAudioStream() const { return Is(kAudioSwitch, kCloseAudioStream); }
    bool IsOpenStreamReport() const { return Is(kAudioPhone, kOpenStreamReport); }
    // Clears the flags of what the current command brought; called before each command.
    void StartCommand() { keyDigitNew = hookNew = displayDigitsNew = directionNew = false; }

    int managerAddress = 0;
    int command = 0;
    int direction = 0; // 0 unknown, 1 outgoing (a digit key), 2 incoming (alerting tone)
    std::array<int, 4> remoteAddress{};
    uint16_t phoneRTPPort = 0;
    uint16_t remoteRTPPort = 0;
    int report = 0;
    int rxStreamId = kNoStream;
    int txStreamId = kNoStream;
    int lastLength = 0;
    IPAddressHolder sourceAddress, destAddress;
    uint16_t sourcePort = 0, destPort = 0, vlanId = 0;
    std::string sourceText, destText;
    std::string callKey;
    int hook = 0; // 1 On Hook, 2 Off Hook
    std::string displayDigits;
    std::string keyDigit;
    SessionMedia sessionMedia; // payloadType holds the codec number

    bool keyDigitNew = false;
    bool hookNew = false;
    bool displayDigitsNew = false;
    bool directionNew = false;
};

// RFC 3551 names by payload type 0..18 (types 1 and 2 have none); the UNISTIM vocoder
// protocol number indexes it too. Empty for numbers outside the table.
const char* CodecName(int payloadType);
