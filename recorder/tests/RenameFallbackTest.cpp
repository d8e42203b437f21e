// Kept recordings on file systems that refuse renameat2's no-replace flag (NFS, some FUSE
// mounts): this program puts its own renameat2 and link in front of the C library's, and
// the switches below make them refuse as those file systems do.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "recorder/RecordingFile.h"
#include "recorder/tests/EngineFixture.h"

namespace {

std::atomic<bool> gRefuseNoReplace{false};
std::atomic<bool> gRefuseLink{false};
std::atomic<int> gRefusals{0};

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Refusals on for the life of the object.
struct Refuse
{
    explicit Refuse(bool link)
    {
        gRefusals = 0;
        gRefuseNoReplace = true;
        gRefuseLink = link;
    }
    ~Refuse()
    {
        gRefuseNoReplace = false;
        gRefuseLink = false;
    }
};

} // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags)
{
    if (gRefuseNoReplace && (flags & RENAME_NOREPLACE)) {
        ++gRefusals;
        errno = EINVAL;
        return -1;
    }
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static Fn next = Next<Fn>("renameat2");
    return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int link(const char* from, const char* to) noexcept
{
    if (gRefuseLink) {
        errno = EPERM;
        return -1;
    }
    using Fn = int (*)(const char*, const char*);
    static Fn next = Next<Fn>("link");
    return next(from, to);
}

TEST(RenameNoReplace, WithoutTheFlag_MovesButNeverReplaces)
{
    for (bool linkRefused : {false, true}) {
        SCOPED_TRACE(linkRefused ? "no hard links either" : "hard links");
        TempTree tree;
        Refuse refuse(linkRefused);
        const std::string from = (tree / "a.zyr.tmp").string(), to = (tree / "a.zyr").string();
        TempTree::WriteAll(from, "call");
        EXPECT_EQ(RenameNoReplace(from, to), 0);
        EXPECT_GT(gRefusals.load(), 0);
        EXPECT_FALSE(std::filesystem::exists(from));
        EXPECT_EQ(TempTree::ReadAll(to), "call");

        const std::string second = (tree / "b.zyr.tmp").string();
        TempTree::WriteAll(second, "other call");
        EXPECT_EQ(RenameNoReplace(second, to), EEXIST);
        EXPECT_EQ(TempTree::ReadAll(to), "call");
        EXPECT_EQ(TempTree::ReadAll(second), "other call");

        EXPECT_EQ(RenameNoReplace((tree / "missing").string(), (tree / "c.zyr").string()), ENOENT);
        EXPECT_FALSE(std::filesystem::exists(tree / "c.zyr"));
    }
}

// The whole road: the call is kept under its final name beside an earlier recording of
// the same name, which stays as it was.
TEST_F(EngineTest, RecordingsFolderWithoutNoReplaceRenames_KeepsTheCall)
{
    Refuse refuse(false);
    StartEngine();
    Call(1, 3, "5551234", 8000);
    ASSERT_TRUE(window_.WaitSaved(1));
    const std::string first = window_.Saved().front();
    EXPECT_EQ(first.substr(first.size() - 4), ".zyr");
    EXPECT_TRUE(Files(".tmp").empty());
    EXPECT_GT(gRefusals.load(), 0);
    const std::vector<int> states = window_.States();
    EXPECT_EQ(std::count(states.begin(), states.end(), -100), 0);
    EXPECT_EQ(manager_->GetStatusText(), "");
}
