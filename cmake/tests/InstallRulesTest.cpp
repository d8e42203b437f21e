// `cmake --install` of a build tree that made nothing: it installs what there is and names
// each program that was not built with the target that builds it, instead of failing on the
// first missing file. A fresh tree is configured for it (staged into DESTDIR, so no root).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/GroupTurn.h"
#include "tests/support/ShellOutput.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

TEST(InstallRules, AnUnbuiltTreeInstallsWhatThereIsAndNamesWhatToBuild)
{
    TempTree t;
    const fs::path build = t / "build", stage = t / "stage";
    const ShellOutput configure = Shell(std::string(CMAKE_COMMAND) + " -S '" + ZYR_SOURCE_DIR + "' -B '" +
                                        build.string() + "' -G Ninja -DZYR_BUILD_BENCH=OFF");
    ASSERT_EQ(configure.code, 0) << configure.text;
    const ShellOutput install = Shell("DESTDIR='" + stage.string() + "' " + CMAKE_COMMAND + " --install '" +
                                      build.string() + "' --prefix /opt/zyr");
    EXPECT_EQ(install.code, 0) << install.text;
    for (const char* target :
         {"ZyRecorder", "ZyRDesktop", "ZyRSetup", "ZyRConfig", "MultiZyR", "zyr-capture"})
        EXPECT_NE(install.text.find(std::string("Not installed: ") + target +
                                    " was not built (cmake --build \"" + build.string() + "\" --target " +
                                    target + ")"),
                  std::string::npos)
            << target << "\n"
            << install.text;
    EXPECT_TRUE(fs::exists(stage / "opt/zyr/share/zyr/cloud.key")) << install.text;
    EXPECT_FALSE(fs::exists(stage / "opt/zyr/bin/ZyRDesktop"));
    // Nor a launcher or an icon of a program that is not there.
    for (const char* name : {"zyrecorder", "zyrdesktop", "zyrsetup", "zyrconfig"}) {
        EXPECT_FALSE(fs::exists(stage / "opt/zyr/share/applications" / (std::string(name) + ".desktop")))
            << name;
        EXPECT_FALSE(
            fs::exists(stage / "opt/zyr/share/icons/hicolor/scalable/apps" / (std::string(name) + ".svg")))
            << name;
    }

    // Once the helper is built (a stand-in here), the staged install says what to do with it on
    // the target system, where it is /opt/zyr/lib/zyr/zyr-capture, not below the stage.
    fs::create_directories(build / "lib/zyr");
    TempTree::WriteAll(build / "lib/zyr/zyr-capture", "#!/bin/sh\n");
    const ShellOutput staged = Shell("DESTDIR='" + stage.string() + "' " + CMAKE_COMMAND + " --install '" +
                                     build.string() + "' --prefix /opt/zyr");
    EXPECT_EQ(staged.code, 0) << staged.text;
    EXPECT_TRUE(fs::exists(stage / "opt/zyr/lib/zyr/zyr-capture")) << staged.text;
    const std::string said = std::regex_replace(staged.text, std::regex("\\s+"), " ");
    EXPECT_NE(
        said.find("Capture helper not set up (staged install into DESTDIR); on the target system, as root: "
                  "chown root:zyr /opt/zyr/lib/zyr/zyr-capture && chmod 0750 /opt/zyr/lib/zyr/zyr-capture && "
                  "setcap cap_net_raw,cap_net_admin+ep /opt/zyr/lib/zyr/zyr-capture"),
        std::string::npos)
        << staged.text;
}

// Where `cmake --install` puts the tap's udev rule, and whether it has udev read it: a rule
// udev never reads leaves the tap root's alone. A fake udevadm notes each call, with whether
// the group zyr and the rule existed by then; without it, no udevadm is there.
struct UdevCase
{
    const char* name;
    const char* prefix; // nullptr: a prefix in the test's tree, other than /usr and /usr/local
    bool staged;        // DESTDIR set
    bool fakeUdevadm;
    bool asRoot;        // an install into the real system; skipped without root
    const char* ruleIn; // relative to the test's tree
    bool saysUdevIgnoresIt;
    std::vector<std::string> udevadmCalls;
};

void PrintTo(const UdevCase& c, std::ostream* os)
{
    *os << c.name;
}

class UdevRuleInstall : public ::testing::TestWithParam<UdevCase>
{
protected:
    // One tree configured for the suite's cases, when the first case that runs needs it (a
    // case that skips takes no minute to configure one).
    static bool Configured()
    {
        if (tree_)
            return configured_;
        tree_ = new TempTree;
        const ShellOutput configure = Shell(std::string(CMAKE_COMMAND) + " -S '" + ZYR_SOURCE_DIR + "' -B '" +
                                            (*tree_ / "build").string() + "' -G Ninja -DZYR_BUILD_BENCH=OFF");
        configured_ = configure.code == 0;
        configureLog_ = configure.text;
        return configured_;
    }
    static void TearDownTestSuite()
    {
        delete tree_;
        tree_ = nullptr;
    }
    static TempTree* tree_;
    static bool configured_;
    static std::string configureLog_;
};
TempTree* UdevRuleInstall::tree_ = nullptr;
bool UdevRuleInstall::configured_ = false;
std::string UdevRuleInstall::configureLog_;

TEST_P(UdevRuleInstall, RuleGoesWhereUdevReadsItAfterTheGroupAndUdevIsReloaded)
{
    const UdevCase& c = GetParam();
    if (c.asRoot && ::geteuid() != 0)
        GTEST_SKIP() << "needs root: an install into the real system";
    ASSERT_TRUE(Configured()) << configureLog_;
    const fs::path t = *tree_ / c.name;
    fs::create_directories(t / "bin");
    const fs::path calls = t / "udevadm.calls";
    if (c.fakeUdevadm) {
        std::ofstream fake(t / "bin/udevadm");
        fake << "#!/bin/sh\n{ printf '%s' \"$*\"; getent group zyr >/dev/null && printf ' [group zyr]';"
                " test -f \"$ZYR_UDEV_RULES_DIR/60-zyr-tap.rules\" && printf ' [rule]'; echo; } >> '"
             << calls.string() << "'\n";
        fake.close();
        fs::permissions(t / "bin/udevadm", fs::perms::owner_all);
    }
    // The group zyr, which an install by root makes, is the machine's: such installs in tests
    // take turns, and the one that made it removes it again.
    GroupTurn turn;
    if (::geteuid() == 0) {
        ASSERT_TRUE(turn.Take()) << "no turn on the machine's group: " << std::strerror(errno);
    }
    const bool hadGroup = Shell("getent group zyr").code == 0;
    const std::string prefix = c.prefix ? c.prefix : (t / "prefix").string();
    const ShellOutput install = Shell(
        "ZYR_UDEVADM='" + (t / "bin/udevadm").string() + "' ZYR_UDEV_RULES_DIR='" + (t / "rules").string() +
        "' " + (c.staged ? "DESTDIR='" + (t / "stage").string() + "' " : std::string()) + CMAKE_COMMAND +
        " --install '" + (*tree_ / "build").string() + "' --prefix '" + prefix + "'");
    if (!hadGroup && Shell("getent group zyr").code == 0)
        Shell("groupdel zyr");
    turn.Give();
    ASSERT_EQ(install.code, 0) << install.text;
    // CMake wraps the lines of its warnings.
    const std::string said = std::regex_replace(install.text, std::regex("\\s+"), " ");
    EXPECT_TRUE(fs::exists(t / c.ruleIn / "60-zyr-tap.rules")) << install.text;
    for (const fs::path& other :
         {t / "rules", t / "prefix/lib/udev/rules.d", t / "stage" / prefix.substr(1) / "lib/udev/rules.d"})
        if (other != t / c.ruleIn) {
            EXPECT_FALSE(fs::exists(other / "60-zyr-tap.rules")) << other;
        }
    EXPECT_EQ(said.find("where udev does not read it") != std::string::npos, c.saysUdevIgnoresIt)
        << install.text;
    std::vector<std::string> made;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);)
        made.push_back(line);
    EXPECT_EQ(made, c.udevadmCalls) << install.text;
    if (c.asRoot) {
        const size_t folder = install.text.find("Machine-wide folder: "),
                     rule = install.text.find("60-zyr-tap.rules");
        EXPECT_LT(folder, rule) << "the group and its folder come before the rule that names the group\n"
                                << install.text;
    }
    if (c.asRoot && !c.fakeUdevadm) {
        EXPECT_NE(said.find("udevadm was not found"), std::string::npos) << install.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Installs, UdevRuleInstall,
    ::testing::Values(
        UdevCase{"StagedIntoUsr", "/usr", true, true, false, "stage/usr/lib/udev/rules.d", false, {}},
        UdevCase{"StagedIntoOtherPrefix",
                 "/opt/zyr",
                 true,
                 true,
                 false,
                 "stage/opt/zyr/lib/udev/rules.d",
                 true,
                 {}},
        UdevCase{"RootIntoOtherPrefix",
                 nullptr,
                 false,
                 true,
                 true,
                 "rules",
                 false,
                 {"control --reload [group zyr] [rule]",
                  "trigger --action=add --subsystem-match=usb --attr-match=idVendor=f0ca "
                  "--attr-match=idProduct=1008 [group zyr] [rule]",
                  "trigger --action=add --subsystem-match=usb --attr-match=idVendor=f0ca "
                  "--attr-match=idProduct=100b [group zyr] [rule]"}},
        UdevCase{"RootWithoutUdevadm", nullptr, false, false, true, "rules", false, {}}),
    [](const ::testing::TestParamInfo<UdevCase>& info) { return std::string(info.param.name); });
