/*
 * Tests moving files into the per-user trash: where the file and its .trashinfo land, how the
 * stored path is percent-escaped, two files with one name, symlinks, missing files, a trash folder
 * that cannot be used and a file on a second mounted volume. InfoPathKey pulls the Path value out
 * of an info file, so tests can compare it with TrashPathEscape. Each test works inside its own
 * TempTree, so the expected trash sits under that tree's home folder.
 */
#include "platform/Trash.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

std::string InfoPathKey(const std::string& info)
{
    std::smatch m;
    const std::string text = TempTree::ReadAll(info);
    return std::regex_search(text, m, std::regex("\nPath=([^\n]*)\n")) ? m[1].str() : "<none>";
}

} // namespace

TEST(Trash, PathEscapeKeepsOnlyUnreservedCharacters)
{
    // Letters, digits, '/' and the listed marks stay as they are; every other byte, each byte of a
    // multi-byte character and control characters included, becomes % plus two upper-case hex
    // digits.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"/home/a/call.zyr", "/home/a/call.zyr"},
        {"/a b/c%d", "/a%20b/c%25d"},
        {"/Gr\xC3\xBC\xC3\x9F"
         "e#?&=",
         "/Gr%C3%BC%C3%9Fe%23%3F%26%3D"},
        {"-_.!~*'()", "-_.!~*'()"},
        {"\n", "%0A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::TrashPathEscape(c.in), c.out) << c.in;
}

TEST(Trash, FileGoesToTheHomeTrashWithItsInfo)
{
    TempTree t;
    const fs::path file = t / "calls/a call.zyr";
    TempTree::WriteAll(file, "audio");
    platform::TrashedItem where;
    ASSERT_EQ(platform::MoveToTrash(file.string(), &where), 0);
    const fs::path trash = t / "home/.local/share/Trash";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(where.file, (trash / "files/a call.zyr").string());
    EXPECT_EQ(where.info, (trash / "info/a call.zyr.trashinfo").string());
    EXPECT_EQ(TempTree::ReadAll(where.file), "audio");
    const std::string info = TempTree::ReadAll(where.info);
    EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u);
    // The stored Path is the escaped absolute path. DeletionDate is given to the second, with no
    // time zone.
    EXPECT_EQ(InfoPathKey(where.info), platform::TrashPathEscape(file.string()));
    EXPECT_TRUE(
        std::regex_search(info, std::regex("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")));
    struct stat st;
    ASSERT_EQ(stat(trash.c_str(), &st), 0);
    // Only the permission bits are compared: the trash folder must be private to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Trash, SameNameTwiceKeepsBoth)
{
    TempTree t;
    const fs::path file = t / "calls/x.zyr";
    platform::TrashedItem first, second;
    TempTree::WriteAll(file, "one");
    ASSERT_EQ(platform::MoveToTrash(file.string(), &first), 0);
    TempTree::WriteAll(file, "two");
    ASSERT_EQ(platform::MoveToTrash(file.string(), &second), 0);
    // The second move must pick a new name for both the file and its info rather than overwrite
    // the first, and the renamed copy keeps its .zyr extension.
    EXPECT_NE(first.file, second.file);
    EXPECT_NE(first.info, second.info);
    EXPECT_EQ(TempTree::ReadAll(first.file), "one");
    EXPECT_EQ(TempTree::ReadAll(second.file), "two");
    EXPECT_EQ(fs::path(second.file).extension(), ".zyr");
}

TEST(Trash, LinkIsTrashedItselfAndMissingFileFails)
{
    TempTree t;
    const fs::path target = t / "calls/target.zyr";
    const fs::path link = t / "calls/link.zyr";
    TempTree::WriteAll(target, "kept");
    fs::create_symlink(target, link);
    platform::TrashedItem where;
    ASSERT_EQ(platform::MoveToTrash(link.string(), &where), 0);
    // The link itself is moved, not followed, so its target stays in place with its contents.
    EXPECT_TRUE(fs::is_symlink(where.file));
    EXPECT_EQ(TempTree::ReadAll(target), "kept");
    // A missing file reports ENOENT and leaves no info file behind.
    EXPECT_EQ(platform::MoveToTrash((t / "calls/none.zyr").string()), ENOENT);
    EXPECT_FALSE(fs::exists(t / "home/.local/share/Trash/info/none.zyr.trashinfo"));
}

TEST(Trash, UnusableTrashLeavesTheFileInPlace)
{
    TempTree t;
    const fs::path file = t / "calls/x.zyr";
    TempTree::WriteAll(file, "audio");
    // A plain file where the trash folder belongs makes the move fail, and the source must stay
    // untouched.
    TempTree::WriteAll(t / "home/.local/share/Trash", "a file where the trash should be");
    EXPECT_NE(platform::MoveToTrash(file.string()), 0);
    EXPECT_EQ(TempTree::ReadAll(file), "audio");
}

// A file on another volume goes to that volume's .Trash-<uid>, with a relative Path key.
TEST(Trash, OtherVolumeUsesItsOwnTrash)
{
    TempTree t;
    const fs::path volume = t / "volume";
    fs::create_directories(volume);
    // A tmpfs mounted here is a separate filesystem, so the file inside it counts as being on
    // another volume.
    if (geteuid() != 0 || mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path file = volume / "calls/x y.zyr";
    TempTree::WriteAll(file, "audio");
    platform::TrashedItem where;
    const int err = platform::MoveToTrash(file.string(), &where);
    // Results are gathered before unmounting, so the volume is always detached, even when the
    // assertions below fail and end the test early.
    const std::string key = err == 0 ? InfoPathKey(where.info) : "";
    const bool moved = err == 0 && TempTree::ReadAll(where.file) == "audio";
    const fs::path expected = volume / (".Trash-" + std::to_string(geteuid())) / "files/x y.zyr";
    umount2(volume.c_str(), MNT_DETACH);
    ASSERT_EQ(err, 0);
    EXPECT_TRUE(moved);
    EXPECT_EQ(where.file, expected.string());
    // On another volume the Path key is relative to that volume's top, here the mount point, and
    // it is still escaped.
    EXPECT_EQ(key, "calls/x%20y.zyr");
}
