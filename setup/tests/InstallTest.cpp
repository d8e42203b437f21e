// A fresh `cmake --install` of this build into a temporary prefix: the programs, the
// plug-in, icons and desktop entries land where they belong, the programs start from
// there and find the plug-in there, and the wizard run by
// a normal user on a virtual X display lists the machine's adapters and writes the chosen
// one into the plug-in's settings. Installed by root, the machine-wide folder belongs to
// the group of users who record.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/GroupTurn.h"
#include "tests/support/ProcessesOf.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kPrograms[] = {"ZyRecorder", "ZyRDesktop", "ZyRSetup", "ZyRConfig"};

std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        const int rc = pclose(pipe);
        if (status)
            *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

bool Have(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The folders below the machine-wide folder that the install hands to the group.
const char* const kCommonFolders[] = {"",         "Configuration", "Log",
                                      "Registry", "Zy Recorder",   "Zy Recorder/Log"};

class Installed : public testing::Test
{
protected:
    void SetUp() override
    {
        // Installs by root make the system group zyr; the test that made it removes it again.
        if (geteuid() == 0) {
            ASSERT_TRUE(turn_.Take()) << "no turn on the machine's group: " << std::strerror(errno);
            madeGroup_ = getgrnam("zyr") == nullptr;
        }
        prefix_ = tree_ / "prefix";
        int status = -1;
        output_ = Shell("cmake --install '" ZYR_BINARY_DIR "' --prefix '" + prefix_.string() + "'", &status);
        ASSERT_EQ(status, 0) << output_;
    }

    void TearDown() override
    {
        if (madeGroup_ && getgrnam("zyr"))
            std::system("groupdel zyr");
    }

    // Runs `command` as nobody, with the group zyr as well where `inGroup`.
    int AsNobody(const std::string& command, bool inGroup)
    {
        const std::string groups =
            inGroup ? "--groups=" + std::to_string(getgrnam("zyr")->gr_gid) : "--clear-groups";
        int status = -1;
        Shell("setpriv --reuid=nobody --regid=nogroup " + groups + " sh -c '" + command + "'", &status);
        return status;
    }

    fs::path Common() const { return tree_ / "common/Quorvane"; }

    fs::path Bin(const std::string& program) const { return prefix_ / "bin" / program; }

    GroupTurn turn_;
    bool madeGroup_ = false;
    TempTree tree_;
    ChildReaper children_;
    fs::path prefix_;
    std::string output_;
};

TEST_F(Installed, TheTreeHoldsProgramsPluginIconsAndDesktopEntries)
{
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        EXPECT_TRUE(fs::is_regular_file(Bin(program)));
        EXPECT_EQ(access(Bin(program).c_str(), X_OK), 0);
    }
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "lib/zyr/libMultiZyR.so"));
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/zyr/cloud.key"));
    for (const char* name : {"zyrecorder", "zyrdesktop", "zyrsetup", "zyrconfig"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/icons/hicolor/scalable/apps" /
                                        (std::string(name) + ".svg")));
        const fs::path entry = prefix_ / "share/applications" / (std::string(name) + ".desktop");
        const std::string text = TempTree::ReadAll(entry);
        EXPECT_NE(text.find("Exec=" + (prefix_ / "bin").string() + "/"), std::string::npos) << text;
        EXPECT_NE(text.find("Icon=" + std::string(name) + "\n"), std::string::npos) << text;
        // scripts/install-deps.sh installs the validator, so its absence is a failure, not a
        // reason to leave the entries unchecked.
        ASSERT_TRUE(Have("desktop-file-validate")) << "desktop-file-validate (desktop-file-utils) is missing";
        EXPECT_EQ(Shell("desktop-file-validate '" + entry.string() + "'"), "") << "hints count too";
    }
    // The wizard holds no capability, so the loader takes its path to the plug-in relative to
    // itself; live capture goes through the helper beside the plug-in.
    if (Have("patchelf")) {
        EXPECT_EQ(Shell("patchelf --print-rpath '" + Bin("ZyRSetup").string() + "'"), "$ORIGIN/../lib/zyr\n");
    }
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "lib/zyr/zyr-capture"));
}

TEST_F(Installed, ProgramsStartFromThereAndTheRecorderLoadsThePluginBesideIt)
{
    unsetenv("ZYR_PREFIX");
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
    platform::Process recorder = platform::Process::Spawn(Bin("ZyRecorder"), {}, env);
    children_.Add(recorder.Pid());
    const std::string plugin = (prefix_ / "lib/zyr/libMultiZyR.so").string();
    const std::string maps = "/proc/" + std::to_string(recorder.Pid()) + "/maps";
    EXPECT_TRUE(WaitUntil([&] { return TempTree::ReadAll(maps).find(plugin) != std::string::npos; }))
        << "the recorder did not load the installed plug-in";
    platform::Process stop = platform::Process::Spawn(Bin("ZyRecorder"), {"stop"}, env);
    children_.Add(stop.Pid());
    EXPECT_EQ(stop.Wait(30000), 0);
    EXPECT_EQ(recorder.Wait(10000), 0);

    for (const char* program : {"ZyRDesktop", "ZyRSetup", "ZyRConfig"}) {
        SCOPED_TRACE(program);
        platform::Process p = platform::Process::Spawn(Bin(program), {}, env);
        children_.Add(p.Pid());
        ASSERT_TRUE(p.Valid());
        EXPECT_FALSE(p.Wait(3000).has_value()) << "ended at once";
        p.Signal(SIGTERM);
        p.Wait(10000);
    }
    // Ended while its "stop" start of the recorder may still be on its way, the wizard leaves
    // that start behind; gone with the case's tree, its folders would fall back to the
    // machine's /tmp. Its own wait for a recorder to end bounds it.
    const std::string recorderExe = fs::weakly_canonical(Bin("ZyRecorder")).string();
    EXPECT_TRUE(StopStartsEnded(recorderExe, env[0]))
        << "the wizard's stop start of the recorder does not end";
}

unsigned SystemGroupsBelow()
{
    std::ifstream defs("/etc/login.defs");
    std::string key;
    unsigned value = 0;
    while (defs >> key) {
        if (key == "GID_MIN" && defs >> value)
            return value;
        defs.ignore(4096, '\n');
    }
    return 1000;
}

// Installs of any account and checkout take turns on the machine's group, and the turn leaves
// nothing behind: while another account holds it (nobody, where the test runs as root), the
// test's own try fails and its wait ends only once the other gives it back.
TEST(GroupTurnTest, TheOneHoldingItKeepsEveryOtherAccountWaiting)
{
    int held[2], give[2];
    ASSERT_EQ(pipe2(held, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(give, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(2);
        GroupTurn turn;
        char c = turn.Take() ? 'y' : 'n';
        if (write(held[1], &c, 1) != 1 || read(give[0], &c, 1) != 1)
            _exit(3);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'y') << "the other account could not take the turn";
    GroupTurn mine;
    EXPECT_FALSE(mine.TryTake()) << "taken while another holds it";
    std::atomic<bool> given{false};
    std::thread giver([&] {
        std::this_thread::sleep_for(200ms); // time for the wait below to begin
        given = true;
        c = 'g';
        EXPECT_EQ(write(give[1], &c, 1), 1);
    });
    EXPECT_TRUE(mine.Take()) << std::strerror(errno);
    EXPECT_TRUE(given) << "did not wait for the other to give it back";
    giver.join();
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    mine.Give();
    for (int fd : {held[0], held[1], give[0], give[1]})
        close(fd);
}

// The trial's fault: a normal user could not write the machine-wide folder, so the recorder
// ran with no log and no global settings and the wizard could not save the plug-in's settings.
TEST_F(Installed, ByRootTheMachineWideFolderBelongsToTheGroupOfUsersWhoRecord)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: only an install by root makes the group and the folder";
    if (!Have("setpriv") || !getpwnam("nobody"))
        GTEST_SKIP() << "setpriv or the user 'nobody' is missing";
    const group* zyr = getgrnam("zyr");
    ASSERT_NE(zyr, nullptr) << output_;
    const gid_t gid = zyr->gr_gid;
    EXPECT_LT(gid, SystemGroupsBelow()) << "not a system group";
    for (const char* sub : kCommonFolders) {
        SCOPED_TRACE(sub);
        struct stat st
        {
        };
        ASSERT_EQ(lstat((Common() / sub).c_str(), &st), 0) << output_;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, gid);
        EXPECT_EQ(st.st_mode & 07777, 02770u);
    }
    // A member writes settings and logs, and what it makes keeps the group; anyone else is kept out.
    ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((tree_ / "common").c_str(), 0755), 0);
    const fs::path settings = Common() / "Configuration/voip-sip.xml";
    EXPECT_EQ(AsNobody("echo \\<Settings/\\> > \"" + settings.string() + "\"", true), 0);
    EXPECT_EQ(AsNobody("mkdir \"" + (Common() / "Zy Recorder/Log/2026").string() + "\"", true), 0);
    for (const fs::path& made : {settings, Common() / "Zy Recorder/Log/2026"}) {
        struct stat st
        {
        };
        ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_gid, gid) << made;
    }
    EXPECT_NE(AsNobody("ls \"" + Common().string() + "\"", false), 0);
    EXPECT_NE(AsNobody("echo x > \"" + (Common() / "Log/other.log").string() + "\"", false), 0);
}

// Root's install from a test keeps to the test's tree: the tap's rule goes to the tree's
// stand-in for /etc/udev/rules.d, and no udev of the machine is reloaded.
TEST_F(Installed, ByRootTheTapsRuleStaysInTheTestsTreeAndNoUdevIsReloaded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: only an install by root puts the rule outside the prefix";
    const char* rules = getenv("ZYR_UDEV_RULES_DIR");
    ASSERT_NE(rules, nullptr) << "the rule would go to the machine's /etc/udev/rules.d";
    EXPECT_TRUE(fs::exists(fs::path(rules) / "60-zyr-tap.rules")) << output_;
    EXPECT_NE(fs::weakly_canonical(rules).string().rfind("/etc/", 0), 0u) << rules;
    // CMake wraps the lines of its warnings.
    EXPECT_NE(std::regex_replace(output_, std::regex("\\s+"), " ").find("udevadm was not found"),
              std::string::npos)
        << output_;
}

// Installed again over the folder as a root-only 0755 tree left it, the folders are mended;
// a link a member put where a folder belongs is not followed.
TEST_F(Installed, AnInstallAgainMendsTheFoldersAndFollowsNoLink)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: only an install by root makes the group and the folder";
    ASSERT_EQ(chown((Common() / "Log").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((Common() / "Log").c_str(), 0755), 0);
    const fs::path elsewhere = tree_ / "elsewhere";
    fs::create_directories(elsewhere / "Log");
    ASSERT_EQ(chmod((elsewhere / "Log").c_str(), 0755), 0);
    fs::remove_all(Common() / "Zy Recorder");
    fs::create_directory_symlink(elsewhere, Common() / "Zy Recorder");

    int status = -1;
    const std::string again =
        Shell("cmake --install '" ZYR_BINARY_DIR "' --prefix '" + prefix_.string() + "'", &status);
    ASSERT_EQ(status, 0) << again;
    struct stat st
    {
    };
    ASSERT_EQ(stat((Common() / "Log").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, getgrnam("zyr")->gr_gid);
    EXPECT_EQ(st.st_mode & 07777, 02770u);
    for (const fs::path& left : {elsewhere, elsewhere / "Log"}) {
        ASSERT_EQ(stat(left.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, 0u) << left;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << left;
    }
    // CMake wraps a warning's text at its blanks, where depends on the length of the tree's path.
    const std::string unwrapped = std::regex_replace(again, std::regex("\\s+"), " ");
    EXPECT_NE(unwrapped.find("Quorvane/Zy Recorder is not a folder"), std::string::npos) << again;
}

// A staged install (DESTDIR) and a normal user's install into a prefix leave the machine alone,
// say so, and succeed.
TEST_F(Installed, AStagedOrNormalUsersInstallLeavesTheMachineWideFolderAlone)
{
    const fs::path common = tree_ / "untouched";
    const std::string env = "ZYR_COMMON_APPDATA='" + common.string() + "' ";
    struct Case
    {
        const char* name;
        std::string command;
        const char* says;
    };
    std::vector<Case> cases = {{"staged",
                                env + "DESTDIR='" + (tree_ / "stage").string() +
                                    "' cmake --install '" ZYR_BINARY_DIR "' --prefix /opt/zyr",
                                "not set up (staged install into DESTDIR)"}};
    if (geteuid() != 0) {
        EXPECT_NE(output_.find("Machine-wide folder not set up (not installing as root)"), std::string::npos)
            << output_;
        EXPECT_FALSE(fs::exists(Common()));
    } else if (Have("setpriv") && getpwnam("nobody")) {
        cases.push_back({"normal user",
                         "setpriv --reuid=nobody --regid=nogroup --clear-groups env " + env +
                             "cmake -DCMAKE_INSTALL_PREFIX=/opt/zyr -P '" ZYR_SOURCE_DIR
                             "/cmake/InstallCommonFolder.cmake'",
                         "not set up (not installing as root)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const std::string out = Shell(c.command, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(common / "Quorvane"));
    }
}

// A normal user running an installed program, which holds no capability.
class InstalledForAUser : public Installed
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run the programs as another user";
        if (!Have("getcap") || !Have("setpriv"))
            GTEST_SKIP() << "getcap or setpriv is missing";
        if (!getpwnam("nobody"))
            GTEST_SKIP() << "no user 'nobody'";
        lasting_ = "/tmp/zyr-" + std::to_string(getpwnam("nobody")->pw_uid);
        hadLasting_ = fs::exists(fs::symlink_status(lasting_));
        Installed::SetUp();
        // The user's own folders; the prefix stays root's.
        user_ = tree_ / "user";
        for (const char* sub : {"home", "common", "run"})
            fs::create_directories(user_ / sub);
        ASSERT_EQ(std::system(("chown -R nobody '" + user_.string() + "' && chmod 0700 '" +
                               (user_ / "run").string() + "' && chmod 0755 '" + tree_.Root().string() + "'")
                                  .c_str()),
                  0);
    }

    platform::Process StartAsUser(const std::string& program, std::vector<std::string> env)
    {
        for (const std::string& e :
             {"HOME=" + (user_ / "home").string(), "XDG_CONFIG_HOME=" + (user_ / "home/.config").string(),
              "XDG_DATA_HOME=" + (user_ / "home/.local/share").string(),
              "ZYR_COMMON_APPDATA=" + (user_ / "common").string(),
              "XDG_CACHE_HOME=" + (user_ / "home/.cache").string(),
              "XDG_RUNTIME_DIR=" + (user_ / "run").string()})
            env.push_back(e);
        platform::Process p = platform::Process::Spawn(
            "/usr/bin/setpriv",
            {"--reuid=nobody", "--regid=nogroup", "--clear-groups", Bin(program).string()}, env);
        children_.Add(p.Pid());
        return p;
    }

    // The programs keep their lasting runtime folder in the user's cache folder, in the tree,
    // not in /tmp, which would outlast the test.
    void TearDown() override
    {
        if (!lasting_.empty() && !hadLasting_) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(lasting_))) << lasting_ << " was left behind";
            std::error_code ec;
            fs::remove_all(lasting_, ec);
        }
        Installed::TearDown();
    }

    // The process runs as nobody with no capability: a program that links Qt holds none.
    void ExpectUserWithoutCapabilities(pid_t pid)
    {
        const std::string status = TempTree::ReadAll("/proc/" + std::to_string(pid) + "/status");
        EXPECT_TRUE(
            std::regex_search(status, std::regex("Uid:\\s+" + std::to_string(getpwnam("nobody")->pw_uid))));
        EXPECT_TRUE(std::regex_search(status, std::regex("CapEff:\\s+0000000000000000"))) << status;
    }

    fs::path user_;
    std::string lasting_;
    bool hadLasting_ = true;
};

// The wizard on a virtual X display, driven by keys (Next, the first adapter, Next, Next),
// lists the adapters and writes the chosen one into the plug-in's settings when the phone
// page opens.
TEST_F(InstalledForAUser, TheWizardListsTheAdapters)
{
    if (!Have("Xvfb") || !Have("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    const VirtualDisplay screen;
    const std::string& display = screen.Name();
    ASSERT_FALSE(display.empty()) << "no virtual X display";

    platform::Process wizard = StartAsUser("ZyRSetup", {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
    const std::string xdotool = "DISPLAY=" + display + " xdotool ";
    std::string window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            window = Shell(xdotool + "search --name 'ZyR Setup Wizard' | head -1");
            return !window.empty() && std::isdigit(static_cast<unsigned char>(window[0]));
        },
        20000ms))
        << "the wizard shows no window";
    window.erase(window.find_last_not_of("\n") + 1);
    ExpectUserWithoutCapabilities(wizard.Pid());

    auto key = [&](const std::string& keys) {
        Shell(xdotool + "windowfocus --sync " + window + " key --delay 200 " + keys);
        std::this_thread::sleep_for(500ms);
    };
    key("Return");      // Next: the adapter page lists the adapters
    key("Down Return"); // the first adapter, Next
    key("Return");      // the server page as it is: Next opens the phone page
    const fs::path settings = user_ / "common/Quorvane/Configuration/voip-sip.xml";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(settings); })) << "no settings written by the phone page";
    std::smatch device;
    const std::string text = TempTree::ReadAll(settings);
    ASSERT_TRUE(std::regex_search(text, device, std::regex("<CaptureDevice>([^<]+)</CaptureDevice>")))
        << text;
    const std::string adapter = device[1];
    EXPECT_TRUE(adapter == "any" || fs::exists("/sys/class/net/" + adapter) || adapter.find("nflog") == 0 ||
                adapter.find("nfqueue") == 0 || adapter.find("dbus") == 0 || adapter.find("bluetooth") == 0)
        << adapter;
    key("Escape"); // Cancel
    EXPECT_TRUE(wizard.Wait(10000).has_value());
}

// The recorder takes the plug-in from its own tree and runs with the user's rights alone:
// whatever the environment makes it load runs without any capability.
TEST_F(InstalledForAUser, TheRecorderTakesThePluginFromItsOwnTreeAndHoldsNoCapability)
{
    platform::Process recorder = StartAsUser("ZyRecorder", {"QT_QPA_PLATFORM=offscreen"});
    const std::string maps = "/proc/" + std::to_string(recorder.Pid()) + "/maps";
    ASSERT_TRUE(
        WaitUntil([&] { return TempTree::ReadAll(maps).find("libMultiZyR.so") != std::string::npos; }));
    ExpectUserWithoutCapabilities(recorder.Pid());
    const std::string mapped = TempTree::ReadAll(maps);
    EXPECT_NE(mapped.find((prefix_ / "lib/zyr/libMultiZyR.so").string()), std::string::npos);
    recorder.Signal(SIGTERM);
    EXPECT_TRUE(recorder.Wait(20000).has_value());
}

} // namespace
