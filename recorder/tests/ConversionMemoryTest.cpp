// The memory of recordings that did not convert: kept across instances (starts) in its file,
// a changed recording no longer counts as failed, and a damaged memory file costs nothing
// but the entries it lost.
#include "recorder/ConversionMemory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/UniqueFd.h"
#include "tests/support/BytesRead.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

// The recording opened as the pass opens it.
platform::UniqueFd Open(const fs::path& p)
{
    return platform::UniqueFd(open(p.c_str(), O_RDONLY | O_CLOEXEC));
}

// Runs `check` in a child process and gives its exit code, or -1 when it has not ended within
// thirty seconds (it is then killed): a memory file that hangs the pass never lets it end.
int InAChild(const std::function<int()>& check)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(check());
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// A memory file that holds the recording as it stands, written by another instance.
std::string MemoryOf(const TempTree& t, const fs::path& rec)
{
    const std::string file = (t / "made-elsewhere").string();
    ConversionMemory(file).NoteFailed(Open(rec).get(), rec.string());
    const std::string text = TempTree::ReadAll(file);
    fs::remove(file);
    return text;
}

} // namespace

TEST(ConversionMemory, AFailureIsRememberedAcrossStartsUntilTheRecordingChanges)
{
    TempTree t;
    const std::string memory = (t / "state/not-converted").string();
    fs::create_directories(t / "state");
    const fs::path names[] = {t / "calls/a.zyr", t / "calls/with spaces  and\ttab.zyr", t / "calls/b.zyr"};
    for (const fs::path& p : names)
        TempTree::WriteAll(p, "broken");
    {
        ConversionMemory first(memory);
        for (const fs::path& p : names)
            first.NoteFailed(Open(p).get(), p.string());
    }
    ConversionMemory second(memory); // the next start
    for (const fs::path& p : names)
        EXPECT_TRUE(second.FailedBefore(Open(p).get(), p.string())) << p;
    TempTree::WriteAll(names[0], "broken, and then repaired");
    EXPECT_FALSE(second.FailedBefore(Open(names[0]).get(), names[0].string())) << "changed: tried again";
    second.Forget(names[2].string());
    ConversionMemory third(memory);
    EXPECT_FALSE(third.FailedBefore(Open(names[2]).get(), names[2].string())) << "converted since";
    EXPECT_TRUE(third.FailedBefore(Open(names[1]).get(), names[1].string()));
}

TEST(ConversionMemory, ADamagedMemoryFileIsReadForWhatItHolds)
{
    TempTree t;
    const fs::path rec = t / "calls/a.zyr";
    TempTree::WriteAll(rec, "broken");
    const std::string memory = (t / "not-converted").string();
    {
        ConversionMemory m(memory);
        m.NoteFailed(Open(rec).get(), rec.string());
    }
    const std::string good = TempTree::ReadAll(memory);
    const std::string lines[] = {"",
                                 "garbage",
                                 "1 2 3",
                                 "-1 -1 -1 -1 ",
                                 "99999999999999999999999 1 2 3 /x",
                                 std::string(5000, 'z'),
                                 "1 2 3 4",
                                 std::string("\0\0\0", 3)};
    std::string damaged;
    for (const std::string& line : lines)
        damaged += line + "\n";
    TempTree::WriteAll(memory, damaged + good + good.substr(0, good.size() / 2));
    ConversionMemory m(memory);
    EXPECT_TRUE(m.FailedBefore(Open(rec).get(), rec.string()));
    EXPECT_FALSE(m.FailedBefore(Open(rec).get(), "/x"));
}

// What lies in the memory's place may have been put there by someone else (the file beside the
// recordings, in a folder others may write): a pipe or a link is neither waited on nor followed,
// and the pass goes on as without a memory; the failure noted then is kept in a file of its own,
// and the link's target is left as it was.
TEST(ConversionMemory, APipeOrALinkInItsPlaceIsNoMemory_NorWaitedOnOrFollowed)
{
    TempTree t;
    const fs::path rec = t / "calls/a.zyr";
    TempTree::WriteAll(rec, "broken");
    const std::string held = MemoryOf(t, rec);
    ASSERT_FALSE(held.empty());
    const fs::path memory = t / "calls/.ZyRecorder-not-converted";
    const fs::path target = t / "elsewhere/file";
    const std::pair<const char*, std::function<void()>> planted[] = {
        {"a pipe", [&] { ASSERT_EQ(mkfifo(memory.c_str(), 0666), 0); }},
        {"a link to a file that holds the recording",
         [&] {
             TempTree::WriteAll(target, held);
             fs::create_symlink(target, memory);
         }},
    };
    for (const auto& [what, plant] : planted) {
        SCOPED_TRACE(what);
        fs::remove(memory);
        plant();
        const int code = InAChild([&] {
            ConversionMemory m(memory.string());
            if (m.FailedBefore(Open(rec).get(), rec.string()))
                return 1;
            m.NoteFailed(Open(rec).get(), rec.string());
            return ConversionMemory(memory.string()).FailedBefore(Open(rec).get(), rec.string()) ? 0 : 2;
        });
        EXPECT_EQ(code, 0) << (code == -1  ? "the pass hangs on it"
                               : code == 1 ? "taken for the memory"
                                           : "the failure noted is not kept");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(memory))) << "the memory's own file in its place";
    }
    EXPECT_EQ(TempTree::ReadAll(target), held) << "the link's target is left as it was";
}

// A memory file far larger than any memory (a file of the user's grown without end, or a sparse
// one) is read no further than a memory goes, and what it holds there still counts.
TEST(ConversionMemory, AHugeFileIsReadOnlyAsFarAsAMemoryGoes)
{
    TempTree t;
    const fs::path rec = t / "calls/a.zyr";
    TempTree::WriteAll(rec, "broken");
    const fs::path memory = t / "not-converted";
    TempTree::WriteAll(memory, MemoryOf(t, rec));
    constexpr long long kHuge = 256LL << 20; // a line without end, of holes that cost no disk
    ASSERT_EQ(truncate(memory.c_str(), kHuge), 0);
    const long long before = BytesRead();
    ASSERT_GE(before, 0) << "/proc/self/io tells no reads";
    ConversionMemory m(memory.string());
    EXPECT_TRUE(m.FailedBefore(Open(rec).get(), rec.string()));
    EXPECT_LT(BytesRead() - before, 16LL << 20) << "read no further than a memory goes";
}

// In a folder that others may write, another account's file in the memory's place (one that
// names this user's recordings as they stand, so that they would never be converted) is not
// this user's memory, nor replaced by it: a failure noted is then kept for the run.
TEST(ConversionMemory, AnotherAccountsFileInItsPlaceIsNeitherBelievedNorReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the memory file to another account (uid 65534)";
    TempTree t;
    const fs::path rec = t / "calls/a.zyr", other = t / "calls/b.zyr";
    TempTree::WriteAll(rec, "converts");
    TempTree::WriteAll(other, "broken");
    const fs::path memory = t / "calls/.ZyRecorder-not-converted";
    const std::string theirs = MemoryOf(t, rec);
    TempTree::WriteAll(memory, theirs);
    ASSERT_EQ(chmod((t / "calls").c_str(), 0777), 0);
    ASSERT_EQ(chown(memory.c_str(), otheruser::kId, otheruser::kId), 0);
    ConversionMemory m(memory.string());
    EXPECT_FALSE(m.FailedBefore(Open(rec).get(), rec.string())) << "its entries are not this user's";
    m.NoteFailed(Open(other).get(), other.string());
    EXPECT_TRUE(m.FailedBefore(Open(other).get(), other.string())) << "kept for the run";
    struct stat st = {};
    ASSERT_EQ(lstat(memory.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, otheruser::kId) << "their file is not replaced";
    EXPECT_EQ(TempTree::ReadAll(memory), theirs);
}
