#pragma once
// A tap on an emulated USB bus: umockdev provides the sysfs entries, the device node and the
// udev events that libusb reads, and this class answers libusb's usbdevfs requests (URBs)
// with the tap model of the tests. The program must run under umockdev-wrapper.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tapdevice/host/tests/support/SimulatedTap.h"

class UmockdevTap
{
public:
    explicit UmockdevTap(TapLog& log) : model(log)
    {
        testbed_ = umockdev_testbed_new();
        model.Deliver = [this](std::vector<uint8_t> bytes) {
            // Called from inside a write, with the lock held.
            Arrive(0x84, std::move(bytes));
            return true;
        };
    }
    ~UmockdevTap()
    {
        if (plugged_)
            Unplug();
        g_object_unref(testbed_);
    }

    // Adds the tap (product 0x1008 or 0x100B) and announces it as udev does. Its node, its
    // request handler and its binary descriptors are in place before the announcement.
    void Plug(int product = 0x1008)
    {
        const std::string devnode = "/dev/bus/usb/001/011";
        gchar* rootText = umockdev_testbed_get_root_dir(testbed_);
        const std::string root = rootText;
        g_free(rootText);
        WriteFile(root + devnode, {});
        WriteFile(root + "/sys/devices/usb1/1-1/descriptors", Descriptors(product));
        {
            std::lock_guard<std::mutex> g(lock_);
            gone_ = false;
        }
        handler_ = umockdev_ioctl_base_new();
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UmockdevTap::OnIoctl), this);
        umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), handler_, nullptr);
        gchar* path = umockdev_testbed_add_device(
            testbed_, "usb", "usb1/1-1", nullptr, "busnum", "1\n", "devnum", "11\n", "speed", "480\n",
            "bConfigurationValue", "1\n", "dev", "189:10\n", "idVendor", "f0ca\n", "idProduct",
            product == 0x100B ? "100b\n" : "1008\n", nullptr, "DEVNAME", devnode.c_str(), "DEVTYPE",
            "usb_device", "BUSNUM", "001", "DEVNUM", "011", nullptr);
        syspath_ = path;
        g_free(path);
        plugged_ = true;
    }

    // The tap stops answering as an unplugged one does: its transfers end with -ESHUTDOWN and
    // every further request fails with ENODEV.
    void Disconnect()
    {
        std::lock_guard<std::mutex> g(lock_);
        gone_ = true;
        for (auto& [ep, urbs] : pending_)
            for (Urb& u : urbs)
                Finish(u, -ESHUTDOWN, 0);
        pending_.clear();
    }

    // For this long from now the tap answers every request with ENODEV, as one still waking
    // up or settling after its arrival does; usbfs itself still answers.
    void RefuseFor(std::chrono::milliseconds time)
    {
        std::lock_guard<std::mutex> g(lock_);
        refuseUntil_ = std::chrono::steady_clock::now() + time;
    }
    // Requests refused so far.
    int Refused()
    {
        std::lock_guard<std::mutex> g(lock_);
        return refused_;
    }

    // The tap leaves the bus and udev announces it.
    void Unplug()
    {
        Disconnect();
        umockdev_testbed_uevent(testbed_, syspath_.c_str(), "remove");
        umockdev_testbed_detach_ioctl(testbed_, "/dev/bus/usb/001/011", nullptr);
        umockdev_testbed_remove_device(testbed_, syspath_.c_str());
        g_object_unref(handler_);
        handler_ = nullptr;
        plugged_ = false;
    }

    // Tapped data on the bulk-in pipe, one transfer.
    void FeedBulk(std::vector<uint8_t> transfer)
    {
        std::lock_guard<std::mutex> g(lock_);
        Arrive(0x85, std::move(transfer));
    }

    std::vector<std::vector<uint8_t>> Written()
    {
        std::lock_guard<std::mutex> g(lock_);
        return written_;
    }
    // When each of those reached the tap, by the wall clock (which the plug-in's log uses).
    std::vector<std::chrono::system_clock::time_point> WrittenAt()
    {
        std::lock_guard<std::mutex> g(lock_);
        return writtenAt_;
    }
    // Reads the host keeps waiting on an in-endpoint.
    size_t PendingReads(unsigned char endpoint)
    {
        std::lock_guard<std::mutex> g(lock_);
        return pending_[endpoint].size();
    }
    int Resets()
    {
        std::lock_guard<std::mutex> g(lock_);
        return resets_;
    }

    SimulatedTapModel model;
    // A tap that takes what it is sent and answers nothing.
    std::atomic<bool> silent{false};

private:
    struct Urb
    {
        UMockdevIoctlData* urb = nullptr; // holds a reference until reaped
        UMockdevIoctlData* buffer = nullptr;
    };

    static std::vector<uint8_t> Descriptors(int product)
    {
        std::vector<uint8_t> d = {18,
                                  1,
                                  0x00,
                                  0x02,
                                  0xFF,
                                  0,
                                  0,
                                  64,
                                  0xCA,
                                  0xF0,
                                  static_cast<uint8_t>(product),
                                  static_cast<uint8_t>(product >> 8),
                                  0x00,
                                  0x01,
                                  0,
                                  0,
                                  0,
                                  1};
        const std::vector<uint8_t> config = {9, 2, 39,   0, 1,  1,    0, 0x80, 50, // configuration 1
                                             9, 4, 0,    0, 3,  0xFF, 0, 0,    0,  // interface 0
                                             7, 5, 0x84, 3, 64, 0,    1,           // interrupt in
                                             7, 5, 0x85, 2, 0,  2,    0,           // bulk in
                                             7, 5, 0x02, 2, 0,  2,    0};          // bulk out
        d.insert(d.end(), config.begin(), config.end());
        return d;
    }

    static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        g_mkdir_with_parents(path.substr(0, path.rfind('/')).c_str(), 0755);
        g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(bytes.data()),
                            static_cast<gssize>(bytes.size()), nullptr);
    }

    static usbdevfs_urb& Fields(Urb& u) { return *reinterpret_cast<usbdevfs_urb*>(u.urb->data); }

    // With the lock held: completes an URB for the next reap.
    void Finish(Urb& u, int status, int length)
    {
        Fields(u).status = status;
        Fields(u).actual_length = length;
        done_.push_back(u);
    }

    // With the lock held: data from the tap for an in-endpoint.
    void Arrive(unsigned char endpoint, std::vector<uint8_t> bytes)
    {
        auto& urbs = pending_[endpoint];
        if (urbs.empty()) {
            backlog_[endpoint].push_back(std::move(bytes));
            return;
        }
        Urb u = urbs.front();
        urbs.pop_front();
        const int n = std::min(static_cast<int>(bytes.size()), u.buffer->data_len);
        std::memcpy(u.buffer->data, bytes.data(), static_cast<size_t>(n));
        Finish(u, 0, n);
    }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto& tap = *static_cast<UmockdevTap*>(self);
        std::unique_lock<std::mutex> g(tap.lock_);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // As usbfs does, an unplugged tap still hands back its ended URBs to a reap.
        if (tap.gone_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        if (request != USBDEVFS_GET_CAPABILITIES && request != USBDEVFS_REAPURB &&
            request != USBDEVFS_REAPURBNDELAY && std::chrono::steady_clock::now() < tap.refuseUntil_) {
            ++tap.refused_;
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
            *reinterpret_cast<uint32_t*>(caps->data) =
                USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_CLEAR_HALT:
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_RESET:
            ++tap.resets_;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SUBMITURB:
            tap.Submit(client, arg, g);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            tap.Discard(client, arg);
            return TRUE;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            tap.Reap(client, arg);
            return TRUE;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return TRUE;
        }
    }

    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, std::unique_lock<std::mutex>& g)
    {
        Urb u;
        u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        g_object_ref(u.urb);
        u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(Fields(u).buffer_length), nullptr);
        const unsigned char endpoint = Fields(u).endpoint;
        umockdev_ioctl_client_complete(client, 0, 0);
        if (endpoint & 0x80) {
            auto& backlog = backlog_[endpoint];
            pending_[endpoint].push_back(u);
            if (!backlog.empty()) {
                auto bytes = std::move(backlog.front());
                backlog.pop_front();
                Arrive(endpoint, std::move(bytes));
            }
            return;
        }
        std::vector<uint8_t> bytes(u.buffer->data, u.buffer->data + u.buffer->data_len);
        written_.push_back(bytes);
        writtenAt_.push_back(std::chrono::system_clock::now());
        Finish(u, 0, static_cast<int>(bytes.size()));
        // The model answers at once, one message at a time as the tap does.
        if (!silent)
            model.DecodeMessage(bytes.data(), static_cast<int>(bytes.size()));
        (void)g;
    }

    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        const gulong address = *reinterpret_cast<gulong*>(arg->data);
        for (auto& [ep, urbs] : pending_)
            for (auto it = urbs.begin(); it != urbs.end(); ++it)
                if (it->urb->client_addr == address) {
                    Finish(*it, -ENOENT, 0);
                    urbs.erase(it);
                    umockdev_ioctl_client_complete(client, 0, 0);
                    return;
                }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    }

    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        if (done_.empty()) {
            umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
            return;
        }
        Urb u = done_.front();
        done_.pop_front();
        // The argument points at the caller's URB pointer, which is set to the reaped URB.
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(u.urb);
    }

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    std::string syspath_;
    bool plugged_ = false;
    std::mutex lock_;
    bool gone_ = false;
    std::map<unsigned char, std::deque<Urb>> pending_;
    std::map<unsigned char, std::deque<std::vector<uint8_t>>> backlog_;
    std::deque<Urb> done_;
    std::vector<std::vector<uint8_t>> written_;
    std::vector<std::chrono::system_clock::time_point> writtenAt_;
    int resets_ = 0;
    std::chrono::steady_clock::time_point refuseUntil_{};
    int refused_ = 0;
};
