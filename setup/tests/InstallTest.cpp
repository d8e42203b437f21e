// A fresh `cmake --install` of this build into a temporary prefix: the programs, the
// plug-in, icons and desktop entries land where they belong, the programs start from
// there and find the plug-in there, and, where capabilities can be set, the wizard run by
// a normal user on a virtual X display lists the machine's adapters and writes the chosen
// one into the plug-in's settings.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kPrograms[] = {"ZyRecorder", "ZyRDesktop", "ZyRSetup", "ZyRConfig"};

std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        const int rc = pclose(pipe);
        if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

bool Have(const std::string& program) { return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0; }

template <class F> bool WaitFor(F done, std::chrono::milliseconds limit = 10000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    return done();
}

class Installed : public testing::Test
{
protected:
    void SetUp() override
    {
        prefix_ = tree_ / "prefix";
        int status = -1;
        output_ = Shell("cmake --install '" ZYR_BINARY_DIR "' --prefix '" + prefix_.string() + "'", &status);
        ASSERT_EQ(status, 0) << output_;
    }

    fs::path Bin(const std::string& program) const { return prefix_ / "bin" / program; }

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
        EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/icons/hicolor/scalable/apps" / (std::string(name) + ".svg")));
        const fs::path entry = prefix_ / "share/applications" / (std::string(name) + ".desktop");
        const std::string text = TempTree::ReadAll(entry);
        EXPECT_NE(text.find("Exec=" + (prefix_ / "bin").string() + "/"), std::string::npos) << text;
        EXPECT_NE(text.find("Icon=" + std::string(name) + "\n"), std::string::npos) << text;
        if (Have("desktop-file-validate")) {
            EXPECT_EQ(Shell("desktop-file-validate '" + entry.string() + "'"), "");
        }
    }
    // The wizard reaches the plug-in by an absolute path, which secure mode keeps.
    if (Have("patchelf")) {
        EXPECT_EQ(Shell("patchelf --print-rpath '" + Bin("ZyRSetup").string() + "'"), (prefix_ / "lib/zyr").string() + "\n");
    }
}

TEST_F(Installed, ProgramsStartFromThereAndTheRecorderLoadsThePluginBesideIt)
{
    unsetenv("ZYR_PREFIX");
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
    platform::Process recorder = platform::Process::Spawn(Bin("ZyRecorder"), {}, env);
    children_.Add(recorder.Pid());
    const std::string plugin = (prefix_ / "lib/zyr/libMultiZyR.so").string();
    const std::string maps = "/proc/" + std::to_string(recorder.Pid()) + "/maps";
    EXPECT_TRUE(WaitFor([&] { return TempTree::ReadAll(maps).find(plugin) != std::string::npos; }))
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
}

// A normal user running an installed program that has the capabilities the install gave.
class InstalledForAUser : public Installed
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run the programs as another user";
        if (!Have("getcap") || !Have("setpriv")) GTEST_SKIP() << "getcap or setpriv is missing";
        if (!getpwnam("nobody")) GTEST_SKIP() << "no user 'nobody'";
        Installed::SetUp();
        for (const char* program : {"ZyRSetup", "ZyRecorder"}) {
            const std::string caps = Shell("getcap '" + Bin(program).string() + "'");
            if (caps.find("cap_net_admin,cap_net_raw=ep") == std::string::npos)
                GTEST_SKIP() << "capabilities were not set at install: " << output_;
        }
        // The user's own folders; the prefix stays root's.
        user_ = tree_ / "user";
        for (const char* sub : {"home", "common", "run"}) fs::create_directories(user_ / sub);
        ASSERT_EQ(std::system(("chown -R nobody '" + user_.string() + "' && chmod 0700 '" + (user_ / "run").string() +
                               "' && chmod 0755 '" + tree_.Root().string() + "'").c_str()),
                  0);
    }

    platform::Process StartAsUser(const std::string& program, std::vector<std::string> env)
    {
        for (const std::string& e :
             {"HOME=" + (user_ / "home").string(), "XDG_CONFIG_HOME=" + (user_ / "home/.config").string(),
              "XDG_DATA_HOME=" + (user_ / "home/.local/share").string(),
              "ZYR_COMMON_APPDATA=" + (user_ / "common").string(), "XDG_RUNTIME_DIR=" + (user_ / "run").string()})
            env.push_back(e);
        platform::Process p = platform::Process::Spawn(
            "/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", Bin(program).string()}, env);
        children_.Add(p.Pid());
        return p;
    }

    // The process runs as nobody with exactly the two capabilities effective.
    void ExpectUserWithCapabilities(pid_t pid)
    {
        const std::string status = TempTree::ReadAll("/proc/" + std::to_string(pid) + "/status");
        EXPECT_TRUE(std::regex_search(status, std::regex("Uid:\\s+" + std::to_string(getpwnam("nobody")->pw_uid))));
        EXPECT_TRUE(std::regex_search(status, std::regex("CapEff:\\s+0000000000003000"))) << status;
    }

    fs::path user_;
};

// The wizard on a virtual X display, driven by keys (Next, the first adapter, Next, Next),
// lists the adapters and writes the chosen one into the plug-in's settings when the phone
// page opens.
TEST_F(InstalledForAUser, TheWizardListsTheAdapters)
{
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is missing";
    std::string display;
    platform::Process xvfb;
    for (int n = 150 + getpid() % 50; n < 250 && display.empty(); ++n) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        xvfb = platform::Process::Spawn("/usr/bin/Xvfb", {":" + std::to_string(n), "-screen", "0", "800x600x24",
                                                          "-nolisten", "tcp"});
        children_.Add(xvfb.Pid());
        if (WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); }) && !xvfb.Wait(200))
            display = ":" + std::to_string(n);
    }
    ASSERT_FALSE(display.empty()) << "no virtual X display";

    platform::Process wizard = StartAsUser("ZyRSetup", {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
    const std::string xdotool = "DISPLAY=" + display + " xdotool ";
    std::string window;
    ASSERT_TRUE(WaitFor([&] {
        window = Shell(xdotool + "search --name 'ZyR Setup Wizard' | head -1");
        return !window.empty() && std::isdigit(static_cast<unsigned char>(window[0]));
    }, 20000ms)) << "the wizard shows no window";
    window.erase(window.find_last_not_of("\n") + 1);
    ExpectUserWithCapabilities(wizard.Pid());

    auto key = [&](const std::string& keys) {
        Shell(xdotool + "windowfocus --sync " + window + " key --delay 200 " + keys);
        std::this_thread::sleep_for(500ms);
    };
    key("Return");       // Next: the adapter page lists the adapters
    key("Down Return");  // the first adapter, Next
    key("Return");       // the server page as it is: Next opens the phone page
    const fs::path settings = user_ / "common/Quorvane/Configuration/voip-sip.xml";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(settings); })) << "no settings written by the phone page";
    std::smatch device;
    const std::string text = TempTree::ReadAll(settings);
    ASSERT_TRUE(std::regex_search(text, device, std::regex("<CaptureDevice>([^<]+)</CaptureDevice>"))) << text;
    const std::string adapter = device[1];
    EXPECT_TRUE(adapter == "any" || fs::exists("/sys/class/net/" + adapter) || adapter.find("nflog") == 0 ||
                adapter.find("nfqueue") == 0 || adapter.find("dbus") == 0 || adapter.find("bluetooth") == 0)
        << adapter;
    key("Escape");  // Cancel
    EXPECT_TRUE(wizard.Wait(10000).has_value());
    xvfb.Signal(SIGTERM);
    xvfb.Wait(10000);
}

// With capabilities the program is in secure mode: ZYR_PREFIX, which would name another
// tree's plug-in, is not taken; the plug-in comes from the program's own tree.
TEST_F(InstalledForAUser, TheRecorderTakesThePluginFromItsOwnTreeWhateverTheEnvironmentSays)
{
    platform::Process recorder = StartAsUser("ZyRecorder", {"QT_QPA_PLATFORM=offscreen", "ZYR_PREFIX=" ZYR_BINARY_DIR});
    const std::string maps = "/proc/" + std::to_string(recorder.Pid()) + "/maps";
    ASSERT_TRUE(WaitFor([&] { return TempTree::ReadAll(maps).find("libMultiZyR.so") != std::string::npos; }));
    ExpectUserWithCapabilities(recorder.Pid());
    const std::string mapped = TempTree::ReadAll(maps);
    EXPECT_NE(mapped.find((prefix_ / "lib/zyr/libMultiZyR.so").string()), std::string::npos);
    EXPECT_EQ(mapped.find(ZYR_BINARY_DIR "/lib/zyr/libMultiZyR.so"), std::string::npos);
    recorder.Signal(SIGTERM);
    EXPECT_TRUE(recorder.Wait(20000).has_value());
}

}  // namespace
