#pragma once
// The optional cloud back-up plug-in libCloudServices_QVN.so. Its extern "C" export
// GetPluginInfo returns a record whose pointer at byte offset 24 addresses a table of 26
// function pointers; the recorder copies the table and calls eight entries. Without the
// library nothing is called and nothing is logged. The plug-in must accept calls from
// the recorder's plug-in, writer and user-interface threads at once.
#include <array>
#include <cstdint>
#include <string>

#include "platform/DynamicLibrary.h"

extern "C" {
// Our 64-bit layout of the plug-in's info record; the table address stays at offset 24.
struct ZyrCloudPluginInfo
{
    uint32_t size;
    uint32_t version;
    char name[16];
    void* const* table; // 26 entries
};
typedef const ZyrCloudPluginInfo* (*ZyrCloudGetPluginInfo)();
}

// The signatures of the entries the recorder calls; results are ignored.
namespace cloud {
using RecordingEnded = int (*)(const char* line, int64_t now, int64_t start, int64_t end, int category,
                               const char* callerId, int ringTime);                     // 10
using LineTime = int (*)(const char* line, int64_t now);                                // 12, 23
using Heartbeat = int (*)(int64_t now);                                                 // 13
using CallStart = int (*)(const char* line, int64_t now, const char* caller, int zero); // 14, 21
using CallerId = int (*)(const char* line, int64_t now, const char* caller);            // 24
using RecordingKept = int (*)(const char* line, int64_t start, int category, const char* callerId,
                              const char* tempPath); // 25
constexpr int kEntries = 26;
} // namespace cloud

class CloudServices
{
public:
    // Loads the installed plug-in once; false when it is absent or offers no table.
    bool Load(const std::string& path = {});
    bool IsLoaded() const { return loaded_; }
    static std::string DefaultPath();

    void Ready(const std::string& line);                                           // entry 12
    void Heartbeat();                                                              // entry 13
    void CallStart(const std::string& line, int state, const std::string& caller); // 14 or 21
    void DeviceError(const std::string& line);                                     // entry 23
    void CallerChanged(const std::string& line, const std::string& caller);        // entry 24
    void RecordingEnded(const std::string& line, int64_t start, int64_t end, int category,
                        const std::string& callerId, int ringTime); // entry 10
    void RecordingKept(const std::string& line, int64_t start, int category, const std::string& callerId,
                       const std::string& tempPath); // entry 25

private:
    template <class F> F Entry(int index) const { return reinterpret_cast<F>(table_[index]); }

    platform::DynamicLibrary library_;
    std::array<void*, cloud::kEntries> table_{};
    bool loaded_ = false;
    bool tried_ = false;
};
