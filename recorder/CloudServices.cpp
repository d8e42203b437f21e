/*
 * Forwards recorder events to the optional cloud plug-in. Load opens the library once and copies
 * its function table. Each event method then calls its entry only when the library has loaded and
 * that slot is non-null, passing the current Unix time wherever the signature takes one.
 */
#include "recorder/CloudServices.h"

#include <ctime>

#include "common/QVLogger.h"
#include "platform/Folders.h"

namespace {
int64_t Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}
} // namespace

std::string CloudServices::DefaultPath()
{
    return (platform::InstallPrefix() / "lib/zyr/libCloudServices_QVN.so").string();
}

bool CloudServices::Load(const std::string& path)
{
    // A failed load is not retried: once tried_ is set, later calls return the earlier result at
    // once.
    if (loaded_ || tried_)
        return loaded_;
    tried_ = true;
    if (!library_.Open(path.empty() ? DefaultPath() : path))
        return false;
    auto info = reinterpret_cast<ZyrCloudGetPluginInfo>(library_.Symbol("GetPluginInfo"));
    if (!info)
        return false;
    const ZyrCloudPluginInfo* record = info();
    if (!record || !record->table)
        return false;
    // Copied entry by entry, so later calls read only table_ and never the plug-in's record.
    for (int i = 0; i < cloud::kEntries; ++i)
        table_[i] = record->table[i];
    loaded_ = true;
    AppLog().Printf("Loaded cloud services dll.\n");
    return true;
}

void CloudServices::Ready(const std::string& line)
{
    if (loaded_ && table_[12])
        Entry<cloud::LineTime>(12)(line.c_str(), Now());
}

void CloudServices::Heartbeat()
{
    if (loaded_ && table_[13])
        Entry<cloud::Heartbeat>(13)(Now());
}

void CloudServices::CallStart(const std::string& line, int state, const std::string& caller)
{
    // States 2, 4 and 5 go to entry 14 and every other state goes to entry 21; for example, state
    // 3 calls entry 21.
    int index = (state == 2 || state == 4 || state == 5) ? 14 : 21;
    if (loaded_ && table_[index])
        Entry<cloud::CallStart>(index)(line.c_str(), Now(), caller.c_str(), 0);
}

void CloudServices::DeviceError(const std::string& line)
{
    if (loaded_ && table_[23])
        Entry<cloud::LineTime>(23)(line.c_str(), Now());
}

void CloudServices::CallerChanged(const std::string& line, const std::string& caller)
{
    if (loaded_ && table_[24])
        Entry<cloud::CallerId>(24)(line.c_str(), Now(), caller.c_str());
}

void CloudServices::RecordingEnded(const std::string& line, int64_t start, int64_t end, int category,
                                   const std::string& callerId, int ringTime)
{
    if (loaded_ && table_[10])
        Entry<cloud::RecordingEnded>(10)(line.c_str(), Now(), start, end, category, callerId.c_str(),
                                         ringTime);
}

void CloudServices::RecordingKept(const std::string& line, int64_t start, int category,
                                  const std::string& callerId, const std::string& tempPath)
{
    // Unlike the other entries, entry 25 is given no current time, only the recording's start.
    if (loaded_ && table_[25])
        Entry<cloud::RecordingKept>(25)(line.c_str(), start, category, callerId.c_str(), tempPath.c_str());
}
