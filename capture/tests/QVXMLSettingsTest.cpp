/*
 * Tests CQVXMLSettings, a wrapper around a TinyXML document. Create builds a root element carrying
 * a version attribute, Save writes it with an XML declaration, and Load reads back the root name
 * and version. The typed GetText overloads each have their own parse and failure rules. Save
 * refuses any document whose text would not parse back, and IsElementName decides which element
 * names are valid.
 */
#include "capture/QVXMLSettings.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "tests/support/TempTree.h"

TEST(QVXMLSettings, CreateAndSaveWriteTheSkeleton)
{
    TempTree tree;
    std::string path = (tree / "a.xml").string();
    CQVXMLSettings doc;
    // Create returns the root element, so the other tests can add children to it directly.
    ASSERT_NE(doc.Create(path, "profile", "1"), nullptr);
    ASSERT_TRUE(doc.Save());
    std::string text = TempTree::ReadAll(path);
    EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"), std::string::npos);
    EXPECT_NE(text.find("<profile version=\"1\" />"), std::string::npos);
    std::string root, version;
    // The root-name and version pointers are optional outputs filled from the loaded file.
    EXPECT_TRUE(doc.Load(path, &root, &version));
    EXPECT_EQ(root, "profile");
    EXPECT_EQ(version, "1");
}

TEST(QVXMLSettings, TypedTextsReadAsTheDesignSays)
{
    TempTree tree;
    std::string path = (tree / "b.xml").string();
    TempTree::WriteAll(path, "<profile version=\"1\"><section name=\"settings\">"
                             "<Flag>TRUE</Flag><One>1</One><Num>42abc</Num><Bad>abc</Bad><Empty/>"
                             "</section></profile>");
    CQVXMLSettings doc;
    ASSERT_TRUE(doc.Load(path));
    TiXmlElement* section = doc.FindSection("settings");
    ASSERT_NE(section, nullptr);
    bool flag = false;
    // The text TRUE reads as true, while 1 parses successfully but yields false.
    EXPECT_TRUE(CQVXMLSettings::GetText(CQVXMLSettings::FirstChild(section, "Flag"), flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(CQVXMLSettings::GetText(CQVXMLSettings::FirstChild(section, "One"), flag));
    EXPECT_FALSE(flag);
    int number = 0;
    // Leading digits are accepted and trailing text is ignored, so 42abc reads as 42.
    EXPECT_TRUE(CQVXMLSettings::GetText(CQVXMLSettings::FirstChild(section, "Num"), number));
    EXPECT_EQ(number, 42);
    // The third argument is the value stored when parsing fails: abc returns false and leaves 7.
    EXPECT_FALSE(CQVXMLSettings::GetText(CQVXMLSettings::FirstChild(section, "Bad"), number, 7));
    EXPECT_EQ(number, 7);
    std::string text = "x";
    // An empty element returns false and clears the string; a missing child also returns false.
    EXPECT_FALSE(CQVXMLSettings::GetText(CQVXMLSettings::FirstChild(section, "Empty"), text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(CQVXMLSettings::GetText(CQVXMLSettings::FirstChild(section, "Missing"), text));
}

TEST(QVXMLSettings, HalfIsWrittenWithSixDecimalsAndReadsBack)
{
    TempTree tree;
    std::string path = (tree / "c.xml").string();
    CQVXMLSettings doc;
    TiXmlElement* value = CQVXMLSettings::AddElement(doc.Create(path, "profile", "1"), "Half");
    // A double is written with six decimals, so 0.5 becomes 0.500000.
    CQVXMLSettings::AddText(value, 0.5);
    ASSERT_TRUE(doc.Save());
    EXPECT_NE(TempTree::ReadAll(path).find("<Half>0.500000</Half>"), std::string::npos);
    CQVXMLSettings again;
    ASSERT_TRUE(again.Load(path));
    double half = 0;
    EXPECT_TRUE(CQVXMLSettings::GetText(CQVXMLSettings::FirstChild(again.GetRoot(), "Half"), half));
    // Exact equality is valid here because 0.5 is exactly representable.
    EXPECT_EQ(half, 0.5);
}

TEST(QVXMLSettings, MalformedOrSectionlessFilesFindNothing)
{
    TempTree tree;
    std::string path = (tree / "d.xml").string();
    CQVXMLSettings doc;
    // The unclosed section makes Load fail, and afterwards no section can be found.
    TempTree::WriteAll(path, "<profile><section name=\"settings\"><A>1</A></profile>");
    EXPECT_FALSE(doc.Load(path));
    EXPECT_EQ(doc.FindSection("settings"), nullptr);
    // Section names are matched case-sensitively, so Settings does not match settings.
    TempTree::WriteAll(path, "<profile><section name=\"Settings\"><A>1</A></section></profile>");
    EXPECT_TRUE(doc.Load(path));
    EXPECT_EQ(doc.FindSection("settings"), nullptr);
    EXPECT_FALSE(doc.Load((tree / "missing.xml").string()));
    // Null elements are handled: removing from null returns false and adding to null returns null.
    EXPECT_FALSE(CQVXMLSettings::RemoveFirstChild(nullptr));
    EXPECT_EQ(CQVXMLSettings::AddElement(nullptr, "x"), nullptr);
}

// A document whose text would not parse back is never written: the file keeps what it held.
TEST(QVXMLSettings, SaveRefusesATextThatDoesNotParseBack)
{
    TempTree tree;
    const std::string path = (tree / "c.xml").string();
    CQVXMLSettings doc;
    TiXmlElement* root = doc.Create(path, "profile", "1");
    ASSERT_TRUE(doc.Save());
    const std::string good = TempTree::ReadAll(path);
    // Each name is invalid; the failed Save must set LastError and leave the previously saved file
    // byte for byte the same.
    for (const char* name : {"bad key", "", "a<b"}) {
        CQVXMLSettings::AddText(CQVXMLSettings::AddElement(root, name), "x");
        EXPECT_FALSE(doc.Save()) << name;
        EXPECT_NE(doc.LastError().find("would not parse back"), std::string::npos) << doc.LastError();
        EXPECT_EQ(TempTree::ReadAll(path), good) << name;
        // Dropping the bad child restores a valid tree, so the next pass and the final Save start
        // clean.
        root->RemoveChild(root->LastChild());
    }
    EXPECT_TRUE(doc.Save());
}

TEST(QVXMLSettings, ElementNames)
{
    // Accepted names may start with a letter, an underscore or a non-ASCII byte, and may continue
    // with digits, hyphens, dots and colons.
    for (const char* name : {"a", "_a", "A1", "a-b.c", "ns:key", "\xC3\xA9t\xC3\xA9"})
        EXPECT_TRUE(CQVXMLSettings::IsElementName(name)) << name;
    // Rejected names are empty, start with a digit, hyphen, dot or colon, or contain whitespace,
    // markup characters or other punctuation.
    for (const char* name :
         {"", "1a", "-a", ".a", ":a", "a b", "a<b", "a>b", "a&b", "a'b", "a\"b", "a/b", "a=b", "a\tb", "a?"})
        EXPECT_FALSE(CQVXMLSettings::IsElementName(name)) << name;
}
