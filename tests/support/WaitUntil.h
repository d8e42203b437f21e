#pragma once
// For the end-to-end tests, which watch other processes (a recorder writing, a player
// answering, an X server starting) that offer no event to wait on: asks again every poll
// until done() holds or the limit has passed.
#include <chrono>
#include <functional>
#include <thread>

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}
