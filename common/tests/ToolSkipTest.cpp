// A case that compares against the python writers and finds python3 or openssl missing ends
// as skipped there: nothing after the skip runs, so it neither fails nor claims to have run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/tests/support/RecordingFixture.h"

namespace {

// Run only by the case below, in a child whose PATH holds none of the tools.
TEST_F(RecordingTest, DISABLED_ProbeWithoutTheTools)
{
    if (!NeedPython())
        return;
    ADD_FAILURE() << "the tools were found on a PATH that holds none";
}

} // namespace

// Each missing tool is named: first without either, then with python3 alone.
TEST(ToolSkips, ACaseWithoutItsToolsIsSkippedAndEndsThere)
{
    TempTree tree;
    const std::string pythonOnly = (tree.Root() / "bin").string();
    std::string python;
    tooltest::RunTool("command -v python3", &python);
    std::filesystem::create_directories(pythonOnly);
    if (!python.empty())
        std::filesystem::create_symlink(python.substr(0, python.find('\n')), pythonOnly + "/python3");
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    const struct
    {
        std::string path, missing;
    } cases[] = {{"/nonexistent-zyr-tools", "python3"}, {pythonOnly, "openssl"}};
    for (const auto& c : cases) {
        if (c.missing == "openssl" && python.empty())
            continue;
        std::string out;
        const int status =
            tooltest::RunTool("PATH=" + c.path + " " + self +
                                  " --gtest_also_run_disabled_tests"
                                  " --gtest_filter=RecordingTest.DISABLED_ProbeWithoutTheTools",
                              &out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(c.missing + " is not installed"), std::string::npos) << out;
        EXPECT_NE(out.find("[  SKIPPED ] RecordingTest.DISABLED_ProbeWithoutTheTools"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("Failure"), std::string::npos) << out;
    }
}
