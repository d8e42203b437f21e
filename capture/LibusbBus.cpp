// The tap bus on libusb-1.0, bound at run time so that the plug-in runs without it. Taps
// are told apart by vendor and product; every other device is never opened.
#include <dlfcn.h>
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <cstring>

#include "capture/PluginLog.h"
#include "capture/TapBus.h"

namespace {

// Pointers to the libusb functions the bus uses, filled in at run time. The macro declares each
// pointer with the real function's type, and each stays null until Load binds it.
struct Libusb
{
    void* handle = nullptr;
#define ZYR_LIBUSB_FN(name) decltype(&::name) name = nullptr;
    ZYR_LIBUSB_FN(libusb_init)
    ZYR_LIBUSB_FN(libusb_exit)
    ZYR_LIBUSB_FN(libusb_get_device_list)
    ZYR_LIBUSB_FN(libusb_free_device_list)
    ZYR_LIBUSB_FN(libusb_get_device_descriptor)
    ZYR_LIBUSB_FN(libusb_get_bus_number)
    ZYR_LIBUSB_FN(libusb_get_device_address)
    ZYR_LIBUSB_FN(libusb_open)
    ZYR_LIBUSB_FN(libusb_close)
    ZYR_LIBUSB_FN(libusb_set_configuration)
    ZYR_LIBUSB_FN(libusb_claim_interface)
    ZYR_LIBUSB_FN(libusb_release_interface)
    ZYR_LIBUSB_FN(libusb_bulk_transfer)
    ZYR_LIBUSB_FN(libusb_interrupt_transfer)
    ZYR_LIBUSB_FN(libusb_reset_device)
    ZYR_LIBUSB_FN(libusb_strerror)
    ZYR_LIBUSB_FN(libusb_has_capability)
    ZYR_LIBUSB_FN(libusb_hotplug_register_callback)
    ZYR_LIBUSB_FN(libusb_hotplug_deregister_callback)
    ZYR_LIBUSB_FN(libusb_handle_events_timeout_completed)
#undef ZYR_LIBUSB_FN

    template <class F> bool Bind(F& fn, const char* name)
    {
        // The name is looked up in the handle from dlopen. A symbol that is not there leaves fn
        // null, and the bind fails.
        fn = reinterpret_cast<F>(dlsym(handle, name));
        return fn != nullptr;
    }
    bool Load()
    {
        // Never unloaded: threads of libusb may still run when the plug-in goes.
        handle = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
        // The chain stops at the first symbol that is missing, and Load returns false. The
        // pointers after it stay null, and the handle stays open either way.
        return Bind(libusb_init, "libusb_init") && Bind(libusb_exit, "libusb_exit") &&
               Bind(libusb_get_device_list, "libusb_get_device_list") &&
               Bind(libusb_free_device_list, "libusb_free_device_list") &&
               Bind(libusb_get_device_descriptor, "libusb_get_device_descriptor") &&
               Bind(libusb_get_bus_number, "libusb_get_bus_number") &&
               Bind(libusb_get_device_address, "libusb_get_device_address") && Bind(libusb_open, "libusb_open") &&
               Bind(libusb_close, "libusb_close") && Bind(libusb_set_configuration, "libusb_set_configuration") &&
               Bind(libusb_claim_interface, "libusb_claim_interface") &&
               Bind(libusb_release_interface, "libusb_release_interface") &&
               Bind(libusb_bulk_transfer, "libusb_bulk_transfer") &&
               Bind(libusb_interrupt_transfer, "libusb_interrupt_transfer") &&
               Bind(libusb_reset_device, "libusb_reset_device") && Bind(libusb_strerror, "libusb_strerror") &&
               Bind(libusb_has_capability, "libusb_has_capability") &&
               Bind(libusb_hotplug_register_callback, "libusb_hotplug_register_callback") &&
               Bind(libusb_hotplug_deregister_callback, "libusb_hotplug_deregister_callback") &&
               Bind(libusb_handle_events_timeout_completed, "libusb_handle_events_timeout_completed");
    }
};

// Maps a libusb result to the transport's convention. Success gives the bytes moved, and so does a
// timeout that moved some bytes (e.g. r = TIMEOUT, transferred = 12 gives 12). A timeout that
// moved nothing gives 0, an unplugged device gives kDeviceGone, other negative codes pass through,
// and any positive code becomes -1.
int Result(const Libusb& lib, int r, int transferred)
{
    if (r == 0 || (r == LIBUSB_ERROR_TIMEOUT && transferred > 0)) return transferred;
    if (r == LIBUSB_ERROR_TIMEOUT) return 0;
    if (r == LIBUSB_ERROR_NO_DEVICE) return TapTransport::kDeviceGone;
    (void)lib;
    return r < 0 ? r : -1;
}

class LibusbTransport : public TapTransport
{
public:
    // Opens the device, selects configuration 1 and claims interface 0. Any failure is logged and
    // leaves handle_ null, which HasDevice then reports; the constructor itself never fails.
    LibusbTransport(Libusb& lib, libusb_device* device, TapBusDevice info) : lib_(lib), info_(std::move(info))
    {
        if (lib_.libusb_open(device, &handle_) != 0) {
            PluginLog().Printf("KestraMkIICommsEngineHostUSB: Failed to open device\n");
            handle_ = nullptr;
            return;
        }
        int r = lib_.libusb_set_configuration(handle_, 1);
        if (r < 0) {
            PluginLog().Printf("KestraMkIICommsEngineHostUSB: Error setting config #%d: %d, %s\n", 1, r, lib_.libusb_strerror(r));
            // Close both closes the handle and nulls it, so the destructor sees no handle and
            // skips releasing the interface.
            Close();
            return;
        }
        r = lib_.libusb_claim_interface(handle_, 0);
        if (r < 0) {
            PluginLog().Printf("KestraMkIICommsEngineHostUSB: Error claiming interface #%d: %d, %s\n", 0, r,
                               lib_.libusb_strerror(r));
            Close();
        }
    }
    ~LibusbTransport() override
    {
        if (!handle_) return;
        // Runs only for a fully opened transport. A failed release is logged, and the handle is
        // closed regardless.
        const int r = lib_.libusb_release_interface(handle_, 0);
        if (r < 0)
            PluginLog().Printf("~KestraMkIICommsEngineHostUSB: error releasing interface #%d: %d, %s\n", 0, r,
                               lib_.libusb_strerror(r));
        Close();
    }

    const std::string& Name() const override { return info_.name; }
    int Type() const override { return info_.type; }
    bool HasDevice() const override { return handle_ != nullptr; }
    // Bulk and interrupt reads use fixed endpoints and share Read, so both return what Result
    // gives.
    int ReadBulk(uint8_t* buffer, int capacity, int timeoutMs) override { return Read(0x85, buffer, capacity, timeoutMs, false); }
    int ReadInterrupt(uint8_t* buffer, int capacity, int timeoutMs) override
    {
        return Read(0x84, buffer, capacity, timeoutMs, true);
    }
    int Write(const uint8_t* bytes, int length, int timeoutMs) override
    {
        int done = 0;
        // libusb takes a non-const buffer for transfers in either direction.
        const int r = lib_.libusb_bulk_transfer(handle_, 0x02, const_cast<uint8_t*>(bytes), length, &done, static_cast<unsigned>(timeoutMs));
        const int n = Result(lib_, r, done);
        // A write counts only when all length bytes went out: 0 then, -1 for a short write, or the
        // negative error. E.g. length 64 with 40 sent gives n = 40, then -1. A timeout with
        // nothing sent gives -1 too, unless length is 0.
        return n < 0 ? n : (n == length ? 0 : -1);
    }
    void Reset() override
    {
        if (handle_) lib_.libusb_reset_device(handle_);
    }

private:
    // Fills at most capacity bytes of buffer and returns the count or an error, as Result maps it.
    int Read(unsigned char endpoint, uint8_t* buffer, int capacity, int timeoutMs, bool interrupt)
    {
        int done = 0;
        const int r = interrupt ? lib_.libusb_interrupt_transfer(handle_, endpoint, buffer, capacity, &done, static_cast<unsigned>(timeoutMs))
                                : lib_.libusb_bulk_transfer(handle_, endpoint, buffer, capacity, &done, static_cast<unsigned>(timeoutMs));
        return Result(lib_, r, done);
    }
    void Close()
    {
        // Expects a handle: callers reach it only after libusb_open succeeded.
        lib_.libusb_close(handle_);
        handle_ = nullptr;
    }

    Libusb& lib_;
    TapBusDevice info_;
    libusb_device_handle* handle_ = nullptr;
};

class LibusbBus : public TapBus
{
public:
    explicit LibusbBus(Libusb& lib) : lib_(lib) {}
    bool Init()
    {
        if (lib_.libusb_init(&context_) != 0) return false;
        // Hotplug watches arrivals and departures of devices with the tap vendor, for any product.
        // The registration's result is not checked: if it fails, hotplug_ stays 0 and the
        // destructor skips deregistering.
        if (lib_.libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            lib_.libusb_hotplug_register_callback(
                context_, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_NO_FLAGS, kVendor, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBus::OnHotplug, this,
                &hotplug_);
        return true;
    }
    ~LibusbBus() override
    {
        // A bus whose Init never made a context has nothing to tear down.
        if (!context_) return;
        if (hotplug_) lib_.libusb_hotplug_deregister_callback(context_, hotplug_);
        lib_.libusb_exit(context_);
    }

    std::vector<TapBusDevice> Scan() override
    {
        std::vector<TapBusDevice> taps;
        libusb_device** list = nullptr;
        // A negative count, a listing error, skips the loop, and a null list is not freed.
        const ssize_t n = lib_.libusb_get_device_list(context_, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            // A device whose descriptor cannot be read, or whose vendor differs, is skipped and
            // never opened.
            if (lib_.libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != kVendor) continue;
            if (d.idProduct != kProductVerrik && d.idProduct != kProductVerrikII) continue;
            // The name is "usb-" plus the bus number and the device address, e.g. bus 3, address 7
            // gives "usb-3-7". The type is 1 for the second product and 0 for the first.
            TapBusDevice tap{"usb-" + std::to_string(lib_.libusb_get_bus_number(list[i])) + "-" +
                                 std::to_string(lib_.libusb_get_device_address(list[i])),
                             d.idProduct == kProductVerrikII ? 1 : 0};
            taps.push_back(tap);
        }
        if (list) lib_.libusb_free_device_list(list, 1);
        return taps;
    }

    // Lists the devices again and matches the name built as in Scan, since Scan keeps no device
    // pointers. The first match wins, and no match gives null. A transport may come back without a
    // handle when its open failed, so callers check HasDevice.
    std::unique_ptr<TapTransport> Open(const TapBusDevice& tap) override
    {
        libusb_device** list = nullptr;
        const ssize_t n = lib_.libusb_get_device_list(context_, &list);
        std::unique_ptr<TapTransport> transport;
        for (ssize_t i = 0; i < n && !transport; ++i) {
            const std::string name = "usb-" + std::to_string(lib_.libusb_get_bus_number(list[i])) + "-" +
                                     std::to_string(lib_.libusb_get_device_address(list[i]));
            if (name == tap.name) transport = std::make_unique<LibusbTransport>(lib_, list[i], tap);
        }
        // Freeing the list with unref set drops the list's references only. An open handle keeps
        // its own reference to the device.
        if (list) lib_.libusb_free_device_list(list, 1);
        return transport;
    }

    bool WaitForEvents(int timeoutMs) override
    {
        // Splits the milliseconds into seconds and microseconds, e.g. 1500 ms gives {1, 500000}.
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        lib_.libusb_handle_events_timeout_completed(context_, &tv, nullptr);
        // Returns whether a hotplug callback fired since the last call, and clears the flag.
        // libusb runs hotplug callbacks while handling events, as in the call above.
        return changed_.exchange(false);
    }

private:
    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* self)
    {
        // Returning 0 keeps the callback registered.
        static_cast<LibusbBus*>(self)->changed_ = true;
        return 0;
    }

    Libusb& lib_;
    libusb_context* context_ = nullptr;
    // 0 means no hotplug callback is registered.
    libusb_hotplug_callback_handle hotplug_ = 0;
    std::atomic<bool> changed_{false};
};

}  // namespace

namespace {
Libusb& LoadedLibusb(bool& loaded)
{
    // The function-local statics load libusb once per process. Later calls reuse that result, a
    // failed one too, so a missing library is never retried.
    static Libusb lib;
    static const bool ok = lib.Load();
    loaded = ok;
    return lib;
}
}  // namespace

// Loads and binds libusb on the first call, and tells whether all of that succeeded.
bool LoadLibusb()
{
    bool loaded = false;
    LoadedLibusb(loaded);
    return loaded;
}

// Null when libusb is missing or its init fails. Each call makes a new bus with its own context
// over the one set of bound functions.
std::unique_ptr<TapBus> OpenLibusbBus()
{
    bool loaded = false;
    Libusb& lib = LoadedLibusb(loaded);
    if (!loaded) return nullptr;
    auto bus = std::make_unique<LibusbBus>(lib);
    return bus->Init() ? std::move(bus) : nullptr;
}
