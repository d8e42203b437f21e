#pragma once
// The functions of libusb-1.0 that the tap link uses, bound at run time so that the plug-in
// runs on machines without the library.
#include <libusb-1.0/libusb.h>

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
    ZYR_LIBUSB_FN(libusb_alloc_transfer)
    ZYR_LIBUSB_FN(libusb_submit_transfer)
    ZYR_LIBUSB_FN(libusb_cancel_transfer)
    ZYR_LIBUSB_FN(libusb_free_transfer)
    ZYR_LIBUSB_FN(libusb_reset_device)
    ZYR_LIBUSB_FN(libusb_strerror)
    ZYR_LIBUSB_FN(libusb_has_capability)
    ZYR_LIBUSB_FN(libusb_hotplug_register_callback)
    ZYR_LIBUSB_FN(libusb_hotplug_deregister_callback)
    ZYR_LIBUSB_FN(libusb_handle_events_timeout_completed)
#undef ZYR_LIBUSB_FN
    // Since libusb 1.0.21; without it the detect thread cannot be woken and looks at the bus
    // ten times a second instead.
    decltype(&::libusb_interrupt_event_handler) libusb_interrupt_event_handler = nullptr;

    // Loads the library by its soname and binds every function; false when any is missing.
    bool Load();
};
