#include "common/QVThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/QVLogger.h"
#include "tests/support/TempTree.h"

namespace {

class LoopThread : public CQVThread
{
public:
    LoopThread() : CQVThread("Loop") {}
    ~LoopThread() override { Stop(); }
    std::atomic<int> loops{0};
    std::atomic<bool> stopFromInside{false};

protected:
    int Run() override
    {
        while (IsRunning()) {
            ++loops;
            if (stopFromInside) {
                Stop(); // only signals: the handle stays held
                return 7;
            }
            StopEvent().Wait(5);
        }
        return 3;
    }
};

class OneShot : public CQVThread
{
public:
    OneShot() : CQVThread("OneShot") {}
    ~OneShot() override { Stop(); }

protected:
    int Run() override { return 1; }
};

class LogCapture
{
public:
    explicit LogCapture(TempTree& t)
    {
        std::filesystem::create_directories(t / "log");
        AppLog().SetFolder((t / "log").string());
        AppLog().SetName("threads");
        path_ = AppLog().GetPath();
    }
    std::string Text() const { return TempTree::ReadAll(path_); }

private:
    std::string path_;
};

void WaitUntil(const std::function<bool()>& cond)
{
    for (int i = 0; i < 500 && !cond(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

TEST(QVThread, NeverStartedReadsStoppedAndDestroysAtOnce)
{
    LoopThread t;
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.ThreadId(), 0u);
}

TEST(QVThread, StartRunsUntilStop)
{
    TempTree tree;
    LogCapture logs(tree);
    LoopThread t;
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.IsRunning());
    WaitUntil([&] { return t.loops > 2; });
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    std::string text = logs.Text();
    EXPECT_NE(text.find("Thread: Entered thread:Loop id:0x"), std::string::npos);
    EXPECT_NE(text.find("Thread: Exiting thread: Loop id:0x"), std::string::npos);
    EXPECT_NE(text.find(". result:3\n"), std::string::npos);
}

TEST(QVThread, RunReturningOnItsOwnReadsStopped)
{
    OneShot t;
    ASSERT_TRUE(t.Start());
    WaitUntil([&] { return !t.IsRunning(); });
    EXPECT_FALSE(t.IsRunning());
}

TEST(QVThread, StopFromInsideRunOnlySignals)
{
    auto t = std::make_unique<LoopThread>();
    t->stopFromInside = true;
    ASSERT_TRUE(t->Start());
    WaitUntil([&] { return !t->IsRunning(); });
    EXPECT_FALSE(t->IsRunning());
    t.reset(); // the destructor, on this thread, waits for the thread and ends it
}

TEST(QVThread, RestartWaitsForThePreviousRunFirst)
{
    TempTree tree;
    LogCapture logs(tree);
    LoopThread t;
    ASSERT_TRUE(t.Start());
    WaitUntil([&] { return t.loops > 0; });
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.IsRunning());
    t.Stop();
    std::string text = logs.Text();
    size_t waiting = text.find("is waiting for thread 'Loop'");
    size_t done = text.find("is done waiting for thread 'Loop'");
    size_t secondEntry = text.find("Entered thread:Loop", text.find("Entered thread:Loop") + 1);
    ASSERT_NE(waiting, std::string::npos);
    ASSERT_NE(secondEntry, std::string::npos);
    EXPECT_LT(waiting, done);
    EXPECT_LT(done, secondEntry);
}

TEST(QVThread, FlagIsConsumedOnce)
{
    LoopThread t;
    EXPECT_EQ(t.TestAndClearFlag(), 0);
    t.SetFlag();
    EXPECT_EQ(t.TestAndClearFlag(), 1);
    EXPECT_EQ(t.TestAndClearFlag(), 0);
}

namespace {

// A worker whose body deletes its own object. Its memory is zeroed when freed and only
// given back once the thread is gone, so a thread that still used the object after Run
// (its virtual SignalStop, its id) would crash instead of passing unnoticed.
class SelfDeleting : public CQVThread
{
public:
    explicit SelfDeleting(CQVLogger& log) : CQVThread("SelfDeleting", &log) {}
    ~SelfDeleting() override { Stop(); }

    // Out of line: inlined, it shows GCC the global allocation beside this class's own
    // deallocation (the one a throwing constructor would call) and is taken for a mismatch.
    [[gnu::noinline]] static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* memory, size_t size)
    {
        std::memset(memory, 0, size);
        freed.store(memory);
    }
    static inline std::atomic<void*> freed{nullptr};
    static inline std::atomic<uint32_t> tid{0};

protected:
    int Run() override
    {
        tid.store(CurrentThreadId());
        delete this;
        return 5;
    }
};

bool ThreadGone(uint32_t tid)
{
    return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

} // namespace

TEST(QVThreadDeathTest, ABodyMayDestroyItsOwnObject)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's tree is gone before it exits, which runs no destructor of its own.
    EXPECT_EXIT(
        {
            bool passed = false;
            {
                TempTree tree;
                LogCapture logs(tree);
                (new SelfDeleting(AppLog()))->Start();
                WaitUntil(
                    [] { return SelfDeleting::tid.load() != 0 && ThreadGone(SelfDeleting::tid.load()); });
                const bool gone = ThreadGone(SelfDeleting::tid.load());
                ::operator delete(SelfDeleting::freed.load());
                const std::string text = logs.Text();
                passed = gone &&
                         text.find("Thread: Exiting thread: SelfDeleting id:0x") != std::string::npos &&
                         text.find(". result:5\n") != std::string::npos;
            }
            std::exit(passed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
