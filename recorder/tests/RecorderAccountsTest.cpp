// The recorder of accounts that have no XDG_RUNTIME_DIR, each run as a user of its own:
// it starts, a second start leaves it running and "ZyRecorder stop" stops it, for two users
// side by side, whatever their home folder is and whatever another user made in /tmp first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

enum class Home {
    Missing, // a system account's: HOME=/nonexistent, as adduser --system makes it
    Long,    // a home folder whose path leaves no room for a socket below its cache folder
    Unset,   // no HOME and no account entry
};

struct AccountCase
{
    const char* name;
    Home home;
    bool squatted; // another user made /tmp/zyr-<uid> first
};

// Socket paths by inode, from the kernel's table of Unix-domain sockets.
std::map<std::string, std::string> UnixSocketPaths()
{
    std::map<std::string, std::string> paths;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (!path.empty())
            paths[inode] = path;
    }
    return paths;
}

// The path of the socket named `name` that the process has open; empty when there is none.
std::string OpenSocket(pid_t pid, const std::string& name)
{
    const auto paths = UnixSocketPaths();
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (target.rfind("socket:[", 0) != 0)
            continue;
        const auto it = paths.find(target.substr(8, target.size() - 9));
        if (it != paths.end() && fs::path(it->second).filename() == name)
            return it->second;
    }
    return {};
}

class RecorderAccounts : public ::testing::TestWithParam<AccountCase>
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run the recorder as users of its own";
        fs::permissions(tree_.Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(tree_ / "prefix/lib/zyr");
        fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
        // Ids of this test alone, without account entries.
        const uid_t base = 0x7fd00000u + static_cast<uid_t>((getpid() & 0xffff) * 4);
        users_ = {base, base + 1};
        squatter_ = base + 2;
    }

    void TearDown() override
    {
        children_.reset();
        std::error_code ec;
        for (uid_t uid : users_) {
            for (const auto& e : fs::directory_iterator("/tmp", ec)) {
                const std::string name = e.path().filename().string();
                const std::string mine = "zyr-" + std::to_string(uid);
                if (name == mine || name.rfind(mine + "-", 0) == 0)
                    fs::remove_all(e.path(), ec);
            }
        }
        // Where an account without a home used to share one folder.
        struct stat st
        {
        };
        if (lstat("/tmp/.cache", &st) == 0 && (st.st_uid == users_.front() || st.st_uid == users_.back()))
            fs::remove_all("/tmp/.cache", ec);
    }

    // The user's own folders for what the recorder saves; the runtime folder is its own choice.
    std::vector<std::string> Environment(uid_t uid)
    {
        const fs::path own = tree_ / ("user-" + std::to_string(uid));
        fs::create_directories(own / "config");
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "ZYR_PREFIX=" + (tree_ / "prefix").string(),
            "ZYR_COMMON_APPDATA=" + (own / "common").string(),
            "XDG_CONFIG_HOME=" + (own / "config").string(),
            "XDG_DATA_HOME=" + (own / "data").string(),
            "XDG_DOCUMENTS_DIR=" + (own / "Documents").string(),
            "QT_QPA_PLATFORM=offscreen",
            "ZYR_ALSA_PCM=null",
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (own / "no-system-bus").string(),
        };
        switch (GetParam().home) {
        case Home::Missing:
            env.push_back("HOME=/nonexistent");
            break;
        case Home::Long: {
            fs::path home = tree_ / ("user-" + std::to_string(uid));
            home /= std::string(89 - home.string().size(), 'h'); // 90 bytes
            fs::create_directories(home);
            env.push_back("HOME=" + home.string());
            break;
        }
        case Home::Unset:
            break;
        }
        Give(own, uid);
        return env;
    }

    static void Give(const fs::path& folder, uid_t uid)
    {
        std::error_code ec;
        if (chown(folder.c_str(), uid, uid) != 0)
            ADD_FAILURE() << "chown " << folder;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec))
            if (lchown(e.path().c_str(), uid, uid) != 0)
                ADD_FAILURE() << "chown " << e.path();
    }

    platform::Process Recorder(uid_t uid, const std::vector<std::string>& env,
                               const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {"--reuid=" + std::to_string(uid),
                                            "--regid=" + std::to_string(uid), "--clear-groups", "env", "-i"};
        command.insert(command.end(), env.begin(), env.end());
        command.push_back(ZYR_RECORDER_EXE);
        command.insert(command.end(), args.begin(), args.end());
        platform::Process p = platform::Process::Spawn("/usr/bin/setpriv", command);
        children_->Add(p.Pid());
        return p;
    }

    TempTree tree_;
    std::vector<uid_t> users_;
    uid_t squatter_ = 0;
    std::unique_ptr<ChildReaper> children_ = std::make_unique<ChildReaper>();
};

// Names the case in a failure's message.
void PrintTo(const AccountCase& c, std::ostream* out)
{
    *out << c.name;
}

} // namespace

TEST_P(RecorderAccounts, EachUserStartsAndStopsItsOwnRecorder)
{
    std::vector<std::string> squatted;
    if (GetParam().squatted)
        for (uid_t uid : users_) {
            squatted.push_back("/tmp/zyr-" + std::to_string(uid));
            ASSERT_EQ(mkdir(squatted.back().c_str(), 0777), 0) << squatted.back();
            ASSERT_EQ(chown(squatted.back().c_str(), squatter_, squatter_), 0);
            ASSERT_EQ(chmod(squatted.back().c_str(), 0777), 0);
        }
    std::vector<std::vector<std::string>> env;
    std::vector<platform::Process> recorders;
    for (uid_t uid : users_) {
        env.push_back(Environment(uid));
        recorders.push_back(Recorder(uid, env.back(), {}));
        std::string socket;
        ASSERT_TRUE(WaitUntil([&] {
            return !(socket = OpenSocket(recorders.back().Pid(), "ZyRecorder.sock")).empty();
        })) << "uid "
            << uid << ": the recorder does not listen for a second start (exit "
            << recorders.back().Wait(0).value_or(-1) << ")";
        struct stat st
        {
        };
        ASSERT_EQ(lstat(fs::path(socket).parent_path().c_str(), &st), 0) << socket;
        EXPECT_EQ(st.st_uid, uid) << socket;
        EXPECT_EQ(st.st_mode & 077, 0u) << socket;
    }
    // The squatter took nothing, and when it has gone the next starts still find the recorders.
    for (const std::string& folder : squatted) {
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
        fs::remove(folder);
    }
    for (size_t i = 0; i < users_.size(); ++i) {
        EXPECT_EQ(Recorder(users_[i], env[i], {}).Wait(15000), 0) << "uid " << users_[i] << ": second start";
        EXPECT_FALSE(recorders[i].Wait(0).has_value()) << "uid " << users_[i];
    }
    for (size_t i = users_.size(); i-- > 0;) {
        EXPECT_EQ(Recorder(users_[i], env[i], {"stop"}).Wait(15000), 0) << "uid " << users_[i] << ": stop";
        EXPECT_EQ(recorders[i].Wait(5000), 0) << "uid " << users_[i];
    }
}

INSTANTIATE_TEST_SUITE_P(WithoutRuntimeFolder, RecorderAccounts,
                         ::testing::Values(AccountCase{"HomeThatDoesNotExist", Home::Missing, false},
                                           AccountCase{"HomeTooLongForASocket", Home::Long, false},
                                           AccountCase{"NoHomeAndNoAccountEntry", Home::Unset, false},
                                           AccountCase{"SquattedTmpFolder", Home::Unset, true}),
                         [](const auto& info) { return std::string(info.param.name); });
