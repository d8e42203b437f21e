/*
 * Queues paths under a mutex and wakes a worker thread. The worker drains the queue one path at a
 * time and calls work_ outside the lock, so Add never waits for the work.
 */
#include "player/RecordingAnnouncer.h"

#include "common/QVLogger.h"

RecordingAnnouncer::RecordingAnnouncer(Work work) : CQVThread("Announce"), work_(std::move(work)) {}

RecordingAnnouncer::~RecordingAnnouncer()
{
    Stop();
}

void RecordingAnnouncer::Add(const std::string& path)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        paths_.push_back(path);
    }
    wake_.Set();
}

int RecordingAnnouncer::Run()
{
    platform::Event* events[] = {&StopEvent(), &wake_};
    for (;;) {
        const int r = platform::WaitForAny(events, -1);
        // Index 0 is the stop event and ends the thread with 0. Any other result than 0 or 1, such
        // as a failed wait, ends it with 1.
        if (r != 1)
            return r == 0 ? 0 : 1;
        for (;;) {
            std::string path;
            {
                std::lock_guard<std::mutex> g(lock_);
                // Stop is checked before each path, so it takes effect between recordings and
                // leaves the rest queued.
                if (paths_.empty() || StopEvent().IsSet())
                    break;
                path = std::move(paths_.front());
                paths_.pop_front();
            }
            try {
                work_(path);
            } catch (const std::exception& e) {
                AppLog().Printf("Application - *** ERROR *** Error '%s' announcing '%s'.\n", e.what(),
                                path.c_str());
            }
        }
    }
}
