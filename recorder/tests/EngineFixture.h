/*
 * Stands up a recorder engine against the fake capture plug-in for each test, with a window that
 * records what the engine posts to it. TestWindow keeps every posted state code and saved path
 * under one mutex and wakes waiters through a condition variable. Its timers are only stored by
 * period and run when a test calls Tick. EngineTest::SetUp opens and resets the fake, installs
 * fresh settings that point at a "calls" folder in a temporary tree, and StartEngine then builds
 * the manager. The helpers change the fake and then settle it, so the engine has handled each
 * event before the test checks.
 */
#pragma once
// A record manager and engine on the scripted fake plug-in, in a temporary folder tree,
// with a window that keeps what is posted to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/QVRecordFileHdr.h"
#include "platform/DynamicLibrary.h"
#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/RecordManager.h"
#include "recorder/Settings.h"
#include "tests/support/TempTree.h"

class TestWindow : public RecorderWindow
{
public:
    // Keeps only the code and ignores the second argument; notify_all wakes any WaitState or
    // WaitSaved caller so it can re-check.
    void PostState(int code, int) override
    {
        std::lock_guard<std::mutex> g(lock_);
        states_.push_back(code);
        changed_.notify_all();
    }
    void PostSavedFile(const std::string& path) override
    {
        std::lock_guard<std::mutex> g(lock_);
        saved_.push_back(path);
        changed_.notify_all();
    }
    void SendTransferError() override {}
    int StartTimer(int periodMs, std::function<void()> onTick) override
    {
        std::lock_guard<std::mutex> g(lock_);
        // Ids start at 1 and only grow, so a stopped id is never handed out again; the callback is
        // stored and runs only through Tick.
        timers_[++nextTimer_] = {periodMs, std::move(onTick)};
        return nextTimer_;
    }
    void StopTimer(int id) override
    {
        std::lock_guard<std::mutex> g(lock_);
        timers_.erase(id);
    }

    std::vector<int> States()
    {
        std::lock_guard<std::mutex> g(lock_);
        return states_;
    }
    std::vector<std::string> Saved()
    {
        std::lock_guard<std::mutex> g(lock_);
        return saved_;
    }
    bool WaitState(int code, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> g(lock_);
        // The predicate searches the whole history, so a state posted before the wait began still
        // counts; the result is false only when the timeout passes first.
        return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(states_.begin(), states_.end(), code) != states_.end();
        });
    }
    bool WaitSaved(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> g(lock_);
        // count is compared with every path saved since the window was built, not with the paths
        // since the last call.
        return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                 [&] { return saved_.size() >= count; });
    }
    // Runs every timer with this period once, as the user-interface loop would.
    void Tick(int periodMs)
    {
        // The callbacks are copied out under the lock and run after it is released, so a callback
        // that starts or stops a timer (both take lock_) neither deadlocks nor changes the map
        // while it is being walked.
        std::vector<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> g(lock_);
            for (auto& [id, t] : timers_)
                if (t.first == periodMs)
                    due.push_back(t.second);
        }
        for (auto& f : due)
            f();
    }
    size_t TimerCount(int periodMs)
    {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (auto& [id, t] : timers_)
            n += t.first == periodMs;
        return n;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> states_;
    std::vector<std::string> saved_;
    // Timer id mapped to its period in milliseconds and its callback.
    std::map<int, std::pair<int, std::function<void()>>> timers_;
    int nextTimer_ = 0;
};

// The fake plug-in's script functions.
struct FakePlugin
{
    platform::DynamicLibrary lib;
    void (*Reset)() = nullptr;
    void (*SetStatus)(int, int) = nullptr;
    void (*SetCallState)(int, int) = nullptr;
    void (*SetCallerID)(int, const char*) = nullptr;
    void (*SetWarning)(int, const char*) = nullptr;
    int (*PushAudio)(int, const uint8_t*, const uint8_t*, int) = nullptr;
    int (*Monitor)(int) = nullptr;
    int (*AutoRecord)(int) = nullptr;
    int (*Gain)(int, int) = nullptr;
    int (*Settle)(int) = nullptr;
    void (*OnClose)(void (*)()) = nullptr;

    // A failing ASSERT here returns from Bind alone, leaving f null and recording a fatal failure
    // for the test.
    template <class F> void Bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(lib.Symbol(name));
        ASSERT_NE(f, nullptr) << name;
    }
    void Open()
    {
        // The same ZYR_FAKE_PLUGIN name is passed to CRecordManager in StartEngine.
        ASSERT_TRUE(lib.Open(ZYR_FAKE_PLUGIN)) << lib.Error();
        Bind(Reset, "FakeReset");
        Bind(SetStatus, "FakeSetStatus");
        Bind(SetCallState, "FakeSetCallState");
        Bind(SetCallerID, "FakeSetCallerID");
        Bind(SetWarning, "FakeSetWarning");
        Bind(PushAudio, "FakePushAudio");
        Bind(Monitor, "FakeMonitor");
        Bind(AutoRecord, "FakeAutoRecord");
        Bind(Gain, "FakeGain");
        Bind(Settle, "FakeSettle");
        Bind(OnClose, "FakeOnClose");
    }
};

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake_.Open();
        // Clears the ports, open and close counts and close hook left by any earlier test in the
        // same process.
        fake_.Reset();
        // Each test gets its own CSettings, so nothing set by an earlier test carries over.
        Singleton<CSettings>::Instance() = std::make_shared<CSettings>();
        // The stored path ends in "/".
        calls_ = (tree_ / "calls").string() + "/";
        std::filesystem::create_directories(calls_);
        Settings().SetPath(calls_);
    }
    void TearDown() override
    {
        // The manager is torn down first, while the shared CSettings is still installed.
        manager_.reset();
        Singleton<CSettings>::Instance().reset();
    }

    static CSettings& Settings() { return *Singleton<CSettings>::Instance(); }

    // Starts the engine; with ready, the fake reports port 1 ready first.
    void StartEngine(const std::string& cloud = "/nonexistent/libCloudServices_QVN.so")
    {
        // The default cloud path names a file that does not exist.
        manager_ = std::make_unique<CRecordManager>(RecorderPaths{ZYR_FAKE_PLUGIN, cloud});
        manager_->Init(&window_);
        Engine().Plugin().SetPauseMs(0);
    }
    CRecordEngineMultiZYR& Engine() { return *manager_->Engine(); }

    // FakeSettle returns 1 once no event is pending and further poll passes have run, or 0 after
    // 5000 ms.
    void Settle() { ASSERT_EQ(fake_.Settle(5000), 1); }

    // n bytes of one A-law code per side.
    void PushAudio(int port, int n, uint8_t first = 0xD5, uint8_t second = 0xD5)
    {
        // For example, n = 4000 pushes 1600, 1600 and 800 bytes and settles after each chunk; with
        // n = 0 nothing is pushed.
        std::vector<uint8_t> a(static_cast<size_t>(n), first), b(static_cast<size_t>(n), second);
        for (int done = 0; done < n; done += 1600) {
            int chunk = std::min(1600, n - done);
            fake_.PushAudio(port, a.data() + done, b.data() + done, chunk);
            Settle();
        }
    }

    // One call: caller ID, state, audio, idle.
    void Call(int port, int state, const std::string& caller, int audioBytes, uint8_t first = 0xD5,
              uint8_t second = 0xD5)
    {
        // The caller ID is settled before the state changes, so it has been delivered by the time
        // the call starts; state 0 then ends the call.
        fake_.SetCallerID(port, caller.c_str());
        Settle();
        fake_.SetCallState(port, state);
        Settle();
        PushAudio(port, audioBytes, first, second);
        fake_.SetCallState(port, 0);
        Settle();
    }

    std::vector<std::string> Files(const std::string& suffix)
    {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(calls_)) {
            std::string p = e.path().string();
            // The length check comes first because compare throws when its start position is past
            // the end of a shorter name.
            if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(p);
        }
        // Sorted by full path, because directory_iterator gives no order.
        std::sort(out.begin(), out.end());
        return out;
    }

    struct ReadBack
    {
        int version, format, important, duration, partial, callType;
        std::string callerId, terminalId, system;
    };
    // The header as the recording-file classes read it, and the audio behind it.
    static ReadBack ReadHeader(const std::string& path, std::string* audio = nullptr)
    {
        CQVRecordFileHdr file;
        // A failed load is only a non-fatal EXPECT, so the fields below are read anyway.
        EXPECT_EQ(file.Load(path, ""), 1440) << path;
        const LegacyHeader& h = file.hdr;
        if (audio) {
            std::string bytes = TempTree::ReadAll(path);
            *audio = bytes.size() > LegacyHeader::kSize ? bytes.substr(LegacyHeader::kSize) : "";
        }
        return {h.version,
                h.format,
                h.important,
                h.duration,
                h.partFlag,
                h.callType,
                LegacyHeader::Text(h.callerId),
                LegacyHeader::Text(h.terminalId),
                LegacyHeader::Text(h.sourceName)};
    }

    // Members are destroyed in reverse order, so a manager that was not reset goes before window_,
    // which it was given, and tree_ goes last.
    TempTree tree_;
    FakePlugin fake_;
    TestWindow window_;
    std::unique_ptr<CRecordManager> manager_;
    std::string calls_;
};
