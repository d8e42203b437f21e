/*
 * Shared test pieces for the catalogue: helpers write recordings as a header followed by filler
 * audio, optionally re-saved under a passphrase; Recorder collects status codes and log lines from
 * any thread under one mutex and wakes bounded waiters through one condition variable;
 * CatalogueTest points the application log at a Log folder in a temporary tree, routes each log
 * line into its Recorder, and clears the passphrase settings before and after every case.
 * MakeCache hands back an unstarted catalogue whose file lies under cache/ and whose status
 * reports also go to the Recorder.
 */
#pragma once
// Shared pieces of the catalogue tests: a temporary tree, recordings written as the
// recorder writes them, the python peer of the catalogue file, and a log and status
// recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/LittleEndian.h"
#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "common/ZyRFile.h"
#include "common/tests/support/ToolRun.h"
#include "player/ZyRCache.h"
#include "tests/support/TempTree.h"

namespace cattest {

// The path is built from the source directory macro, so the script is found whatever the working
// directory is.
inline std::string PeerTool()
{
    return std::string(ZYR_SOURCE_DIR) + "/player/tests/tools/zyrcache.py";
}

// A version-4 recording with the given caller ID and start time (sizes differ by audio).
inline void WriteRecording(const std::filesystem::path& path, const std::string& callerId = "5551234",
                           int64_t time = 1700000000, size_t audioBytes = 330)
{
    // Creating the parent first lets a nested path such as calls/held.zyr be written into an empty
    // tree.
    std::filesystem::create_directories(path.parent_path());
    CQVRecordFileHdr h;
    h.hdr.format = 6;
    h.hdr.duration = 12;
    h.hdr.startTime = static_cast<int32_t>(time);
    h.hdr.callType = 3;
    LegacyHeader::SetText(h.hdr.callerId, callerId);
    LegacyHeader::SetText(h.hdr.terminalId, "alice");
    // "w+b" truncates an existing file, so writing the same path again replaces the old recording;
    // a failed ASSERT here returns from this helper only, and the caller goes on.
    FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_TRUE(f);
    ASSERT_EQ(h.Write(f), 1);
    // audioBytes sets how many bytes follow the header, so two recordings can differ in size
    // alone.
    std::vector<uint8_t> audio(audioBytes, 0xD5);
    std::fwrite(audio.data(), 1, audio.size(), f);
    std::fclose(f);
}

// A recording stored under a passphrase.
inline void WriteEncrypted(const std::filesystem::path& path, const std::string& passphrase)
{
    WriteRecording(path, "5550000");
    // Save stores the file under the default passphrase, which is reset right after so later opens
    // in the process do not pick it up.
    ZyRFile::SetDefaultPassphrase(passphrase);
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(path.string()));
    ASSERT_TRUE(zf.Save());
    zf.Close(false);
    ZyRFile::SetDefaultPassphrase("");
}

// Collects status reports and log lines from any thread; waits are bounded.
class Recorder
{
public:
    // Status and Log wake the same condition variable, so every waiter rechecks its own predicate
    // after either kind of report.
    void Status(int code, const std::string& path)
    {
        std::lock_guard<std::mutex> g(lock_);
        codes_.push_back({code, path});
        cv_.notify_all();
    }
    void Log(const std::string& line)
    {
        std::lock_guard<std::mutex> g(lock_);
        log_.push_back(line);
        cv_.notify_all();
    }
    // The predicate is checked before waiting, so a report that came earlier still counts until
    // Clear; an empty path matches that code for any path, and false means the timeout passed.
    bool WaitFor(int code, const std::string& path = {}, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return HasLocked(code, path); });
    }
    bool Has(int code, const std::string& path = {})
    {
        std::lock_guard<std::mutex> g(lock_);
        return HasLocked(code, path);
    }
    bool Logged(const std::string& part)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& l : log_)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    bool WaitLogged(const std::string& part, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return CountLocked(part) > 0; });
    }
    // Log lines holding part.
    int CountLogged(const std::string& part)
    {
        std::lock_guard<std::mutex> g(lock_);
        return CountLocked(part);
    }
    std::vector<std::string> LinesWith(const std::string& part)
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::string> out;
        for (const auto& l : log_)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
    std::vector<int> Codes()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<int> out;
        for (const auto& c : codes_)
            out.push_back(c.first);
        return out;
    }
    // Tests call this between catalogue starts so counts and waits see only the reports of the
    // next start.
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        codes_.clear();
        log_.clear();
    }

private:
    // Both private helpers expect lock_ to be held by the caller.
    int CountLocked(const std::string& part) const
    {
        int n = 0;
        for (const auto& l : log_)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    bool HasLocked(int code, const std::string& path) const
    {
        for (const auto& c : codes_)
            if (c.first == code && (path.empty() || c.second == path))
                return true;
        return false;
    }
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::pair<int, std::string>> codes_;
    std::vector<std::string> log_;
};

class CatalogueTest : public ::testing::Test
{
protected:
    // The Log folder must exist before the log is pointed at it; the trailing slash is appended to
    // the path passed as the log folder.
    void SetUp() override
    {
        std::filesystem::create_directories(tree_.Root() / "Log");
        AppLog().SetFolder((tree_.Root() / "Log").string() + "/");
        AppLog().SetCallback([this](const std::string& line) { events_.Log(line); });
        ZyRFile::SetPassphraseList({});
        ZyRFile::SetDefaultPassphrase({});
    }
    // The callback captures this, so it is removed before the fixture and its Recorder go away.
    void TearDown() override
    {
        AppLog().SetCallback(nullptr);
        ZyRFile::SetPassphraseList({});
        ZyRFile::SetDefaultPassphrase({});
    }
    // The status block pointer is dropped; only code and path are recorded, and the caller must
    // still configure and start the cache.
    std::shared_ptr<ZyRCache> MakeCache()
    {
        auto cache = std::make_shared<ZyRCache>();
        cache->SetCacheFile(Root("cache/ZyRCache.dat"));
        cache->SetStatusSink([this](int code, const std::string& path, const ZyRCache::StatusBlock*) {
            events_.Status(code, path);
        });
        return cache;
    }
    std::string Root(const std::string& rel = {}) const
    {
        return rel.empty() ? tree_.Root().string() : (tree_.Root() / rel).string();
    }
    // False, with the case marked skipped, when python3 is missing; the case must return
    // then (`if (!NeedPython()) return;`): a skip only leaves the function it is written in.
    [[nodiscard]] static bool NeedPython()
    {
        if (tooltest::HaveTool("python3"))
            return true;
        // GTEST_SKIP expands to a return without a value, which a bool function cannot hold, so it
        // runs inside a lambda.
        [] { GTEST_SKIP() << "python3 is not installed"; }();
        return false;
    }

    TempTree tree_;
    Recorder events_;
};

} // namespace cattest
