// Transfers killed at random moments: whatever the moment, a later pass leaves every
// recording exactly once, byte for byte, in the recordings folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "platform/Process.h"
#include "recorder/Settings.h"
#include "recorder/TransferFiles.h"
#include "recorder/tests/TransferSupport.h"
#include "tests/support/ChildReaper.h"

using namespace transfertest;
namespace fs = std::filesystem;

namespace {

CSettings& S()
{
    return *Singleton<CSettings>::Instance();
}

void UseFolders(const fs::path& root)
{
    S().SetPath((root / "calls").string() + "/");
    S().SetLocalBuffer((root / "buffer").string() + "/");
    S().Set(Setting::SaveAsWav, 0);
}

std::map<std::string, std::string> FillBuffer(const fs::path& root, std::mt19937& random)
{
    std::map<std::string, std::string> made;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "call-" + std::to_string(i) + ".zyr";
        made[name] =
            Recording(6, 50000 + random() % 250000, 0, "", 1700000000 + i, 0, static_cast<uint8_t>(i));
        TempTree::WriteAll(root / "buffer" / name, made[name]);
    }
    TempTree::WriteAll(root / "buffer/orphan.zyr.tmp", Recording(6, 120000, 0, "left by a crash"));
    return made;
}

platform::Process SpawnWorker(const fs::path& root)
{
    return platform::Process::Spawn(
        "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=TransferCrash.DISABLED_Worker"},
        {"ZYR_TRANSFER_TRIAL=" + root.string()});
}

bool WaitForFile(const fs::path& file, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Recordings (or temporary copies) the pass has put into the recordings folder so far.
size_t Moved(const fs::path& calls)
{
    size_t n = 0;
    std::error_code ignored;
    for (fs::directory_iterator e(calls, ignored), end; e != end; e.increment(ignored))
        n += e->path().filename() != "call-3.zyr";
    return n;
}

// How long one whole pass takes in this build on this machine: about 40 ms in a plain build,
// many times that under a sanitizer.
std::chrono::microseconds TimedPass(std::mt19937& random)
{
    TempTree tree;
    fs::create_directories(tree / "calls");
    FillBuffer(tree.Root(), random);
    platform::Process worker = SpawnWorker(tree.Root());
    ChildReaper reaper;
    reaper.Add(worker.Pid());
    if (!WaitForFile(tree / "started", std::chrono::seconds(60)))
        return std::chrono::microseconds(0);
    const auto start = std::chrono::steady_clock::now();
    if (!WaitForFile(tree / "finished", std::chrono::seconds(60)))
        return std::chrono::microseconds(0);
    const auto taken = std::chrono::steady_clock::now() - start;
    worker.Wait(60000);
    return std::chrono::duration_cast<std::chrono::microseconds>(taken);
}

// The shortest of three, so that a moment of load on a shared machine does not stretch it.
std::chrono::microseconds MeasuredPass(std::mt19937& random)
{
    auto shortest = TimedPass(random);
    for (int i = 0; i < 2; ++i)
        shortest = std::min(shortest, TimedPass(random));
    return shortest;
}

} // namespace

// The process that is killed: one pass over the folders named by the environment. Disabled, so
// that CTest does not run it as a case of its own (it would skip both without root and as root).
TEST(TransferCrash, DISABLED_Worker)
{
    const char* root = getenv("ZYR_TRANSFER_TRIAL");
    if (!root)
        GTEST_SKIP() << "started by the crash trials only";
    UseFolders(root);
    auto client = std::make_shared<Client>();
    CTransferFiles transfer;
    transfer.SetClient(client);
    // The killer's clock starts here, not at the spawn: on a busy machine starting a process
    // may take longer than the whole pass.
    TempTree::WriteAll(fs::path(root) / "started", "");
    RunPass(transfer);
    TempTree::WriteAll(fs::path(root) / "finished", "");
}

TEST(TransferCrash, KilledAtRandomMomentsLosesNothing)
{
    std::mt19937 random(20261214);
    const auto pass = MeasuredPass(random);
    ASSERT_GT(pass.count(), 0) << "a pass that is not killed ends";
    std::printf("an unkilled pass took %lld ms\n", static_cast<long long>(pass.count() / 1000));
    // Each kill waits for a random number of moves (none: right at the start), then for a random
    // part of a few moves' time, so that it falls at any moment of the pass, copies included,
    // however fast this build and machine run the pass.
    const auto window = static_cast<uint32_t>(std::max<int64_t>(pass.count() / 6, 1000));
    int killedInPass = 0;
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempTree tree;
        fs::create_directories(tree / "calls");
        const auto made = FillBuffer(tree.Root(), random);
        TempTree::WriteAll(tree / "calls/call-3.zyr", "someone else's file of the same name");
        platform::Process worker = SpawnWorker(tree.Root());
        ASSERT_TRUE(worker.Valid());
        ChildReaper reaper;
        reaper.Add(worker.Pid());
        const size_t moves = random() % made.size();
        const auto delay = std::chrono::microseconds(random() % window);
        WaitForFile(tree / "started", std::chrono::seconds(10));
        for (int i = 0; i < 60000 && Moved(tree / "calls") < moves && !fs::exists(tree / "finished"); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::this_thread::sleep_for(delay);
        worker.Signal(SIGKILL);
        worker.Wait(10000);
        // Killed within the pass: some recordings (or a temporary copy) moved, not all (the
        // pass takes them in the listing's order).
        const bool someLeft = std::any_of(
            made.begin(), made.end(), [&](const auto& m) { return fs::exists(tree / "buffer" / m.first); });
        killedInPass += Moved(tree / "calls") > 0 && someLeft;

        fs::remove(tree / "started");
        UseFolders(tree.Root());
        auto client = std::make_shared<Client>();
        CTransferFiles transfer;
        transfer.SetClient(client);
        ASSERT_TRUE(RunPass(transfer));
        std::map<std::string, int> copies;
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(tree / "calls")) {
            const std::string content = TempTree::ReadAll(e.path());
            const std::string name = e.path().filename().string();
            EXPECT_NE(name[0], '.') << "temporary copy left: " << name;
            ++files;
            for (const auto& [original, bytes] : made)
                copies[original] += content == bytes;
        }
        for (const auto& [original, bytes] : made)
            EXPECT_EQ(copies[original], 1) << original;
        EXPECT_EQ(TempTree::ReadAll(tree / "calls/call-3.zyr"), "someone else's file of the same name");
        EXPECT_TRUE(fs::exists(tree / "calls/orphan.zyr"));
        EXPECT_EQ(files, made.size() + 2); // the other file and the recovered orphan, once
        EXPECT_TRUE(fs::is_empty(tree / "buffer"));
        UseFolders(tree.Root() / "gone");
    }
    // Enough kills must land inside a pass, or the trials show nothing.
    EXPECT_GE(killedInPass, 25);
    std::printf("transfer crash trials: %d of 50 killed during the pass\n", killedInPass);
}
