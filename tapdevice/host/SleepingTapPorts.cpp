#include "tapdevice/host/SleepingTapPorts.h"

#include <algorithm>

#include "capture/MultiZyR.h"
#include "capture/Port.h"
#include "capture/PortManager.h"

SleepingTapPorts& SleepingTapPorts::Instance()
{
    static SleepingTapPorts ports;
    return ports;
}

// Cleared when the detect thread ends; what is left at the library's unload is not touched
// (the port manager may be gone).
SleepingTapPorts::~SleepingTapPorts()
{
    for (auto& [name, ports] : taps_)
        for (auto& port : ports)
            (void)port.release();
}

void SleepingTapPorts::Keep(const std::string& name, const std::vector<CPort*>& tapPorts)
{
    Ports ports;
    for (CPort* tapPort : tapPorts) {
        const int number = tapPort->GetPortNumber();
        if (number <= 0 || Holds(name, number, 1))
            continue;
        auto port = std::make_unique<CPort>();
        port->SetPortNumber(number);
        port->TakeStatusOf(*tapPort);
        if (CPortManager::Instance().RegisterPort(port.get(), nullptr, 0) <= 0)
            continue; // the news stays with the tap's own port
        // Told once: by the tap's own port when the poll thread got to it, else by the
        // stand-in, which takes the news over (a second time would be a second removal).
        if (tapPort->TakeEvent(EVENT_STATUS))
            port->RaiseEvent(EVENT_STATUS);
        ports.push_back(std::move(port));
    }
    // Put away again before it had registered its ports after the last wake: the stand-ins
    // of that sleep stay.
    std::lock_guard<std::mutex> g(lock_);
    for (auto& port : ports)
        taps_[name].push_back(std::move(port));
}

bool SleepingTapPorts::Matches(const std::string& tap, const Ports& ports, const std::string& name,
                               int firstNumber, int count)
{
    return tap == name || std::any_of(ports.begin(), ports.end(), [&](const auto& p) {
               return p->GetPortNumber() >= firstNumber && p->GetPortNumber() < firstNumber + count;
           });
}

bool SleepingTapPorts::Holds(const std::string& name, int firstNumber, int count)
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [tap, ports] : taps_)
        if (Matches(tap, ports, name, firstNumber, count))
            return true;
    return false;
}

void SleepingTapPorts::Release(const std::string& name, int firstNumber, int count)
{
    Ports going;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = taps_.begin(); it != taps_.end();) {
            if (!Matches(it->first, it->second, name, firstNumber, count)) {
                ++it;
                continue;
            }
            for (auto& port : it->second)
                going.push_back(std::move(port));
            it = taps_.erase(it);
        }
    }
    Drop(going, false);
}

void SleepingTapPorts::Woken(const std::vector<std::string>& present)
{
    Ports going;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = taps_.begin(); it != taps_.end();) {
            if (std::find(present.begin(), present.end(), it->first) != present.end()) {
                ++it;
                continue;
            }
            for (auto& port : it->second)
                going.push_back(std::move(port));
            it = taps_.erase(it);
        }
    }
    Drop(going, true);
}

void SleepingTapPorts::Gone(const std::string& name)
{
    Ports going;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = taps_.find(name);
        if (it == taps_.end())
            return;
        going.swap(it->second);
        taps_.erase(it);
    }
    Drop(going, true);
}

void SleepingTapPorts::Clear()
{
    Ports going;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [name, ports] : taps_)
            for (auto& port : ports)
                going.push_back(std::move(port));
        taps_.clear();
    }
    Drop(going, false);
}

size_t SleepingTapPorts::Count()
{
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const auto& [name, ports] : taps_)
        n += ports.size();
    return n;
}

void SleepingTapPorts::Drop(Ports& ports, bool tell)
{
    if (tell) {
        for (auto& port : ports)
            port->SetStatus(DEVICE_STATUS_NOT_CONNECTED);
        // As a tap's own ports: the host hears it before the ports go, however late the poll
        // thread runs.
        CPortManager::Instance().WaitUntilTold([&] {
            return std::any_of(ports.begin(), ports.end(),
                               [](const auto& p) { return p->IsStatusPending(); });
        });
    }
    for (auto& port : ports)
        CPortManager::Instance().UnregisterPort(port.get());
    ports.clear();
}
