// `cmake --install` of a build tree that made nothing: it installs what there is and names
// each program that was not built with the target that builds it, instead of failing on the
// first missing file. A fresh tree is configured for it (staged into DESTDIR, so no root).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

struct Output
{
    int code = -1;
    std::string text;
};

Output Shell(const std::string& command)
{
    Output out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return out;
}

} // namespace

TEST(InstallRules, AnUnbuiltTreeInstallsWhatThereIsAndNamesWhatToBuild)
{
    TempTree t;
    const fs::path build = t / "build", stage = t / "stage";
    const Output configure = Shell(std::string(CMAKE_COMMAND) + " -S '" + ZYR_SOURCE_DIR + "' -B '" +
                                   build.string() + "' -G Ninja -DZYR_BUILD_BENCH=OFF");
    ASSERT_EQ(configure.code, 0) << configure.text;
    const Output install = Shell("DESTDIR='" + stage.string() + "' " + CMAKE_COMMAND + " --install '" +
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
}
