/*
 * Turns a key-value table into the settings reader a capture device asks, and records each packet
 * the device hands its handler as a Received summary. The handler runs on the device's worker
 * thread and appends under a mutex; Count, Packets and WaitFor read under that same mutex from the
 * test thread.
 */
#pragma once
// Builds capture devices from a table of settings and records what they hand to the
// decoders (on the worker thread), for the capture device tests.
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/QVPCapDevice.h"

namespace testdevice {

using Settings = std::map<std::string, std::string>;

inline QVPCapDevice::SettingsReader Reader(Settings settings)
{
    // The table is captured by value, so the reader outlives the caller's map; a missing key reads
    // as an empty string.
    return [settings](const std::string& key) {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    };
}

struct Received
{
    uint32_t sequence = 0; // the first four payload bytes
    bool fromServer = false;
    uint16_t vlan = 0;
    uint32_t length = 0;
    std::string source;
    uint16_t sourcePort = 0, destPort = 0;
    size_t payload = 0;
};

class Recorder
{
public:
    void Attach(QVPCapDevice& device)
    {
        device.SetPacketHandler([this](const CQVIP& p, bool fromServer) {
            Received r;
            const auto payload = p.UDPPayload();
            // Payloads under four bytes leave sequence at 0; the bytes are copied in host byte
            // order.
            if (payload.size() >= 4)
                std::memcpy(&r.sequence, payload.data(), 4);
            r.fromServer = fromServer;
            r.vlan = p.GetVLANId();
            r.length = p.Length();
            r.source = p.SourceAddressText(false);
            r.sourcePort = p.SourcePort();
            r.destPort = p.DestPort();
            r.payload = payload.size();
            std::lock_guard<std::mutex> g(lock_);
            packets_.push_back(r);
        });
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return packets_.size();
    }
    std::vector<Received> Packets() const
    {
        std::lock_guard<std::mutex> g(lock_);
        // A copy, so the test can inspect it while the worker keeps appending.
        return packets_;
    }
    bool WaitFor(size_t n, std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Polls every 2 ms; the final Count still reports packets that arrived during the last
        // sleep.
        while (Count() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Count() >= n;
    }

private:
    mutable std::mutex lock_;
    std::vector<Received> packets_;
};

} // namespace testdevice
