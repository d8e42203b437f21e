/*
 * Adds each call to calls, except GetCallInfo and the test's own helpers, so a test can check the
 * order of Open, Close, SetCallback and monitor calls through TakeCalls. The callback is atomic
 * and info sits behind infoLock, because Fire and GetCallInfo may run on a plug-in thread while
 * the test's thread sets them.
 */
#pragma once
// A stand-in for the capture plug-in: adapters and phone texts set by the test, every
// call logged in order, and the callback fired by the test on a thread of its choice.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "setup/PluginApi.h"

namespace zyrtest {

class FakePlugin : public zyrsetup::PluginApi
{
public:
    std::vector<std::pair<std::string, std::string>> adapters; // identifier, name
    std::map<std::pair<int, int>, std::string> info;           // (port, item) -> text

    void Open() override
    {
        Log("Open");
        open = true;
    }
    void Close() override
    {
        Log("Close");
        open = false;
    }
    void SetCallback(Callback c) override
    {
        Log(c ? "SetCallback" : "SetCallback(null)");
        callback.store(c);
    }
    // Fills the buffers only for an index inside adapters, copying at most kTextBuffer - 1
    // characters. The return is always the count, so with two adapters, index 2 copies nothing and
    // returns 2.
    int GetIntfName(int serial, int index, char* identifier, char* name) override
    {
        Log("GetIntfName(" + std::to_string(serial) + "," + std::to_string(index) + ")");
        if (index >= 0 && index < static_cast<int>(adapters.size())) {
            std::strncpy(identifier, adapters[index].first.c_str(), kTextBuffer - 1);
            std::strncpy(name, adapters[index].second.c_str(), kTextBuffer - 1);
        }
        return static_cast<int>(adapters.size());
    }
    std::string GetCallInfo(int port, int item) override
    {
        std::lock_guard<std::mutex> hold(infoLock);
        // An unknown (port, item) pair gives an empty string, as for a phone whose texts were
        // never set.
        auto it = info.find({port, item});
        return it == info.end() ? std::string() : it->second;
    }
    void ControlMonitor(int serial, int on) override
    {
        Log("ControlMonitor(" + std::to_string(serial) + "," + std::to_string(on) + ")");
    }
    int DeviceCtrl(int serial, int command, const char* text) override
    {
        Log("DeviceCtrl(" + std::to_string(serial) + "," + std::to_string(command) + "," + text + ")");
        return 0;
    }

    // A phone whose five texts the plug-in reports, as items 8, 7, 12, 11 and 9.
    void SetPhone(int port, const std::string& uri, const std::string& address, const std::string& mac,
                  const std::string& vlan, const std::string& codec)
    {
        // Holds infoLock so that a callback thread reading through GetCallInfo never sees the map
        // mid-change.
        std::lock_guard<std::mutex> hold(infoLock);
        info[{port, 8}] = uri;
        info[{port, 7}] = address;
        info[{port, 12}] = mac;
        info[{port, 11}] = vlan;
        info[{port, 9}] = codec;
    }
    void Fire(int port, int event, int value = 0)
    {
        // Loads the callback once, so a Fire that races SetCallback(null) calls either the old
        // callback or none; before any callback is set, nothing happens.
        if (Callback c = callback.load())
            c(port, event, value);
    }
    std::vector<std::string> TakeCalls()
    {
        // The swap leaves calls empty, so each TakeCalls returns only the calls made since the
        // previous one.
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    std::vector<std::string> calls;
    bool open = false;
    std::atomic<Callback> callback{nullptr};
    std::mutex infoLock;

private:
    void Log(const std::string& call) { calls.push_back(call); }
};

} // namespace zyrtest
