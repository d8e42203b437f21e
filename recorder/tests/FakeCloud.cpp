// A cloud plug-in for the tests: records every call it receives, in order, as text.
#include <cstdint>
#include <mutex>
#include <string>

#include "recorder/CloudServices.h"

// Gives the exported functions default visibility so they can be found by name.
#define EXPORT __attribute__((visibility("default")))

namespace {

// gLock guards gCalls, since the plug-in functions and FakeCloudTake may run on different threads.
std::mutex gLock;
std::string gCalls;

void Note(const std::string& text)
{
    std::lock_guard<std::mutex> g(gLock);
    gCalls += text + "\n";
}

// Each line starts with the table slot the function is installed in. Ended also writes the
// duration end − start, and 1 or 0 for whether start is positive.
int Ended(const char* line, int64_t, int64_t start, int64_t end, int category, const char* caller, int ring)
{
    Note("10 " + std::string(line) + " " + std::to_string(end - start) + " " + std::to_string(category) +
         " " + caller + " " + std::to_string(ring) + " " + std::to_string(start > 0));
    return 0;
}
int Ready(const char* line, int64_t)
{
    // The comma operator runs Note and then returns 0.
    return Note("12 " + std::string(line)), 0;
}
int Beat(int64_t)
{
    return Note("13"), 0;
}
int Incoming(const char* line, int64_t, const char* caller, int)
{
    return Note("14 " + std::string(line) + " " + caller), 0;
}
int Outgoing(const char* line, int64_t, const char* caller, int)
{
    return Note("21 " + std::string(line) + " " + caller), 0;
}
int Error(const char* line, int64_t)
{
    return Note("23 " + std::string(line)), 0;
}
int Caller(const char* line, int64_t, const char* caller)
{
    return Note("24 " + std::string(line) + " " + caller), 0;
}
int Kept(const char* line, int64_t, int category, const char* caller, const char* temp)
{
    // A temporary path ending in ".zyr.tmp" is written as "tmp" so the record does not depend on
    // the file's name; the size check keeps substr in range.
    std::string t = temp;
    return Note("25 " + std::string(line) + " " + std::to_string(category) + " " + caller + " " +
                (t.size() > 8 && t.substr(t.size() - 8) == ".zyr.tmp" ? "tmp" : t)),
           0;
}

// 26 slots; only the eight set in GetPluginInfo are non-null.
void* gTable[26] = {};
ZyrCloudPluginInfo gInfo{sizeof(ZyrCloudPluginInfo), 1, "test", gTable};

} // namespace

extern "C" {

EXPORT const ZyrCloudPluginInfo* GetPluginInfo()
{
    // The slots are filled on each call rather than when the library loads.
    gTable[10] = reinterpret_cast<void*>(&Ended);
    gTable[12] = reinterpret_cast<void*>(&Ready);
    gTable[13] = reinterpret_cast<void*>(&Beat);
    gTable[14] = reinterpret_cast<void*>(&Incoming);
    gTable[21] = reinterpret_cast<void*>(&Outgoing);
    gTable[23] = reinterpret_cast<void*>(&Error);
    gTable[24] = reinterpret_cast<void*>(&Caller);
    gTable[25] = reinterpret_cast<void*>(&Kept);
    return &gInfo;
}

// The calls so far; clears the record.
EXPORT void FakeCloudTake(char* out, int size)
{
    std::lock_guard<std::mutex> g(gLock);
    // At most size − 1 characters are kept so the terminator fits; longer text is cut off and is
    // still cleared.
    std::string text = gCalls.substr(0, static_cast<size_t>(size - 1));
    text.copy(out, text.size());
    out[text.size()] = 0;
    gCalls.clear();
}
}
