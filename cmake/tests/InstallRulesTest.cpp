// `cmake --install` of a build tree that made nothing: it installs what there is and names
// each program that was not built with the target that builds it, instead of failing on the
// first missing file. A fresh tree is configured for it (staged into DESTDIR, so no root).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
}
