#pragma once
// The recorder's two ways of reaching the desktop player: starting it, and asking a
// running one to show a saved recording. The request goes over the player's pipe on a
// worker thread of its own with a 10 s limit, so a slow player never holds up the
// user-interface thread.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"

class PlayerLink
{
public:
    PlayerLink();
    ~PlayerLink();
    PlayerLink(const PlayerLink&) = delete;
    PlayerLink& operator=(const PlayerLink&) = delete;

    // Queues the path for the player; returns at once.
    void Announce(const std::string& path);
    // Starts the player program (argument list, no shell); false when it could not start.
    bool Launch(const std::string& program);
    // Ends the announcing thread after the announcements already queued.
    void Stop();

private:
    void Loop();
    static void AnnounceNow(const std::string& path);

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool stop_ = false;
    std::thread thread_;
    std::vector<platform::Process> players_;
};
