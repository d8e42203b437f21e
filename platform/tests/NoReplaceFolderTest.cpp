// Moves into folders that refuse renameat2's no-replace flag (NFS, some FUSE mounts): the
// shared fallback places files, links and folders and never replaces what is there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/RenameNoReplace.h"
#include "platform/Trash.h"
#include "tests/support/NoReplaceRefusal.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;
using noreplace::Refuse;

// Each pass runs under Refuse, once with hard links allowed and once with them refused, and
// requires gRefusals to rise so the fallback path is the one exercised.
TEST(NoReplaceFolder, RenameMovesButNeverReplaces)
{
    for (bool linkRefused : {false, true}) {
        SCOPED_TRACE(linkRefused ? "no hard links either" : "hard links");
        TempTree tree;
        Refuse refuse(linkRefused);
        const std::string from = (tree / "a.zyr.tmp").string(), to = (tree / "a.zyr").string();
        TempTree::WriteAll(from, "call");
        EXPECT_EQ(platform::RenameNoReplace(from, to), 0);
        EXPECT_GT(noreplace::gRefusals.load(), 0);
        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(TempTree::ReadAll(to), "call");

        const std::string second = (tree / "b.zyr.tmp").string();
        TempTree::WriteAll(second, "other call");
        // A taken name gives EEXIST as the return value; the target keeps "call" and the source
        // stays where it was.
        EXPECT_EQ(platform::RenameNoReplace(second, to), EEXIST);
        EXPECT_EQ(TempTree::ReadAll(to), "call");
        EXPECT_EQ(TempTree::ReadAll(second), "other call");

        // A missing source gives ENOENT and leaves nothing at the destination.
        EXPECT_EQ(platform::RenameNoReplace((tree / "missing").string(), (tree / "c.zyr").string()), ENOENT);
        EXPECT_FALSE(fs::exists(tree / "c.zyr"));

        // A folder moves too, onto a free name only.
        fs::create_directories(tree / "d/inner");
        EXPECT_EQ(platform::RenameNoReplace((tree / "d").string(), (tree / "e").string()), 0);
        EXPECT_TRUE(fs::is_directory(tree / "e/inner"));
        fs::create_directories(tree / "f");
        // Moving the empty "f" onto the existing folder "e" must give EEXIST, with both folders
        // left as they were.
        EXPECT_EQ(platform::RenameNoReplace((tree / "f").string(), (tree / "e").string()), EEXIST);
        EXPECT_TRUE(fs::is_directory(tree / "e/inner"));
        EXPECT_TRUE(fs::is_directory(tree / "f"));
    }
}

// MoveToTrash fills TrashedItem with the moved item's path (file) and its info record (info); as
// above, each pass runs both with hard links allowed and with them refused.
TEST(NoReplaceFolder, TrashTakesFilesLinksAndFolders)
{
    for (bool linkRefused : {false, true}) {
        SCOPED_TRACE(linkRefused ? "no hard links either" : "hard links");
        TempTree t;
        Refuse refuse(linkRefused);
        const fs::path file = t / "calls/a.zyr", folder = t / "calls/old", link = t / "calls/l.zyr";
        TempTree::WriteAll(file, "audio");
        TempTree::WriteAll(folder / "x.zyr", "older audio");
        // The link's relative target "a.zyr" is trashed first, so later only the link itself can
        // be what moves.
        fs::create_symlink("a.zyr", link);
        platform::TrashedItem where;
        ASSERT_EQ(platform::MoveToTrash(file.string(), &where), 0);
        EXPECT_GT(noreplace::gRefusals.load(), 0);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(TempTree::ReadAll(where.file), "audio");
        EXPECT_TRUE(fs::exists(where.info));

        // A second item of the same name gets its own place; the first stays as it was.
        TempTree::WriteAll(file, "second");
        platform::TrashedItem second;
        // Same name "a.zyr" again: the second item must land at a different path.
        ASSERT_EQ(platform::MoveToTrash(file.string(), &second), 0);
        EXPECT_NE(second.file, where.file);
        EXPECT_EQ(TempTree::ReadAll(where.file), "audio");
        EXPECT_EQ(TempTree::ReadAll(second.file), "second");

        // where is reused, so each call overwrites its paths.
        ASSERT_EQ(platform::MoveToTrash(folder.string(), &where), 0);
        EXPECT_EQ(TempTree::ReadAll(fs::path(where.file) / "x.zyr"), "older audio");
        ASSERT_EQ(platform::MoveToTrash(link.string(), &where), 0);
        EXPECT_TRUE(fs::is_symlink(where.file));
        // symlink_status is used because exists would follow the link to the already-trashed a.zyr
        // and be false even if the link stayed.
        EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::not_found);
    }
}
