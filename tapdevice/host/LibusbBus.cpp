// The tap bus on libusb-1.0, bound at run time so that the plug-in runs without it. Taps
// are told apart by vendor and product; every other device is never opened.
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <type_traits>
#include <utility>

#include "capture/PluginLog.h"
#include "tapdevice/host/LibusbTransport.h"
#include "tapdevice/host/TapBus.h"

// RTLD_NOW resolves the library's own symbols at once. Each required function is bound by its
// exported name; one missing makes the result false, though the rest are still bound.
// libusb_interrupt_event_handler is looked up apart and kept out of the result, so an older
// library still loads.
bool Libusb::Load()
{
    // Never unloaded: threads of libusb may still run when the plug-in goes.
    handle = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    bool ok = true;
    // fn is a reference to one of the members, so the cast takes that member's pointer type.
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
        ok = ok && fn != nullptr;
    };
    // One binding a line; the macro's calls carry no semicolon, which the formatter
    // would otherwise run together.
    // clang-format off
#define ZYR_BIND(name) bind(name, #name);
    ZYR_BIND(libusb_init)
    ZYR_BIND(libusb_exit)
    ZYR_BIND(libusb_get_device_list)
    ZYR_BIND(libusb_free_device_list)
    ZYR_BIND(libusb_get_device_descriptor)
    ZYR_BIND(libusb_get_bus_number)
    ZYR_BIND(libusb_get_device_address)
    ZYR_BIND(libusb_open)
    ZYR_BIND(libusb_close)
    ZYR_BIND(libusb_set_configuration)
    ZYR_BIND(libusb_claim_interface)
    ZYR_BIND(libusb_release_interface)
    ZYR_BIND(libusb_alloc_transfer)
    ZYR_BIND(libusb_submit_transfer)
    ZYR_BIND(libusb_cancel_transfer)
    ZYR_BIND(libusb_free_transfer)
    ZYR_BIND(libusb_reset_device)
    ZYR_BIND(libusb_strerror)
    ZYR_BIND(libusb_has_capability)
    ZYR_BIND(libusb_hotplug_register_callback)
    ZYR_BIND(libusb_hotplug_deregister_callback)
    ZYR_BIND(libusb_handle_events_timeout_completed)
#undef ZYR_BIND
    // clang-format on
    libusb_interrupt_event_handler = reinterpret_cast<decltype(libusb_interrupt_event_handler)>(
        dlsym(handle, "libusb_interrupt_event_handler"));
    return ok;
}

namespace {

// Owns one libusb context; its hotplug callbacks, and the completions of the transports opened on
// it, run inside WaitForEvents on whichever thread calls it.
class LibusbBus : public TapBus
{
public:
    explicit LibusbBus(Libusb& lib) : lib_(lib) {}
    bool Init()
    {
        if (lib_.libusb_init(&context_) != 0)
            return false;
        // Registered for the vendor id only, the products being sorted out in OnHotplug. Without
        // hotplug, hotplug_ stays 0, so nothing is deregistered, and changed_ is never set.
        if (lib_.libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            lib_.libusb_hotplug_register_callback(
                context_,
                static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                  LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_NO_FLAGS, kVendor, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                &LibusbBus::OnHotplug, this, &hotplug_);
        return true;
    }
    ~LibusbBus() override
    {
        if (!context_)
            return;
        if (hotplug_)
            lib_.libusb_hotplug_deregister_callback(context_, hotplug_);
        lib_.libusb_exit(context_);
    }

    // Keeps devices with the vendor id and either tap product, the second product as type 1 and
    // the first as type 0. A failed listing gives a negative count and an empty result.
    std::vector<TapBusDevice> Scan() override
    {
        std::vector<TapBusDevice> taps;
        libusb_device** list = nullptr;
        const ssize_t n = lib_.libusb_get_device_list(context_, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (lib_.libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != kVendor)
                continue;
            if (d.idProduct != kProductVerrik && d.idProduct != kProductVerrikII)
                continue;
            TapBusDevice tap{NameOf(list[i]), d.idProduct == kProductVerrikII ? 1 : 0};
            taps.push_back(tap);
        }
        if (list)
            lib_.libusb_free_device_list(list, 1);
        return taps;
    }

    // A tap no longer at the name Scan gave yields null; the device is opened while the list still
    // holds it.
    std::unique_ptr<TapTransport> Open(const TapBusDevice& tap) override
    {
        libusb_device** list = nullptr;
        const ssize_t n = lib_.libusb_get_device_list(context_, &list);
        std::unique_ptr<TapTransport> transport;
        for (ssize_t i = 0; i < n && !transport; ++i) {
            if (NameOf(list[i]) == tap.name)
                transport = OpenLibusbTransport(lib_, context_, list[i], tap);
        }
        if (list)
            lib_.libusb_free_device_list(list, 1);
        return transport;
    }

    // 1500 ms becomes {1 s, 500000 µs}. Returns whether any hotplug callback ran since the last
    // call, clearing the flag.
    bool WaitForEvents(int timeoutMs) override
    {
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        lib_.libusb_handle_events_timeout_completed(context_, &tv, nullptr);
        return changed_.exchange(false);
    }
    bool CanBeWoken() const override { return lib_.libusb_interrupt_event_handler != nullptr; }
    // libusb keeps the interruption until the next wait when none is under way.
    void Wake() override
    {
        if (lib_.libusb_interrupt_event_handler)
            lib_.libusb_interrupt_event_handler(context_);
    }

private:
    // Swaps out everything OnHotplug queued, under the same lock.
    std::vector<TapBusEvent> TakeEvents() override
    {
        std::lock_guard<std::mutex> g(eventLock_);
        return std::exchange(events_, {});
    }

private:
    // Bus 3, address 7 gives "usb-3-7"; Scan, Open and the hotplug events name taps this way, so
    // Open finds only a device at the bus and address Scan saw.
    std::string NameOf(libusb_device* device) const
    {
        return "usb-" + std::to_string(lib_.libusb_get_bus_number(device)) + "-" +
               std::to_string(lib_.libusb_get_device_address(device));
    }

    // Only taps become events, true for arrival and false for departure; changed_ is set for every
    // device the vendor filter passes, so WaitForEvents can report a change with nothing queued.
    // Returning 0 keeps the callback registered.
    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                     void* self)
    {
        auto* bus = static_cast<LibusbBus*>(self);
        libusb_device_descriptor d{};
        if (bus->lib_.libusb_get_device_descriptor(device, &d) == 0 && d.idVendor == kVendor &&
            (d.idProduct == kProductVerrik || d.idProduct == kProductVerrikII)) {
            std::lock_guard<std::mutex> g(bus->eventLock_);
            bus->events_.push_back(
                TapBusEvent{event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                            {bus->NameOf(device), d.idProduct == kProductVerrikII ? 1 : 0}});
        }
        bus->changed_ = true;
        return 0;
    }

    Libusb& lib_;
    libusb_context* context_ = nullptr;
    libusb_hotplug_callback_handle hotplug_ = 0;
    std::atomic<bool> changed_{false};
    std::mutex eventLock_;
    std::vector<TapBusEvent> events_;
};

} // namespace

namespace {
// Function-local statics run Load once, on first use and safely across threads; later calls get
// the same result and the same table.
Libusb& LoadedLibusb(bool& loaded)
{
    static Libusb lib;
    static const bool ok = lib.Load();
    loaded = ok;
    return lib;
}
} // namespace

bool LoadLibusb()
{
    bool loaded = false;
    LoadedLibusb(loaded);
    return loaded;
}

// Null when the library is not bound or libusb_init fails.
std::unique_ptr<TapBus> OpenLibusbBus()
{
    bool loaded = false;
    Libusb& lib = LoadedLibusb(loaded);
    if (!loaded)
        return nullptr;
    auto bus = std::make_unique<LibusbBus>(lib);
    return bus->Init() ? std::move(bus) : nullptr;
}
