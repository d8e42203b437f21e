#pragma once
// The USB link to one tap, behind an interface so that the protocol, the threads and the
// start-up run in tests against an in-process tap: the real one is libusb on the tap's
// interrupt-in (0x84), bulk-in (0x85) and bulk-out (0x02) endpoints.
#include <cstdint>
#include <string>

class TapTransport
{
public:
    static constexpr int kDeviceGone = -5; // the device has left the bus

    virtual ~TapTransport() = default;
    virtual const std::string& Name() const = 0; // unique per device: the device-map key
    virtual int Type() const = 0;                // 0 Verrik, 1 Verrik II
    virtual bool HasDevice() const = 0;
    // Why opening the device failed, as a log line; empty when it opened. The caller logs it,
    // once in a run of failures.
    virtual std::string OpenError() const { return {}; }
    // Bytes read (> 0), 0 when nothing came within the time-out, or a negative error.
    virtual int ReadBulk(uint8_t* buffer, int capacity, int timeoutMs) = 0;
    virtual int ReadInterrupt(uint8_t* buffer, int capacity, int timeoutMs) = 0;
    // 0 when written, or a negative error.
    virtual int Write(const uint8_t* bytes, int length, int timeoutMs) = 0;
    virtual void Reset() = 0;
    // Ends the reads and writes waiting now and all later ones at once (the tap is stopping).
    virtual void Interrupt() {}
};
