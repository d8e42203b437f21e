// The installed tree on a machine shared by several users: `cmake --install` as root into a
// temporary prefix (the machine-wide folder in a temporary tree too), then test users that
// this test makes, two in the group zyr and one outside it, run the programs through
// setpriv. Live capture runs in a network namespace the test makes, on its loopback.
// Needs root (users, group, namespace, capabilities); skips and says so otherwise. The users,
// the namespace and (when it made it) the group are removed at the end.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/GroupTurn.h"
#include "tests/support/ShellOutput.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct User
{
    std::string name;
    bool member;
};

class InstalledTree : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0) {
            skip_ = "needs root: it makes the group zyr, test users and a network namespace";
            return;
        }
        for (const char* tool : {"useradd", "userdel", "usermod", "setpriv", "ip", "getcap"})
            if (Shell(std::string("command -v ") + tool).code != 0) {
                skip_ = std::string(tool) + " is not available";
                return;
            }
        // The group zyr is the machine's: installs in tests (of any checkout) take turns, and
        // the one that made the group removes it again.
        if (!turn_.Take()) {
            failure_ = std::string("no turn on the machine's group: ") + std::strerror(errno);
            return;
        }
        std::string tmpl = "/tmp/zyr-install-XXXXXX";
        root_ = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
        ::chmod(root_.c_str(), 0755);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        madeGroup_ = Shell("getent group zyr").code != 0;
        const ShellOutput install =
            Shell("ZYR_COMMON_APPDATA=" + Quoted(Common().string()) +
                  " ZYR_UDEV_RULES_DIR=" + Quoted((root_ / "udev").string()) + " " + Quoted(CMAKE_COMMAND) +
                  " --install " + Quoted(ZYR_BINARY_DIR) + " --prefix " + Quoted(Prefix().string()));
        installLog_ = install.text;
        if (install.code != 0) {
            failure_ = "cmake --install failed:\n" + install.text;
            return;
        }
        const std::string tag = std::to_string(::getpid() % 100000);
        users_ = {{"zyrt" + tag + "a", true}, {"zyrt" + tag + "b", true}, {"zyrt" + tag + "o", false}};
        for (const User& u : users_) {
            const fs::path home = root_ / "home" / u.name;
            const ShellOutput made =
                Shell("useradd -M -N -s /usr/sbin/nologin -d " + home.string() + " " + u.name);
            if (made.code != 0) {
                failure_ = "cannot make the test user " + u.name + ": " + made.text;
                return;
            }
            // Made, so removed at the end whatever fails next.
            made_.push_back(u.name);
            const ShellOutput joined = u.member ? Shell("usermod -aG zyr " + u.name) : ShellOutput{0, ""};
            if (joined.code != 0) {
                failure_ = "cannot put the test user " + u.name + " in the group zyr: " + joined.text;
                return;
            }
            for (const fs::path& own : {home, root_ / "run" / u.name}) {
                fs::create_directories(own);
                Shell("chown " + u.name + " " + own.string() + " && chmod 0700 " + own.string());
            }
        }
        namespace_ = "zyrt" + tag;
        // An Ethernet adapter (a veth) that the probes send out of: 10.77.0.1, which it reaches
        // there, has a fixed neighbour entry, so nothing has to answer.
        const std::string in = "ip netns exec " + namespace_ + " ";
        if (Shell("ip netns add " + namespace_ + " && " + in + "ip link set lo up && " + in +
                  "ip link add zyrp0 type veth peer name zyrp1 && " + in + "ip link set zyrp0 up && " + in +
                  "ip addr add 10.77.0.2/24 dev zyrp1 && " + in + "ip link set zyrp1 up && " + in +
                  "ip neigh add 10.77.0.1 lladdr 02:00:00:00:77:01 dev zyrp1")
                .code != 0)
            namespace_.clear();
        // The probes run as the test users, who need not reach the build tree.
        for (const char* probe : {ZYR_LIVE_PROBE, ZYR_EDITOR_PROBE})
            fs::copy_file(probe, root_ / fs::path(probe).filename(), fs::copy_options::overwrite_existing);
    }

    static void TearDownTestSuite()
    {
        // A user left behind is the machine's for good: say so where the run's log shows it.
        for (const std::string& name : made_)
            if (const ShellOutput removed = Shell("userdel " + name); removed.code != 0)
                std::fprintf(stderr, "the test user %s was not removed: %s\n", name.c_str(),
                             removed.text.c_str());
        made_.clear();
        if (madeGroup_)
            Shell("groupdel zyr");
        if (!namespace_.empty())
            Shell("ip netns del " + namespace_);
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
        turn_.Give();
    }

    void SetUp() override
    {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        ASSERT_TRUE(failure_.empty()) << failure_;
    }

    static fs::path Prefix() { return root_ / "prefix"; }
    static fs::path Common() { return root_ / "common"; }
    static fs::path Probe(const char* built) { return root_ / fs::path(built).filename(); }

    // The command line that runs `command` as the user, with a clean environment of its own
    // plus `env` (NAME=value words).
    static std::string AsUser(const User& u, const std::string& env, const std::string& command,
                              bool inNamespace = false)
    {
        const fs::path home = root_ / "home" / u.name;
        return (inNamespace ? "ip netns exec " + namespace_ + " " : std::string()) +
               "setpriv --reuid=" + u.name + " --regid=$(id -g " + u.name +
               ") --init-groups env -i PATH=/usr/bin:/bin HOME=" + home.string() +
               " XDG_RUNTIME_DIR=" + (root_ / "run" / u.name).string() +
               " ZYR_COMMON_APPDATA=" + Common().string() + " " + env + " " + command;
    }

    static std::vector<std::string> AsUserArgs(const User& u, const std::vector<std::string>& env,
                                               const std::vector<std::string>& command)
    {
        const std::string gid = Shell("id -g " + u.name).text;
        std::vector<std::string> args = {"--reuid=" + u.name,
                                         "--regid=" + gid.substr(0, gid.find('\n')),
                                         "--init-groups",
                                         "env",
                                         "-i",
                                         "PATH=/usr/bin:/bin",
                                         "HOME=" + (root_ / "home" / u.name).string(),
                                         "XDG_RUNTIME_DIR=" + (root_ / "run" / u.name).string(),
                                         "ZYR_COMMON_APPDATA=" + Common().string()};
        args.insert(args.end(), env.begin(), env.end());
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    // Every log of the machine-wide tree, one after the other.
    static std::string Logs()
    {
        std::string text;
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(Common() / "Quorvane", ec))
            if (e.is_regular_file() && e.path().parent_path().filename() == "Log")
                text += ReadAll(e.path());
        return text;
    }

    static bool WaitForLog(const std::string& marker, size_t count)
    {
        for (int i = 0; i < 400; ++i) {
            if (Count(Logs(), marker) >= count)
                return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    static inline std::string skip_, failure_, installLog_, namespace_;
    static inline fs::path root_;
    static inline bool madeGroup_ = false;
    static inline GroupTurn turn_;
    static inline std::vector<User> users_;
    static inline std::vector<std::string> made_;
};

bool LinksQt(const fs::path& file)
{
    return Shell("ldd " + Quoted(file.string()) + " | grep -q libQt6").code == 0;
}

TEST_F(InstalledTree, NoProgramThatLinksQtHoldsCapabilitiesAndOnlyTheHelperDoes)
{
    size_t qtPrograms = 0;
    for (const char* folder : {"bin", "lib/zyr"}) {
        for (auto& e : fs::directory_iterator(Prefix() / folder)) {
            if (!e.is_regular_file())
                continue;
            const std::string caps = Shell("getcap " + Quoted(e.path().string())).text;
            if (e.path().filename() == "zyr-capture")
                continue;
            qtPrograms += LinksQt(e.path()) ? 1 : 0;
            EXPECT_EQ(caps, "") << e.path();
        }
    }
    EXPECT_GE(qtPrograms, 4u) << installLog_;
    const fs::path helper = Prefix() / "lib/zyr/zyr-capture";
    EXPECT_FALSE(LinksQt(helper));
    EXPECT_NE(Shell("getcap " + helper.string()).text.find("cap_net_admin,cap_net_raw=ep"), std::string::npos)
        << installLog_;
    struct stat st
    {
    };
    ASSERT_EQ(::stat(helper.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_uid, 0u);
    const group* zyr = ::getgrnam("zyr");
    ASSERT_NE(zyr, nullptr);
    EXPECT_EQ(st.st_gid, zyr->gr_gid);
    const fs::path key = Common() / "Quorvane/Configuration/cloud.key";
    ASSERT_EQ(::stat(key.c_str(), &st), 0) << installLog_;
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, zyr->gr_gid);
}

TEST_F(InstalledTree, AMemberCapturesWithoutRoot)
{
    if (namespace_.empty())
        GTEST_SKIP() << "no network namespace could be made";
    const ShellOutput probe =
        Shell(AsUser(users_[0], "ZYR_PREFIX=" + Prefix().string(),
                     Probe(ZYR_LIVE_PROBE).string() + " zyrp1 10.77.0.1 40123 50", true));
    EXPECT_EQ(probe.code, 0) << probe.text;
    EXPECT_NE(probe.text.find("50 of 50 datagrams captured"), std::string::npos) << probe.text;
    // The member holds no capability itself.
    const ShellOutput caps = Shell(AsUser(users_[0], "", "grep CapEff /proc/self/status"));
    EXPECT_NE(caps.text.find("0000000000000000"), std::string::npos) << caps.text;
}

TEST_F(InstalledTree, AUserOutsideTheGroupCannotCapture)
{
    if (namespace_.empty())
        GTEST_SKIP() << "no network namespace could be made";
    const User& outsider = users_[2];
    const fs::path own = root_ / "home" / outsider.name;
    // The variables that used to steer a program with capabilities: a machine-wide folder
    // and Qt plug-ins of the user's own.
    const std::string env = "ZYR_PREFIX=" + Prefix().string() + " ZYR_COMMON_APPDATA=" + own.string() +
                            " QT_PLUGIN_PATH=" + own.string() + " QT_STYLE_OVERRIDE=own";
    const ShellOutput probe =
        Shell(AsUser(outsider, env, Probe(ZYR_LIVE_PROBE).string() + " zyrp1 10.77.0.1 40124 5", true));
    EXPECT_NE(probe.code, 0) << probe.text;
    EXPECT_NE(probe.text.find("cannot start the capture helper " +
                              (Prefix() / "lib/zyr/zyr-capture").string() + ": Permission denied"),
              std::string::npos)
        << probe.text;
    const ShellOutput direct =
        Shell(AsUser(outsider, env, (Prefix() / "lib/zyr/zyr-capture").string() + " zyrp1", true));
    EXPECT_NE(direct.code, 0);
    EXPECT_NE(direct.text.find("Permission denied"), std::string::npos) << direct.text;
    // The interface list needs no capability.
    const ShellOutput list = Shell(AsUser(outsider, "", "cat /proc/net/dev", true));
    EXPECT_NE(list.text.find("lo:"), std::string::npos);
}

TEST_F(InstalledTree, TwoMembersRunTheRecorderTheEditorAndThePlayerAndEachSavesAndLogs)
{
    const std::string found = Shell("command -v setpriv").text;
    const std::string setpriv = found.substr(0, found.find('\n'));
    ChildReaper children; // a failed assertion leaves no program running
    for (size_t i = 0; i < 2; ++i) {
        const User& u = users_[i];
        SCOPED_TRACE(u.name);
        const size_t n = i + 1;
        // The recorder, without a display: it starts, logs, and stops when asked.
        platform::Process recorder =
            platform::Process::Spawn(setpriv, AsUserArgs(u, {}, {(Prefix() / "bin/ZyRecorder").string()}));
        children.Add(recorder.Pid());
        ASSERT_TRUE(WaitForLog("No display: the recorder runs without windows", n)) << Logs();
        const ShellOutput stop = Shell(AsUser(u, "", (Prefix() / "bin/ZyRecorder").string() + " stop"));
        EXPECT_EQ(stop.code, 0) << stop.text;
        EXPECT_EQ(recorder.Wait(10000), std::optional<int>(0));
        EXPECT_EQ(Count(Logs(), "The settings could not be saved"), 0u) << Logs();

        // The editor's OK: the VoIP page's file, the DTMF settings' file and registry values.
        const ShellOutput editor = Shell(AsUser(u, "",
                                                Probe(ZYR_EDITOR_PROBE).string() + " " +
                                                    std::to_string(i + 1) + " " + std::to_string(i + 1)));
        EXPECT_EQ(editor.code, 0) << editor.text;
        EXPECT_EQ(Count(Logs(), "ZyRConfig - Settings saved."), n) << Logs();

        // The player, on Qt's offscreen platform: it starts, logs, and saves on SIGTERM.
        platform::Process player = platform::Process::Spawn(
            setpriv, AsUserArgs(u, {"QT_QPA_PLATFORM=offscreen"}, {(Prefix() / "bin/ZyRDesktop").string()}));
        children.Add(player.Pid());
        ASSERT_TRUE(WaitForLog(" started on ", n)) << Logs();
        ::kill(player.Pid(), SIGTERM);
        EXPECT_EQ(player.Wait(10000), std::optional<int>(0));
        EXPECT_EQ(Count(Logs(), "Application - Exit."), n) << Logs();
        bool saved = false;
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(root_ / "home" / u.name / ".config", ec))
            saved = saved || e.path().filename() == "config.xml";
        EXPECT_TRUE(saved) << "the player saved no settings of " << u.name;
    }
    const std::string registry =
        ReadAll(Common() / "Quorvane/Registry/HKEY_LOCAL_MACHINE/Software/MultiZyR/MultiZyR.xml");
    EXPECT_NE(registry.find("<value name=\"ProcessDTMF\" type=\"REG_DWORD\">2</value>"), std::string::npos)
        << registry;
    for (auto& e : fs::recursive_directory_iterator(Common() / "Quorvane")) {
        struct stat st
        {
        };
        ::lstat(e.path().c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, 02770u) << e.path();
        }
    }
}

} // namespace
