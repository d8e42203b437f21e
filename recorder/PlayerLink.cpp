/*
 * Hands recording paths to a worker thread that, one at a time, connects to the player's pipe,
 * sends an open-recording frame and reads a short reply; it also starts player processes and keeps
 * their handles. Announce and Stop share the queue and stop flag with the worker under one mutex,
 * and the destructor's Stop lets the worker finish every queued path before joining it.
 */
#include "recorder/PlayerLink.h"

#include <algorithm>

#include "common/QVLogger.h"
#include "platform/PipeClient.h"

PlayerLink::PlayerLink()
{
    thread_ = std::thread(&PlayerLink::Loop, this);
}

PlayerLink::~PlayerLink()
{
    Stop();
}

void PlayerLink::Announce(const std::string& path)
{
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(path);
    wake_.notify_one();
}

bool PlayerLink::Launch(const std::string& program)
{
    if (program.empty())
        return false;
    // Players started earlier that have ended are reaped here, so none lingers as a zombie.
    std::erase_if(players_, [](platform::Process& p) { return p.Wait(0).has_value(); });
    int error = 0;
    platform::Process started = platform::Process::Spawn(program, {}, {}, &error);
    if (!started.Valid()) {
        AppLog().Printf("Unable to launch the player application (%d)\n", error);
        return false;
    }
    players_.push_back(std::move(started));
    return true;
}

void PlayerLink::Stop()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable())
        thread_.join();
}

void PlayerLink::Loop()
{
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        // The predicate covers a notify sent before the wait and spurious wake-ups.
        wake_.wait(g, [this] { return stop_ || !queue_.empty(); });
        // An empty queue here means stop_ is set, so every queued path has been announced.
        if (queue_.empty())
            return;
        std::string path = std::move(queue_.front());
        queue_.pop_front();
        g.unlock();
        AnnounceNow(path);
        g.lock();
    }
}

void PlayerLink::AnnounceNow(const std::string& path)
{
    platform::CQVPipe pipe;
    if (!pipe.IsConnected())
        return;
    pipe.Send(platform::PipeFrame::OpenRecording(path));
    std::vector<uint8_t> reply(platform::CQVPipe::kBufferSize);
    pipe.Receive(reply.data(), 10); // the answer changes nothing here
}
