/*
 * Runs a single background detection thread behind a shared record that is created on first use. A
 * mutex guards the std::thread, and a quit event tells the thread procedure to return. Start
 * resets the event and then spawns the thread. Stop sets the event and joins, and ReleaseUSBDetect
 * stops the thread before it releases the record. A joinable thread is the only running flag.
 * SetVerrikFilter logs the requested filter, with the address written as IPv4 or IPv6 text, and
 * returns 0.
 */
#include "capture/USBDetect.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "capture/LibraryObjects.h"
#include "capture/PluginLog.h"
#include "common/QVThread.h"
#include "platform/Event.h"

namespace {

struct DetectThread
{
    std::mutex lock;
    std::thread thread;
    platform::Event quit{true, false};
};

std::atomic<DetectThread*> g_detect{nullptr};

// The record is built by whichever public function runs first, so Stop or Running called before
// Start still creates it.
DetectThread& Detect()
{
    return LazyInstance(g_detect, [] { return new DetectThread(); });
}

void DetectThreadProc(platform::Event* quit)
{
    PluginLog().Printf("USBDetectThread Starting up (id=0x%08x)\n", CurrentThreadId());
    // Stand-in for the device-notification message loop: runs until MP_Close ends it.
    quit->Wait(-1);
}

std::string AddressText(const uint8_t* address, bool ipv4)
{
    // A null address is logged as "<error>" and is never read.
    if (!address)
        return "<error>";
    if (ipv4) {
        int32_t octets[4];
        std::memcpy(octets, address, sizeof octets);
        return std::to_string(octets[0] & 0xFF) + "." + std::to_string(octets[1] & 0xFF) + "." +
               std::to_string(octets[2] & 0xFF) + "." + std::to_string(octets[3] & 0xFF);
    }
    char text[INET6_ADDRSTRLEN] = {};
    // inet_ntop reads a 16-byte address; if it fails, the text "<error>" is logged.
    return inet_ntop(AF_INET6, address, text, sizeof text) ? text : "<error>";
}

} // namespace

bool StartUSBDetectThread()
{
    DetectThread& d = Detect();
    std::lock_guard<std::mutex> hold(d.lock);
    // A second start while a thread is joinable is refused with false. Assigning over a joinable
    // std::thread would terminate the program.
    if (d.thread.joinable())
        return false;
    // The previous stop left the event set; without this reset the new thread could see it and
    // return at once.
    d.quit.Reset();
    d.thread = std::thread(DetectThreadProc, &d.quit);
    return true;
}

bool StopUSBDetectThread()
{
    DetectThread& d = Detect();
    std::lock_guard<std::mutex> hold(d.lock);
    if (!d.thread.joinable())
        return false;
    // The join happens while the lock is held, so Start or Running on another thread waits until
    // the thread has really ended.
    d.quit.Set();
    d.thread.join();
    return true;
}

void ReleaseUSBDetect()
{
    StopUSBDetectThread();
    ReleaseInstance(g_detect);
}

bool USBDetectThreadRunning()
{
    DetectThread& d = Detect();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.thread.joinable();
}

int SetVerrikFilter(CUSBHost* host, int channel, const uint8_t* address, int rtpPort, int, bool ipv4)
{
    PluginLog().Printf("Setting Verrik filter: channel=%d, IP=%s, Port=%d.\n", channel,
                       AddressText(address, ipv4).c_str(), rtpPort);
    if (!host)
        return 0;
    return 0; // no tap link is built in, so no host can exist
}
