#pragma once
// Terminal: one phone of a capture source's terminal database: how it is recognised in the
// traffic (address and port, name, MAC), which port (channel) records it, and what its
// user has done towards the current call (dialled digits, the number on its display, the
// direction). Shared by the terminal table; calls hold it weakly.
// Threading: used only by the owning capture thread.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/QVIP.h"

class Terminal
{
public:
    static constexpr size_t kMaxDialledDigits = 64;

    Terminal() = default;
    virtual ~Terminal() = default;

    // Sets the address and marks the phone configured.
    void SetAddress(const IPAddressHolder& address, uint16_t port, bool ipv4);
    void SetDirection(int direction) { direction_ = direction; }
    int GetDirection() const { return direction_; }
    bool IsOutgoing() const { return direction_ == 1; }

    // The id of the phone's calls: its name, or its address text when it has none, so that
    // two unnamed phones never share a call.
    std::string CallName() const;
    // A key digit; only the last kMaxDialledDigits are kept.
    void AppendDialledDigit(const std::string& digit);
    // Reads the number of the call from a chunk of display bytes; see the model's rules.
    void ParseDisplayText(std::span<const uint8_t> bytes);
    const std::vector<std::string>& DisplayLines() const { return displayLines_; }
    // Whether the phone holds anything of a call that has not ended: a call that started
    // (its id), or one that is starting and has no call in the table yet (ringing with the
    // caller shown, being dialled, a screen being read).
    bool HasCallUnderWay() const;

    std::string name;
    IPAddressHolder address;
    uint16_t port = 0;
    int64_t serial = 0;
    int channel = 0;
    uint16_t vlan = 0xFFFF;
    int64_t mac = 0;
    bool ipv4 = true;
    bool configured = false;
    int64_t created = 0;
    std::string displayCallerId;
    std::string dialledDigits;
    std::string callId;

private:
    void ScanCompleteLines();

    int direction_ = -1; // -1 unknown, 1 outgoing, 0 incoming
    std::vector<std::string> displayLines_;
    bool linesComplete_ = false;
};
