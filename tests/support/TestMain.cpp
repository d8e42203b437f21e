// The main of every unit test program: every folder the programs use points into the test
// tree (see TestFolders.h). Screenshots go to the build's test-artifacts/ folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "tests/support/TestFolders.h"

namespace {

void UsePrivateFolders()
{
    testfolders::Use();
    setenv("ZYR_TEST_ARTIFACTS", ZYR_BINARY_DIR "/test-artifacts", 0);
    // Made here, not by the first screenshot: desktop tests save screen grabs straight into it,
    // and in a fresh build any of them may run first.
    std::error_code ignored;
    std::filesystem::create_directories(getenv("ZYR_TEST_ARTIFACTS"), ignored);
}

} // namespace

int main(int argc, char** argv)
{
    UsePrivateFolders();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
