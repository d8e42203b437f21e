// The real recorder, run headless as an account that may not write where it would: a user
// not yet in the group that shares the machine-wide tree (no log can be written there), and a
// system account without a configuration (its default recordings folder lies in a home that
// does not exist). Each starts and says which folder and why: in its log and its state, or,
// where the log cannot be written, on its standard error.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

class RecorderFolderAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run the recorder as an account of its own";
        fs::permissions(tree_.Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(tree_ / "prefix/lib/zyr");
        fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
        uid_ = 0x7fd20000u + static_cast<uid_t>((getpid() & 0xffff) * 2);
        fs::create_directories(own_ / "config");
        Give(own_);
    }
    void TearDown() override
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/tmp", ec))
            if (e.path().filename().string().rfind("zyr-" + std::to_string(uid_), 0) == 0)
                fs::remove_all(e.path(), ec);
    }
    void Give(const fs::path& folder)
    {
        std::error_code ec;
        ASSERT_EQ(chown(folder.c_str(), uid_, uid_), 0);
        for (const auto& e : fs::recursive_directory_iterator(folder, ec))
            ASSERT_EQ(lchown(e.path().c_str(), uid_, uid_), 0);
    }
    // The recorder as the account, its standard error into own/stderr; ends at a quit signal.
    void RunUntil(const std::vector<std::string>& env, const std::function<bool()>& said)
    {
        std::vector<std::string> command = {"--reuid=" + std::to_string(uid_),
                                            "--regid=" + std::to_string(uid_), "--clear-groups", "env", "-i"};
        command.insert(command.end(), env.begin(), env.end());
        for (const char* arg : {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", ZYR_RECORDER_EXE})
            command.push_back(arg);
        command.push_back((own_ / "stderr").string());
        platform::Process recorder = platform::Process::Spawn("/usr/bin/setpriv", command);
        ASSERT_TRUE(recorder.Valid());
        children_.Add(recorder.Pid());
        EXPECT_TRUE(WaitUntil(said, std::chrono::seconds(30))) << "stderr:\n"
                                                               << TempTree::ReadAll(own_ / "stderr");
        EXPECT_FALSE(recorder.Wait(0).has_value()) << "the recorder runs on";
        recorder.Signal(SIGTERM);
        EXPECT_TRUE(recorder.Wait(30000).has_value());
    }
    std::vector<std::string> Environment(const fs::path& common, const std::string& home)
    {
        return {"PATH=/usr/bin:/bin",
                "ZYR_PREFIX=" + (tree_ / "prefix").string(),
                "ZYR_COMMON_APPDATA=" + common.string(),
                "XDG_CONFIG_HOME=" + (own_ / "config").string(),
                "HOME=" + home,
                "QT_QPA_PLATFORM=offscreen",
                "ZYR_ALSA_PCM=null",
                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (own_ / "no-system-bus").string()};
    }

    TempTree tree_;
    uid_t uid_ = 0;
    fs::path own_ = tree_ / "own";
    ChildReaper children_;
};

} // namespace

// The machine-wide tree is a group's (2770), and the account is no member: nothing can be
// logged there, so the recorder says on its standard error which folder, why, and what to do.
TEST_F(RecorderFolderAccess, AUserNotInTheSharingGroup_IsToldWhichFolderAndWhy)
{
    const fs::path common = tree_ / "common";
    fs::create_directories(common / "Quorvane/Zy Recorder/Log");
    // Not the machine's own group of recording users: the install cases beside this one make
    // and remove it as they run.
    const gid_t group = 65534;
    const struct group* entry = getgrgid(group);
    const std::string name = entry ? entry->gr_name : std::to_string(group);
    for (const fs::path& p :
         {common / "Quorvane", common / "Quorvane/Zy Recorder", common / "Quorvane/Zy Recorder/Log"}) {
        ASSERT_EQ(chown(p.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(p.c_str(), 02770), 0);
    }
    fs::create_directories(own_ / "Documents/My Calls");
    Give(own_);
    std::vector<std::string> env = Environment(common, own_.string());
    env.push_back("XDG_DOCUMENTS_DIR=" + (own_ / "Documents").string());
    const std::string expected = "ZyRecorder: Cannot write the shared folder '" +
                                 (common / "Quorvane/Zy Recorder/Log/").string() +
                                 "': Permission denied (in '" + (common / "Quorvane").string() +
                                 "'); the account is not a member of the group '" + name + "' that shares it";
    RunUntil(env, [&] { return TempTree::ReadAll(own_ / "stderr").find(expected) != std::string::npos; });
    EXPECT_EQ(TempTree::ReadAll(own_ / "stderr").find("Cannot record into"), std::string::npos)
        << "its own recordings folder is writable";
}

// A system account (home /nonexistent) without a configuration: the calls would go into
// <home>/Documents/My Calls, which cannot be made. The log says so with the path and the
// reason, and so does the recorder's state (which the log shows where there is no tray).
TEST_F(RecorderFolderAccess, ASystemAccountWithoutAConfiguration_IsToldItsCallsFolderCannotBeMade)
{
    const fs::path common = tree_ / "common";
    fs::create_directories(common);
    Give(common);
    const fs::path log = common / "Quorvane/Zy Recorder/Log/ZyrRecorder-log.txt";
    const std::string problem = "Cannot record into the folder '/nonexistent/Documents/My Calls/': "
                                "Permission denied (in '/'). Calls are not recorded.";
    RunUntil(Environment(common, "/nonexistent"), [&] {
        const std::string text = TempTree::ReadAll(log);
        const size_t state = text.find("CMainFrame::OnSetState STATUS_GENERALERROR");
        return text.find("CRecordManager - *** ERROR *** " + problem) != std::string::npos &&
               state != std::string::npos && text.find(problem, state) != std::string::npos;
    });
    EXPECT_TRUE(TempTree::ReadAll(own_ / "stderr").empty())
        << "the log can be written: nothing goes elsewhere";
}
