#pragma once
// The USB bus as the detect thread sees it: which taps are present, opening one, and waiting
// for hot-plug events. The real one is libusb-1.0, loaded at run time; tests use a fake.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tapdevice/host/TapTransport.h"

struct TapBusDevice
{
    std::string name; // unique per device while it is plugged in
    int type = 0;     // 0 Verrik (product 0x1008), 1 Verrik II (0x100B)
};

// A tap that arrived on the bus or left it.
struct TapBusEvent
{
    bool arrived = false;
    TapBusDevice device;
};

class TapBus
{
public:
    static constexpr int kVendor = 0xF0CA;
    static constexpr int kProductVerrik = 0x1008;
    static constexpr int kProductVerrikII = 0x100B;

    virtual ~TapBus() = default;
    virtual std::vector<TapBusDevice> Scan() = 0;
    // An opened transport; one without a device when opening or claiming failed.
    virtual std::unique_ptr<TapTransport> Open(const TapBusDevice& device) = 0;
    // Waits up to timeoutMs for bus events; true when a device arrived or left.
    virtual bool WaitForEvents(int timeoutMs) = 0;
    // Whether Wake ends a wait; a bus that cannot be woken is waited on in short turns.
    virtual bool CanBeWoken() const { return false; }
    // From any thread: ends the wait under way early, or the next one when none is (a wake
    // is never lost between two waits).
    virtual void Wake() {}
    // The taps that arrived or left since the last call, oldest first.
    virtual std::vector<TapBusEvent> TakeEvents() { return {}; }
};

// Loads libusb-1.0 by its soname; called on the thread that starts the detect thread, since
// loading a library from a thread that the unloading plug-in waits for would deadlock.
bool LoadLibusb();
// libusb-1.0 by its soname; none (with the reason logged by the caller) when it is missing.
std::unique_ptr<TapBus> OpenLibusbBus();

// Tests replace the bus the detect thread opens; an empty factory restores libusb.
void SetTapBusFactory(std::function<std::unique_ptr<TapBus>()> factory);
