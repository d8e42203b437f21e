#pragma once
// What a host of the plug-in hears of its ports through the port manager's callbacks.
#include <mutex>
#include <string>
#include <vector>

#include "capture/MultiZyR.h"
#include "capture/PortManager.h"

// What a host hears of one port while this object lives: every call state and caller ID as
// it is delivered (a state may last less than a millisecond when a call's packets arrive
// together, too short to be seen by looking at the port now and then).
struct HeardCall
{
    std::mutex lock;
    const int port;
    std::vector<int> states{0};
    std::vector<std::string> callerIds;
    // Call states and statuses, in the order they came, as (event, value).
    std::vector<std::pair<int, int>> news;
    // Audio bytes per side taken from the port in the callback of event 2, as a recorder
    // takes them; only while takeAudio is set.
    bool takeAudio = false;
    size_t audio = 0;

    // The poll thread makes the deliveries, as in the plug-in.
    explicit HeardCall(int portNumber) : port(portNumber)
    {
        Current() = this;
        CPortManager::Instance().SetCallback(OnEvent);
        CPortManager::Instance().SetTextCallback(OnText);
        CPortManager::Instance().Start();
    }
    ~HeardCall() { Unhook(); }
    // Without a host callback a device's stop does not wait for its status events to be
    // delivered.
    void Unhook()
    {
        CPortManager::Instance().Stop();
        CPortManager::Instance().SetCallback(nullptr);
        CPortManager::Instance().SetTextCallback(nullptr);
        Current() = nullptr;
    }
    static HeardCall*& Current()
    {
        static HeardCall* current = nullptr;
        return current;
    }
    static void OnEvent(int port, int event, int value)
    {
        HeardCall* heard = Current();
        if (!heard || port != heard->port)
            return;
        std::lock_guard<std::mutex> g(heard->lock);
        if (event == EVENT_CALL_STATE || event == EVENT_STATUS)
            heard->news.emplace_back(event, value);
        if (event == EVENT_CALL_STATE)
            heard->states.push_back(value);
        if (event == EVENT_AUDIO && heard->takeAudio && value > 0) {
            std::vector<char> first(static_cast<size_t>(value)), second(first.size());
            heard->audio +=
                static_cast<size_t>(MP_GetAudioData(port, value, first.data(), second.data(), nullptr));
        }
    }
    static int OnText(int port, int event, int, const char* text)
    {
        HeardCall* heard = Current();
        if (!heard || port != heard->port || event != EVENT_CALLER_ID)
            return 1;
        std::lock_guard<std::mutex> g(heard->lock);
        heard->callerIds.emplace_back(text ? text : "");
        return 1;
    }
};
