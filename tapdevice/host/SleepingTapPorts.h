#pragma once
// The ports of taps put away for the machine's sleep. A tap's ports go with the tap, but a
// host that asks for their status while the machine sleeps must read "not initialised" (-6)
// as the tap said at the sleep, not "not connected" (-1, what an unknown port reads), which
// a host takes for a tap pulled out. Each port is stood in for by one of the same number
// until the tap registers its ports again after the wake. A tap that is not back within the
// time a tap gets after its arrival (pulled out while the machine slept, or not answering) has its stand-ins
// say "not connected" to the host, as a tap pulled out while awake does, before they go. Used by the detect
// thread and the taps' control threads; one lock guards it.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPort;

class SleepingTapPorts
{
public:
    static SleepingTapPorts& Instance();
    ~SleepingTapPorts();

    // The tap of that name was put away for the sleep, its ports saying "not initialised": each
    // is stood in for by one of its number and status. The host hears that status once: a
    // stand-in tells it only when the tap's port had not yet (its delivery still pending).
    void Keep(const std::string& name, const std::vector<CPort*>& tapPorts);
    // Whether the tap of that name, or one of these port numbers, is stood in for.
    bool Holds(const std::string& name, int firstNumber, int count);
    // The tap has registered its ports again: the stand-ins of its name, and any of these
    // numbers (a tap the bus names anew after the wake), go without a word.
    void Release(const std::string& name, int firstNumber, int count);
    // The time a tap gets to come back after the wake is over: the stand-ins of taps not
    // among those present say "not connected" and go.
    void Woken(const std::vector<std::string>& present);
    // The tap was removed other than for a sleep: its stand-ins say "not connected" and go.
    void Gone(const std::string& name);
    // The detect thread ends: every stand-in goes without a word.
    void Clear();
    size_t Count();

private:
    using Ports = std::vector<std::unique_ptr<CPort>>;
    static bool Matches(const std::string& tap, const Ports& ports, const std::string& name, int firstNumber,
                        int count);
    // Unregisters the ports, after the host has heard "not connected" from them when told.
    static void Drop(Ports& ports, bool tell);

    std::mutex lock_;
    std::map<std::string, Ports> taps_;
};
