#pragma once
// Hands the recordings the recorder announces over the pipe to the catalogue and the
// window on a thread of its own ("Announce"), so that the pipe answers every request at
// once: finding a recording's entry may wait for a scan or read the file, and the window
// selects the recording only when its entry has arrived. Paths are handled in the order
// they came; Add may be called from any thread.
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "common/QVThread.h"
#include "platform/Event.h"

class RecordingAnnouncer : public CQVThread
{
public:
    using Work = std::function<void(const std::string& path)>;

    explicit RecordingAnnouncer(Work work);
    ~RecordingAnnouncer() override;

    void Add(const std::string& path);

protected:
    int Run() override;

private:
    Work work_;
    std::mutex lock_;
    std::deque<std::string> paths_;
    platform::Event wake_{false, false};
};
