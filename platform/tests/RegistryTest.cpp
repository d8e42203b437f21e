#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "platform/RegistryStore.h"
#include "platform/XmlText.h"
#include "tests/support/TempTree.h"

using platform::RegistryKey;
using platform::RegistryType;

TEST(Registry, KeyPathMapsToOneFileUnderTheCommonFolder)
{
    TempTree tree;
    EXPECT_EQ(RegistryKey::KeyFile("HKEY_LOCAL_MACHINE\\Software\\MultiZyR\\MultiZyR"),
              tree / "common/Quorvane/Registry/HKEY_LOCAL_MACHINE/Software/MultiZyR/MultiZyR.xml");
    EXPECT_EQ(RegistryKey::KeyFile("HKEY_LOCAL_MACHINE/Software/X"),
              tree / "common/Quorvane/Registry/HKEY_LOCAL_MACHINE/Software/X.xml");
    for (const char* bad : {"", "A\\..\\B", "A\\\\B", "A/./B", "..", "A/"})
        EXPECT_TRUE(RegistryKey::KeyFile(bad).empty()) << bad;
}

TEST(Registry, TypedValuesRoundTripAndNamesIgnoreCase)
{
    TempTree tree;
    EXPECT_FALSE(RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\T"));
    auto key = RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\T", true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetNumber("ProcessDTMF", 35));
    ASSERT_TRUE(key->SetString("Path", "/srv/calls <&> \"x\""));
    ASSERT_TRUE(key->SetNumber("processdtmf", 0xFFFFFFFF)); // replaces
    auto reopened = RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\T");
    ASSERT_TRUE(reopened);
    auto number = reopened->QueryValue("PROCESSDTMF");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->type, RegistryType::Number);
    EXPECT_EQ(number->number, 0xFFFFFFFFu);
    auto text = reopened->QueryValue("Path");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, RegistryType::String);
    EXPECT_EQ(text->text, "/srv/calls <&> \"x\"");
    EXPECT_FALSE(reopened->QueryValue("Missing"));
    EXPECT_TRUE(reopened->DeleteValue("Path"));
    EXPECT_FALSE(reopened->DeleteValue("Path"));
    EXPECT_FALSE(reopened->QueryValue("Path"));
}

TEST(Registry, BrokenOrOversizedFilesReadAsMissingAndAreNotReplaced)
{
    TempTree tree;
    auto file = RegistryKey::KeyFile("HKEY_LOCAL_MACHINE\\Software\\B");
    TempTree::WriteAll(file, "<key><value name=\"A\" type=\"REG_DWORD\">12x</value><value name=\"B\"");
    auto key = RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\B");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->QueryValue("A"));
    EXPECT_FALSE(key->SetNumber("A", 1));
    EXPECT_EQ(TempTree::ReadAll(file),
              "<key><value name=\"A\" type=\"REG_DWORD\">12x</value><value name=\"B\"");

    TempTree::WriteAll(file, "<key><value name=\"A\" type=\"REG_DWORD\">12x</value>"
                             "<value name=\"C\" type=\"REG_BINARY\">00</value></key>");
    EXPECT_FALSE(key->QueryValue("A")); // not a number
    EXPECT_FALSE(key->QueryValue("C")); // no such type here
    TempTree::WriteAll(file, std::string(RegistryKey::kMaxFileBytes + 1, ' '));
    EXPECT_FALSE(key->QueryValue("A"));
}

// The key's text parsed and changed in memory gives byte for byte the file the key writes
// for the same changes, and reads its values back.
TEST(RegistryDocument, ChangesInMemoryWriteTheKeysOwnFile)
{
    TempTree tree;
    const char* path = "HKEY_LOCAL_MACHINE\\Software\\T";
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<key>\n"
                             "    <value name=\"Path\" type=\"REG_SZ\">/srv/calls/</value>\n"
                             "    <value name=\"Old\" type=\"REG_DWORD\">4</value>\n</key>\n";
    TempTree::WriteAll(RegistryKey::KeyFile(path), text);
    auto key = RegistryKey::Open(path);
    ASSERT_TRUE(key);
    auto document = platform::RegistryDocument::Parse(text);
    ASSERT_TRUE(document);
    platform::RegistryValue number;
    number.type = RegistryType::Number;
    number.number = 7;
    ASSERT_TRUE(key->SetNumber("ProcessDTMF", 7));
    ASSERT_TRUE(key->DeleteValue("old"));
    ASSERT_TRUE(document->Change("ProcessDTMF", &number));
    ASSERT_TRUE(document->Change("old", nullptr));
    EXPECT_FALSE(document->Change("old", nullptr));
    EXPECT_FALSE(document->Change("", &number));
    EXPECT_EQ(document->Text(), TempTree::ReadAll(RegistryKey::KeyFile(path)));
    auto back = platform::RegistryDocument::Parse(document->Text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->QueryValue("processdtmf")->number, 7u);
    EXPECT_EQ(back->QueryValue("PATH")->text, "/srv/calls/");
    EXPECT_FALSE(back->QueryValue("Old"));
    EXPECT_FALSE(platform::RegistryDocument::Parse("<key><value"));
    EXPECT_FALSE(platform::RegistryDocument().Change("Missing", nullptr));
    EXPECT_EQ(platform::RegistryDocument().Text(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
}

// A value element that holds elements as well as its text is no value: read as one, it
// would not survive the next change of the key, which writes it back indented.
TEST(RegistryDocument, AValueHoldingElementsIsNoValue_BeforeOrAfterAChange)
{
    TempTree tree;
    const char* path = "HKEY_LOCAL_MACHINE\\Software\\T";
    TempTree::WriteAll(RegistryKey::KeyFile(path),
                       "<key><value name=\"DTMFStopKey\" type=\"REG_DWORD\">55<x>a</x>00</value>"
                       "<value name=\"Path\" type=\"REG_SZ\">/srv<b/>/calls</value>"
                       "<value name=\"Good\" type=\"REG_DWORD\">3</value></key>");
    auto key = RegistryKey::Open(path);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->QueryValue("DTMFStopKey"));
    EXPECT_FALSE(key->QueryValue("Path"));
    ASSERT_TRUE(key->SetNumber("Other", 1));
    EXPECT_FALSE(key->QueryValue("DTMFStopKey"));
    EXPECT_FALSE(key->QueryValue("Path"));
    ASSERT_TRUE(key->QueryValue("Good"));
    EXPECT_EQ(key->QueryValue("Good")->number, 3u);
}

// Changing a key again and again writes the same file each time: the blank layout between
// its values is not kept as text, which made the file grow by a line with every change
// until it passed the size limit and every value read as missing.
TEST(RegistryDocument, RepeatedChangesKeepTheFileAsItWas)
{
    TempTree tree;
    const char* path = "HKEY_LOCAL_MACHINE\\Software\\T";
    auto key = RegistryKey::Open(path, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetString("Path", " /srv/calls "));
    ASSERT_TRUE(key->SetNumber("N", 1));
    const std::string once = TempTree::ReadAll(RegistryKey::KeyFile(path));
    EXPECT_EQ(once, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<key>\n"
                    "    <value name=\"Path\" type=\"REG_SZ\"> /srv/calls </value>\n"
                    "    <value name=\"N\" type=\"REG_DWORD\">1</value>\n</key>\n");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(key->SetNumber("N", 1));
    const std::string again = TempTree::ReadAll(RegistryKey::KeyFile(path));
    EXPECT_EQ(again.size(), once.size());
    EXPECT_EQ(key->QueryValue("Path")->text, " /srv/calls ");
}

// A NUL character cannot be written into a key file: written, it cut the file short, which
// then did not parse, and every value of the key was lost. A file whose character
// references make one does not parse (it is kept as it is), and a text holding one is
// refused.
TEST(RegistryDocument, ANulCharacterIsNeitherReadNorWritten)
{
    TempTree tree;
    const char* path = "HKEY_LOCAL_MACHINE\\Software\\T";
    const std::string text = "<key><value name=\"Path\" type=\"REG_SZ\">a&#0;b</value>"
                             "<value name=\"N\" type=\"REG_DWORD\">3</value></key>";
    TempTree::WriteAll(RegistryKey::KeyFile(path), text);
    EXPECT_FALSE(platform::RegistryDocument::Parse(text));
    auto key = RegistryKey::Open(path);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->SetNumber("Other", 1));
    EXPECT_EQ(TempTree::ReadAll(RegistryKey::KeyFile(path)), text);

    TempTree::WriteAll(RegistryKey::KeyFile(path),
                       "<key><value name=\"N\" type=\"REG_DWORD\">3</value></key>");
    EXPECT_FALSE(key->SetString("Path", std::string("a\0b", 3)));
    EXPECT_FALSE(key->SetNumber(std::string("N\0x", 3), 1));
    ASSERT_TRUE(key->QueryValue("N"));
    EXPECT_EQ(key->QueryValue("N")->number, 3u);
    platform::RegistryValue nul;
    nul.text = std::string("a\0b", 3);
    platform::RegistryDocument document;
    EXPECT_FALSE(document.Change("Path", &nul));
    EXPECT_TRUE(platform::RegistryDocument::Parse(document.Text()));
}

// A key held as its file's text in memory answers and changes exactly as the key's file:
// the same results and the same text afterwards, from a missing, a good, a broken and an
// oversized file.
TEST(RegistryTexts, KeysInMemoryAnswerAndChangeAsTheirFiles)
{
    TempTree tree;
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\M";
    const std::string file = RegistryKey::KeyFile(key).string();
    platform::RegistryValue text;
    text.text = "/srv/calls <&>";
    platform::RegistryValue tooLong;
    tooLong.text.assign(RegistryKey::kMaxStringBytes + 1, 'x');
    const std::optional<std::string> starts[] = {
        std::nullopt,
        "<key>\n    <value name=\"A\" type=\"REG_DWORD\">7</value>\n</key>\n",
        "<key><value name=\"A\"",
        std::string(RegistryKey::kMaxFileBytes + 1, ' '),
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start ? start->substr(0, 40) : "missing");
        std::filesystem::remove(file);
        std::map<std::string, std::string> texts;
        if (start) {
            TempTree::WriteAll(file, *start);
            texts[file] = *start;
        }
        platform::RegistryTexts memory(texts);
        platform::RegistryStore& disk = platform::RegistryStore::Files();
        auto same = [&](const char* step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(memory.Exists(key), disk.Exists(key));
            const auto a = memory.Read(key), b = disk.Read(key);
            ASSERT_EQ(a.has_value(), b.has_value());
            if (a) {
                EXPECT_EQ(a->Text(), b->Text());
            }
            const bool onDisk = std::filesystem::exists(file);
            ASSERT_EQ(texts.count(file) != 0, onDisk);
            if (onDisk) {
                EXPECT_EQ(texts[file], TempTree::ReadAll(file));
            }
        };
        same("as given");
        EXPECT_EQ(memory.SetNumber(key, "A", 9), disk.SetNumber(key, "A", 9));
        same("a number");
        EXPECT_EQ(memory.Change(key, "Path", &text), disk.Change(key, "Path", &text));
        same("a text");
        EXPECT_EQ(memory.Change(key, "Long", &tooLong), disk.Change(key, "Long", &tooLong));
        EXPECT_EQ(memory.Change(key, "", &text), disk.Change(key, "", &text));
        same("refused values");
        EXPECT_EQ(memory.Change(key, "a", nullptr), disk.Change(key, "a", nullptr));
        EXPECT_EQ(memory.Change(key, "Gone", nullptr), disk.Change(key, "Gone", nullptr));
        same("removed values");
    }
    std::map<std::string, std::string> none;
    platform::RegistryTexts memory(none);
    EXPECT_FALSE(memory.Exists("A\\..\\B"));
    EXPECT_FALSE(memory.SetNumber("A\\..\\B", "A", 1));
    EXPECT_TRUE(none.empty());
}

// The settings parser reads a text as boost's read_xml reads a stream holding it: the same
// tree for every flag, and the same error where it does not parse.
TEST(ReadXmlText, ReadsAsReadXmlDoes)
{
    namespace pt = boost::property_tree;
    const std::string texts[] = {
        "<?xml version=\"1.0\"?>\n<profile version=\"1\">\n  <section name=\"s\">\n"
        "    <A>  two  words  </A>\n    <!-- note -->\n    <B/>\n  </section>\n</profile>\n",
        "<a>x<b>y</b>z<![CDATA[<c>]]>&amp;&#65;</a>",
        "",
        "<a><b></a>",
        "<a>\n\n<b attr=\"1></b></a>",
        std::string("<a>\0</a>", 8),
    };
    for (const std::string& text : texts) {
        for (int flags : {0, pt::xml_parser::trim_whitespace, pt::xml_parser::no_comments,
                          pt::xml_parser::trim_whitespace | pt::xml_parser::no_comments}) {
            SCOPED_TRACE(text + " flags " + std::to_string(flags));
            pt::ptree ours, theirs;
            std::string ourError, theirError;
            try {
                platform::ReadXmlText(text, ours, flags, "f.xml");
            } catch (const pt::xml_parser_error& e) {
                ourError = e.what();
            }
            try {
                std::istringstream in(text);
                pt::read_xml(in, theirs, flags);
            } catch (const pt::xml_parser_error& e) {
                theirError = e.what();
            }
            // read_xml names no file when it reads a stream.
            if (!theirError.empty())
                theirError.replace(0, theirError.find('('), "f.xml");
            EXPECT_EQ(ourError, theirError);
            EXPECT_TRUE(ours == theirs);
        }
    }
}
