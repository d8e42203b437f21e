#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempTree.h"

TEST(Folders, OverridesPointIntoTheTemporaryTree)
{
    TempTree t;
    EXPECT_EQ(platform::UserAppDataFolder(), t / "home/.config");
    EXPECT_EQ(platform::LocalAppDataFolder(), t / "home/.local/share");
    EXPECT_EQ(platform::CommonAppDataFolder(), t / "common");
    EXPECT_EQ(platform::DocumentsFolder(), t / "home/Documents");
    EXPECT_EQ(platform::RuntimeFolder(), t / "run");
}

TEST(Folders, DocumentsFolderComesFromUserDirsWhenNotOverridden)
{
    TempTree t;
    unsetenv("XDG_DOCUMENTS_DIR");
    TempTree::WriteAll(t / "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(platform::DocumentsFolder(), t / "home/Dokumente");
}

TEST(Folders, ShellFolderTypesOutsideTheTableHaveNone)
{
    TempTree t;
    for (int type = 0; type <= 15; ++type)
        EXPECT_TRUE(platform::ShellFolder(type).has_value()) << type;
    EXPECT_FALSE(platform::ShellFolder(16).has_value());
    EXPECT_FALSE(platform::ShellFolder(-1).has_value());
    EXPECT_EQ(*platform::ShellFolder(1), t / "common");
    EXPECT_EQ(*platform::ShellFolder(7), t / "home/Documents");
}

TEST(Folders, RuntimeFolderFallbackIsPrivate)
{
    TempTree t;
    unsetenv("XDG_RUNTIME_DIR");
    auto dir = platform::RuntimeFolder();
    ASSERT_FALSE(dir.empty());
    struct stat st
    {
    };
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}
