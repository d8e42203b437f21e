// The session's lock and console changes reach the main frame's handler, from a stand-in login
// manager on a private system bus; the recorder runs on without a bus, with one that goes away
// and with a login manager that never answers.
#include "recorder/SessionNotifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "common/QVLogger.h"
#include "recorder/MainFrame.h"
#include "recorder/Settings.h"
#include "recorder/tests/FakeFrameHost.h"
#include "recorder/tests/FakeRecorderControl.h"
#include "tests/support/EnvScope.h"
#include "tests/support/FakeLoginManager.h"
#include "tests/support/LoggerCapture.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace {

// The user-interface thread's queue: the test runs what was posted, as the frame's loop does.
class PostedEvents
{
public:
    std::function<void(int)> Post()
    {
        return [this](int event) {
            std::lock_guard<std::mutex> g(lock_);
            events_.push_back(event);
        };
    }
    std::vector<int> Take(size_t count)
    {
        WaitUntil([&] {
            std::lock_guard<std::mutex> g(lock_);
            return events_.size() >= count;
        });
        std::lock_guard<std::mutex> g(lock_);
        return std::exchange(events_, {});
    }

private:
    std::mutex lock_;
    std::vector<int> events_;
};

class SessionNotificationsTest : public ::testing::Test
{
protected:
    SessionNotificationsTest() { settings_.Set(Setting::EnableLogging, 1); }

    TempTree tree_;
    CSettings settings_;
    FakeRecorderControl control_;
    FakeFrameHost host_;
    FakeTray tray_;
    CMainFrame frame_{settings_, control_, host_, &tray_, (tree_ / "common").string() + "/"};
    LoggerCapture log_{AppLog()};
    EnvScope session_{"XDG_SESSION_ID", FakeLoginManager::kSessionId};
};

TEST_F(SessionNotificationsTest, LockUnlockAndConsoleChangesReachTheFrame)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    FakeLoginManager logind(bus.Address());
    ASSERT_TRUE(logind.Serving());
    PostedEvents posted;
    SessionNotifications sessions(posted.Post());
    ASSERT_TRUE(WaitUntil([&] { return logind.PropertyReads() >= 2; })) << log_.Text();
    EXPECT_FALSE(log_.Has("not watched")) << log_.Text();
    logind.Lock();
    logind.SetLockedHint(true);
    logind.SetActive(false);
    logind.SetActive(true);
    logind.Unlock();
    const std::vector<int> events = posted.Take(4);
    EXPECT_EQ(events, (std::vector<int>{7, 2, 1, 8}));
    for (int event : events)
        frame_.OnSessionChange(event);
    const std::string text = log_.Text();
    const size_t lock = text.find("CMainFrame::OnSessionChange WTS_SESSION_LOCK");
    const size_t gone = text.find("CMainFrame::OnSessionChange WTS_CONSOLE_DISCONNECT");
    const size_t back = text.find("CMainFrame::OnSessionChange WTS_CONSOLE_CONNECT");
    const size_t unlock = text.find("CMainFrame::OnSessionChange WTS_SESSION_UNLOCK");
    ASSERT_NE(unlock, std::string::npos) << text;
    EXPECT_TRUE(lock < gone && gone < back && back < unlock) << text;
}

TEST_F(SessionNotificationsTest, WithoutABusTheLogSaysSoAndNothingIsPosted)
{
    PostedEvents posted;
    {
        SessionNotifications sessions(posted.Post());
    }
    EXPECT_EQ(log_.Count("Session lock and console changes are not watched: no system bus: "), 1)
        << log_.Text();
    EXPECT_TRUE(posted.Take(0).empty());
}

// The system bus going away while the recorder runs: the log says that nothing comes any more.
TEST_F(SessionNotificationsTest, TheSystemBusGoingAwayIsLogged)
{
    auto bus = std::make_unique<PrivateSystemBus>();
    ASSERT_TRUE(bus->Running()) << "dbus-daemon did not start";
    auto logind = std::make_unique<FakeLoginManager>(bus->Address());
    PostedEvents posted;
    SessionNotifications sessions(posted.Post());
    ASSERT_TRUE(WaitUntil([&] { return logind->PropertyReads() >= 2; })) << log_.Text();
    logind.reset();
    bus.reset();
    EXPECT_TRUE(WaitUntil([&] {
        return log_.Count("Session lock and console changes are not watched: the system bus went away: ") ==
               1;
    })) << log_.Text();
}

// A login manager that holds its name and never answers: the user-interface thread, which
// starts and ends the watch, is held up by it neither at the start nor at the end.
TEST_F(SessionNotificationsTest, ALoginManagerThatNeverAnswersHoldsNothingUp)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    FakeLoginManager logind(bus.Address(), FakeLoginManager::Answers::kNever);
    ASSERT_TRUE(logind.Serving());
    PostedEvents posted;
    const auto start = std::chrono::steady_clock::now();
    {
        SessionNotifications sessions(posted.Post());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
