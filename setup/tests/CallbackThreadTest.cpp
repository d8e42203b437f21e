// The plug-in calls the phone page from its own thread; the page only queues the port
// there and fills its rows on the user-interface thread. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "setup/tests/SetupFixture.h"

using namespace zyrsetup;
using namespace zyrtest;

namespace {

using CallbackThread = SetupFixture;

TEST_F(CallbackThread, AThousandCallbacksFromThePluginThreadFillOneRowPerPort)
{
    constexpr int kPorts = 40, kCallbacks = 1000;
    for (int p = 0; p < kPorts; ++p)
        plugin_.SetPhone(1110000000 + p, std::to_string(3000 + p), "10.0.1." + std::to_string(p) + ":5000",
                         "00:1b:ba:00:02:" + std::to_string(10 + p), "0", "PCMA");
    std::mutex lock;
    std::condition_variable woken;
    int wakes = 0;
    wizard_->Terminal().SetWake([&] {
        std::lock_guard<std::mutex> hold(lock);
        ++wakes;
        woken.notify_one();
    });
    ToPhonePage();

    std::atomic<bool> done{false};
    std::thread pluginThread([&] {
        const int events[] = {20, 21, 22, 24, 25, 23, 8};
        for (int i = 0; i < kCallbacks; ++i)
            plugin_.Fire(1110000000 + i % kPorts, events[i % 7], i);
        done = true;
        std::lock_guard<std::mutex> hold(lock);
        woken.notify_one();
    });
    // The user-interface thread: drains whenever it is woken, until the plug-in is done.
    int rounds = 0;
    while (true) {
        std::unique_lock<std::mutex> hold(lock);
        woken.wait_for(hold, std::chrono::milliseconds(100));
        hold.unlock();
        wizard_->Terminal().DrainEvents();
        ++rounds;
        if (done)
            break;
    }
    pluginThread.join();
    wizard_->Terminal().DrainEvents();

    const auto& rows = wizard_->Terminal().Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kPorts));
    std::set<int> ports;
    for (const auto& row : rows) {
        ports.insert(row.port);
        EXPECT_EQ(row.text[TerminalPPage::kExtension], std::to_string(3000 + row.port - 1110000000));
    }
    EXPECT_EQ(ports.size(), static_cast<size_t>(kPorts));
    EXPECT_GE(wakes, 1);
    EXPECT_LE(wakes, kCallbacks);
    wizard_->Cancel();
}

TEST_F(CallbackThread, CallbacksAfterTheLeavingAreNotShown)
{
    ToPhonePage();
    auto callback = plugin_.callback.load();
    ASSERT_NE(callback, nullptr);
    wizard_->Cancel();
    callback(1110000000, 20, 0); // a late one, as from a pass that began before the close
    wizard_->Terminal().DrainEvents();
    EXPECT_TRUE(wizard_->Terminal().Rows().empty());
}

} // namespace
