// Every folder the programs use points into the test's own tree, never the real user's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "tests/support/TempTree.h"

TEST(TestFolders, EveryFolderPointsIntoOneTestTree)
{
    const char* common = getenv("ZYR_COMMON_APPDATA");
    ASSERT_NE(common, nullptr);
    const std::string root = std::string(common).substr(0, std::string(common).rfind('/'));
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_CACHE_HOME"}) {
        const char* value = getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value).rfind(root + "/", 0), 0u) << name << "=" << value;
    }
}

// A test program started by hand, and each listing of its cases that the build makes, removes
// the temporary tree it made for itself.
TEST(TestFolders, AProgramStartedByHandRemovesItsOwnTree)
{
    TempTree t;
    const std::filesystem::path tmp = t / "tmp";
    std::filesystem::create_directories(tmp);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* args :
         {"--gtest_list_tests", "--gtest_filter=TestFolders.EveryFolderPointsIntoOneTestTree"}) {
        platform::Process p = platform::Process::Spawn(
            "/usr/bin/env", {"-u", "ZYR_TEST_HOME", "TMPDIR=" + tmp.string(), self, args});
        EXPECT_EQ(p.Wait(30000), 0) << args;
        for (const auto& left : std::filesystem::directory_iterator(tmp))
            ADD_FAILURE() << args << " left " << left.path();
    }
}
