/*
 * Exercises XMLSettings, a property tree read from and saved to an XML file, along with the
 * helpers that find or create the settings section and the SettingsTexts store that keeps
 * documents in memory by path. Each test builds its files in its own TempTree and checks what
 * loading gives for missing, empty and malformed input. It also checks how Save lays out, protects
 * and replaces the file, and that text loaded from memory matches the same text read from disk.
 */
#include "common/XMLSettings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "common/SettingsFiles.h"
#include "tests/support/TempTree.h"

// A missing file and a zero-length one both end as an empty tree, and a lookup then falls back to
// the default it is given.
TEST(XMLSettings, MissingOrEmptyFileGivesEmptyTreeAndDefaults)
{
    TempTree t;
    XMLSettings missing((t / "none.xml").string());
    EXPECT_TRUE(missing.tree().empty());
    EXPECT_FALSE(missing.Loaded());
    EXPECT_EQ(missing.GetWideString("profile.section.Path", "dflt"), "dflt");
    TempTree::WriteAll(t / "empty.xml", "");
    XMLSettings empty((t / "empty.xml").string());
    EXPECT_TRUE(empty.tree().empty());
}

TEST(XMLSettings, KeysMatchWithoutRegardToCase)
{
    TempTree t;
    // The blanks around the Path value check that reads trim them, so the value comes back as
    // /calls.
    TempTree::WriteAll(t / "s.xml", "<?xml version=\"1.0\"?><profile><section><Path>  /calls  </Path>"
                                    "<Volume>7</Volume></section></profile>");
    XMLSettings s((t / "s.xml").string());
    // Every segment of the key is matched without regard to case, so PATH, PROFILE and volume
    // still find the stored elements, while an absent key still yields its default.
    EXPECT_EQ(s.GetWideString("profile.section.PATH", ""), "/calls");
    EXPECT_EQ(s.Get<int>("PROFILE.Section.volume", 0), 7);
    EXPECT_EQ(s.Get<int>("profile.section.missing", 5), 5);
}

TEST(XMLSettings, SaveWritesDeclarationAndTwoBlankIndentation)
{
    TempTree t;
    XMLSettings s;
    // The escaped high bytes must be written out unchanged and the ampersand as an entity, as the
    // expected text shows.
    s.SetPath("/home/zo\xc3\xab/My Calls & more");
    s.Put("profile.section.Count", 3);
    s.Save((t / "out.xml").string());
    std::string text = TempTree::ReadAll(t / "out.xml");
    // Elements appear in the order they were put, Path before Count, each level indented by two
    // blanks, with a newline after the closing root tag.
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<profile>\n"
                    "  <section>\n"
                    "    <Path>/home/zo\xc3\xab/My Calls &amp; more</Path>\n"
                    "    <Count>3</Count>\n"
                    "  </section>\n"
                    "</profile>\n");
    XMLSettings back((t / "out.xml").string());
    EXPECT_EQ(back.GetWideString("profile.section.path", ""), "/home/zo\xc3\xab/My Calls & more");
    struct stat st
    {
    };
    ASSERT_EQ(stat((t / "out.xml").c_str(), &st), 0);
    // A file that did not exist before is created with mode 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(XMLSettings, SaveAfterClearHasNoPathAndThrows)
{
    TempTree t;
    // Clear drops the stored path as well as the tree, so the argument-less Save has nowhere to
    // write and must throw.
    XMLSettings s((t / "a.xml").string());
    s.Clear();
    EXPECT_THROW(s.Save(), std::exception);
}

TEST(XMLSettings, FailedSaveKeepsTheOldFile)
{
    TempTree t;
    TempTree::WriteAll(t / "cfg/s.xml", "<profile><section><A>1</A></section></profile>");
    XMLSettings s((t / "cfg/s.xml").string());
    s.Put("profile.section.A", 2);
    // A hundred 50-character fillers make the text thousands of bytes long, far past the 64-byte
    // limit set below, so the write cannot finish.
    for (int i = 0; i < 100; ++i)
        s.Put("profile.section.Filler" + std::to_string(i), std::string(50, 'x'));
    // A file-size limit makes the write fail part way, as a full disk would (also for root).
    signal(SIGXFSZ, SIG_IGN);
    // Ignoring SIGXFSZ makes the oversized write fail with an error instead of ending the process.
    // The hard limit keeps its old value because an unprivileged process could not raise it again.
    // The old limits are restored before the file is read back.
    rlimit old{}, small{64, 64};
    getrlimit(RLIMIT_FSIZE, &old);
    small.rlim_max = old.rlim_max;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(s.Save(), std::exception);
    setrlimit(RLIMIT_FSIZE, &old);
    // The original bytes prove the failed save never touched the file it was to replace.
    EXPECT_EQ(TempTree::ReadAll(t / "cfg/s.xml"), "<profile><section><A>1</A></section></profile>");
}

TEST(XMLSettings, MalformedFileLeavesEmptyTree)
{
    TempTree t;
    // The A element is never closed, so parsing fails: the tree stays empty and Loaded reports
    // false.
    TempTree::WriteAll(t / "bad.xml", "<profile><section><A>1</section>");
    XMLSettings s((t / "bad.xml").string());
    EXPECT_TRUE(s.tree().empty());
    EXPECT_FALSE(s.Loaded());
}

TEST(XMLSettings, FailedSaveLeavesNoTemporaryFileBehind)
{
    TempTree t;
    XMLSettings s;
    s.Put("profile.section.A", 1);
    // The target folder does not exist, so this save throws. The later good save and a count of
    // exactly one regular file in the root show that neither attempt left a temporary file there.
    EXPECT_THROW(s.Save((t / "no/such/folder/s.xml").string()), std::exception);
    s.Save((t / "s.xml").string());
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(t.Root()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// Saving over a file keeps its mode (a private file stays private); a new file is 0640.
TEST(XMLSettings, SaveKeepsTheExistingFilesMode)
{
    TempTree t;
    // The 0400 entry checks that even a file without write permission is replaced by Save and
    // keeps its mode.
    const unsigned modes[] = {0600, 0644, 0640, 0400};
    for (unsigned mode : modes) {
        const std::string path = (t / ("m" + std::to_string(mode) + ".xml")).string();
        TempTree::WriteAll(path, "<profile><section><Path>/a</Path></section></profile>");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        XMLSettings s(path);
        s.SetPath("/b");
        s.Save();
        struct stat st = {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Printing the mode in octal makes a failure message read like the chmod argument.
        EXPECT_EQ(st.st_mode & 0777, mode) << std::oct << mode;
        EXPECT_EQ(XMLSettings(path).GetWideString("profile.section.Path", ""), "/b");
    }
    const std::string fresh = (t / "fresh.xml").string();
    XMLSettings s(fresh);
    s.SetPath("/c");
    s.Save();
    struct stat st = {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The settings section is found under the first root element only, by its name; a fresh
// profile holds exactly one, empty.
TEST(XMLSettings, SettingsSectionIsFoundByNameUnderTheRoot)
{
    TempTree t;
    struct Case
    {
        const char* text;
        const char* expectedPath; // nullptr: no section
    };
    // In the first case a section named other comes first, so taking the first section would give
    // /o rather than /s. In the second, the only section has no name attribute and must not be
    // found.
    const Case cases[] = {
        {"<profile><section name=\"other\"><Path>/o</Path></section>"
         "<section name=\"settings\"><Path>/s</Path></section></profile>",
         "/s"},
        {"<profile><section><Path>/n</Path></section></profile>", nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = (t / "s.xml").string();
        TempTree::WriteAll(path, c.text);
        XMLSettings doc(path);
        // FindSettingsSection returns a pointer into the document's own tree, or nullptr when no
        // section qualifies.
        const XMLSettings::Tree* section = FindSettingsSection(doc.tree());
        if (!c.expectedPath) {
            EXPECT_EQ(section, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(section, nullptr) << c.text;
        EXPECT_EQ(section->get<std::string>("Path", ""), c.expectedPath);
    }

    XMLSettings fresh;
    // AddEmptySettingsProfile builds the profile root with a version attribute of 1 and one
    // settings section inside it.
    AddEmptySettingsProfile(fresh.tree());
    XMLSettings::Tree* section = FindSettingsSection(fresh.tree());
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->size(), 1u); // the name attribute only
    EXPECT_EQ(fresh.tree().get<std::string>("profile.<xmlattr>.version", ""), "1");
}

// A text given in memory parses exactly as the file holding it, and the text a document
// would be saved as is the file Save writes.
TEST(XMLSettings, TextInMemoryReadsAndWritesAsItsFile)
{
    TempTree t;
    const std::string text = "<?xml version=\"1.0\"?><profile version=\"1\"><section name=\"settings\">"
                             "<Path>/calls</Path><Count>3</Count></section></profile>";
    TempTree::WriteAll(t / "in.xml", text);
    XMLSettings file((t / "in.xml").string());
    XMLSettings memory;
    // The second argument is what Path() reports afterwards, in place of a file name.
    memory.LoadText(text, "in memory");
    ASSERT_TRUE(memory.Loaded());
    EXPECT_EQ(memory.tree(), file.tree());
    EXPECT_EQ(memory.Path(), "in memory");
    file.Save((t / "out.xml").string());
    // Text renders the document as Save would write it, so it must equal the saved file byte for
    // byte, declaration and indentation included.
    EXPECT_EQ(memory.Text(), TempTree::ReadAll(t / "out.xml"));

    // A failed LoadText discards the tree loaded just before it rather than keeping it.
    memory.LoadText("<profile><unclosed></profile>", "broken");
    EXPECT_FALSE(memory.Loaded());
    EXPECT_TRUE(memory.tree().empty());
}

TEST(SettingsTexts, SavedDocumentsLoadBackAndMissingPathsReadAsMissingFiles)
{
    // SettingsTexts keeps each saved document's text in its public texts map, keyed by the path
    // given, without touching the disk.
    SettingsTexts memory;
    XMLSettings doc;
    doc.Put("profile.section.Count", 4);
    memory.Save(doc, "/nowhere/a.xml");
    ASSERT_TRUE(memory.Exists("/nowhere/a.xml"));
    EXPECT_EQ(memory.texts.at("/nowhere/a.xml"), doc.Text());
    XMLSettings back;
    memory.Load(back, "/nowhere/a.xml");
    EXPECT_TRUE(back.Loaded());
    EXPECT_EQ(back.Get<int>("profile.section.Count", 0), 4);
    // Loading a path the store never saw behaves like opening a missing file: nothing is loaded
    // and the tree is empty, yet the path is still recorded.
    memory.Load(back, "/nowhere/b.xml");
    EXPECT_FALSE(memory.Exists("/nowhere/b.xml"));
    EXPECT_FALSE(back.Loaded());
    EXPECT_TRUE(back.tree().empty());
    EXPECT_EQ(back.Path(), "/nowhere/b.xml");
}
