#pragma once
// One of a test's stand-in services on a private bus: a connection of its own that owns the
// service's name and carries its objects, and a thread that answers their calls until the
// object ends (the name goes with the connection, as a desktop's service's does). The
// service's handlers run on that thread with Lock() held. A stand-in holds it as its last
// member, so that the thread has ended before the data its handlers use goes. A service that
// never answers (one that hangs) owns its name and reads nothing: its callers wait.
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class PrivateBusService
{
public:
    enum class Answers { kAlways, kNever };

    // addObjects puts the service's objects on the connection (a negative errno on failure).
    PrivateBusService(const std::string& address, const char* name,
                      const std::function<int(sd_bus* bus, sd_bus_slot** slot)>& addObjects,
                      Answers answers = Answers::kAlways)
    {
        bus_ = Connect(address);
        if (!bus_ || addObjects(bus_, &slot_) < 0 || sd_bus_request_name(bus_, name, 0) < 0)
            return;
        serving_ = true;
        if (answers == Answers::kAlways)
            thread_ = std::thread([this] { Serve(); });
    }
    ~PrivateBusService()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    PrivateBusService(const PrivateBusService&) = delete;
    PrivateBusService& operator=(const PrivateBusService&) = delete;

    // A client connection to the bus at that address; null when there is none.
    static sd_bus* Connect(const std::string& address)
    {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0)
            return nullptr;
        if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        return bus;
    }

    // The name is owned (and, unless the service never answers, served).
    bool Serving() const { return serving_; }
    std::mutex& Lock() const { return lock_; }
    // The service's connection, for the signals it sends: with Lock() held.
    sd_bus* Bus() const { return bus_; }

private:
    void Serve()
    {
        while (!stop_) {
            short events = 0;
            int fd = -1;
            {
                std::lock_guard<std::mutex> g(lock_);
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                fd = sd_bus_get_fd(bus_);
                events = static_cast<short>(sd_bus_get_events(bus_));
            }
            pollfd p{fd, events, 0};
            poll(&p, 1, 20);
        }
    }

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    mutable std::mutex lock_;
    bool serving_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
