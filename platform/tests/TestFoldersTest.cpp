// Every folder the programs use points into the test's own tree, never the real user's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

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
