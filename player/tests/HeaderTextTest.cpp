// The header values read from a catalogue record's header text: the plain form in one pass,
// anything else through the property-tree reader, with the same values either way.
#include <gtest/gtest.h>

#include "player/HeaderText.h"

// Readable values in failure messages.
void PrintTo(const HeaderValues& v, std::ostream* os)
{
    *os << "{terminal '" << v.terminalId << "' caller '" << v.callerId << "' called '" << v.calledParty
        << "' comment '" << v.comment << "' direction '" << v.direction << "' duration " << v.duration
        << " ring " << v.ringTime << " type " << v.callType << " time " << v.time
        << (v.hasTime ? "" : " (none)") << " important " << v.important << " silenced " << v.silenced
        << " bookmarks " << v.bookmarks << "}";
}

namespace {

// Put in front of some case texts to check that the XML declaration is accepted.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The reference values: a full parse followed by ValuesOfTree; ParseHeaderText can throw, which
// the second test relies on.
HeaderValues TreeValues(const std::string& text)
{
    return ValuesOfTree(ParseHeaderText(text));
}

} // namespace

// What the writer produces is read in one pass and gives the tree's values exactly.
TEST(HeaderTextTest, WritersForm_IsReadInOnePass_WithTheTreesValues)
{
    // The values include &, <, >, quotes and surrounding spaces, so the writer has to escape them
    // and the one-pass reader has to restore them exactly.
    SettingsTree h;
    h.put("Header.<xmlattr>.terminal_id", "alice & bob");
    h.put("Header.<xmlattr>.caller_id", "<0123\"456'>");
    h.put("Header.<xmlattr>.called_party", "200");
    h.put("Header.<xmlattr>.duration", "65");
    h.put("Header.<xmlattr>.ring_time", "-3");
    // A call type that is not a number reads as 0, and the negative ring time stays negative.
    h.put("Header.<xmlattr>.call_type", "x3");
    h.put("Header.<xmlattr>.time", "1765700000");
    h.put("Header.<xmlattr>.important", "true");
    h.put("Header.<xmlattr>.silenced", "1");
    h.put("Header.<xmlattr>.direction", "incoming");
    h.put("Comment", " call back <soon> ");
    // One bookmark has start equal to end and one has a real span; with both present, bookmarks is
    // expected to be true.
    auto& marks = h.put_child("Bookmarks", {});
    auto& a = marks.add("Bookmark", "");
    a.put("<xmlattr>.name", "same");
    a.put("<xmlattr>.start", "5");
    a.put("<xmlattr>.end", "5");
    auto& b = marks.add("Bookmark", "");
    b.put("<xmlattr>.name", "real");
    b.put("<xmlattr>.start", "8000");
    b.put("<xmlattr>.end", "16000");
    const std::string text = HeaderTextOf(h);
    HeaderValues plain;
    ASSERT_TRUE(ReadPlainHeaderValues(text, plain)) << text;
    // Both readers must agree on every field, not only on the ones checked below.
    EXPECT_EQ(plain, TreeValues(text));
    EXPECT_EQ(plain.terminalId, "alice & bob");
    EXPECT_EQ(plain.callerId, "<0123\"456'>");
    EXPECT_EQ(plain.comment, " call back <soon> ");
    EXPECT_EQ(plain.duration, 65);
    EXPECT_EQ(plain.ringTime, -3);
    EXPECT_EQ(plain.callType, 0) << "not a number";
    EXPECT_EQ(plain.time, 1765700000);
    EXPECT_TRUE(plain.hasTime);
    EXPECT_TRUE(plain.important);
    EXPECT_TRUE(plain.silenced);
    EXPECT_TRUE(plain.bookmarks);
    EXPECT_EQ(plain.direction, "incoming");
}

// Texts outside the plain form go to the tree reader; every one gives the tree's values.
TEST(HeaderTextTest, OtherForms_GiveTheTreesValues)
{
    // plain says whether the one-pass reader is expected to accept the text; a rejected text is
    // left to the tree reader.
    const struct
    {
        const char* name;
        std::string text;
        bool plain;
    } cases[] = {
        {"empty", "", true},
        {"declaration only", kDecl, true},
        {"other letter case", std::string(kDecl) + "<header CALLER_ID=\"7\" Time=\" 12 \"/>", true},
        {"single quotes and spaces", "<Header caller_id = '7' time='+12' />", true},
        {"numeric entity", "<Header caller_id=\"&#55;\"/>", false},
        {"comment node", "<!-- x --><Header caller_id=\"7\"/>", false},
        {"cdata comment", "<Comment><![CDATA[a<b]]></Comment>", false},
        {"duplicate attribute", "<Header caller_id=\"7\" CALLER_ID=\"8\"/>", false},
        {"two headers", "<Header caller_id=\"7\"/><Header caller_id=\"8\"/>", false},
        {"unknown entity", "<Comment>&nbsp;</Comment>", false},
        {"nested text", "<Comment>a<b>c</b>d</Comment>", true},
        {"blank text dropped", "<Comment>  <x/>  </Comment>", true},
        {"unclosed", "<Header caller_id=\"7\">", false},
        {"bookmark without name first", "<Bookmarks><Bookmark start=\"1\" end=\"2\"/></Bookmarks>", true},
        {"bookmark in other case", "<Bookmarks><bookmark name=\"a\" start=\"1\" end=\"2\"/></Bookmarks>",
         true},
        {"huge number", "<Header time=\"123456789012345678901\" duration=\"99999999999\"/>", true},
        {"boolean words", "<Header important=\"yes\" silenced=\"01\"/>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderValues plain;
        // The one-pass reader has to refuse exactly the forms it cannot read, such as entities,
        // comment nodes, CDATA, duplicate attributes and a second header.
        EXPECT_EQ(ReadPlainHeaderValues(c.text, plain), c.plain);
        HeaderValues tree;
        bool parses = true;
        // Texts the tree reader rejects, such as the unclosed header, set parses to false.
        try {
            tree = TreeValues(c.text);
        } catch (const std::exception&) {
            parses = false;
        }
        // When the one-pass reader accepts a text, the tree reader must parse it too and give the
        // same values.
        if (c.plain) {
            ASSERT_TRUE(parses);
            EXPECT_EQ(plain, tree);
        }
        // ReadHeaderValues has to match the tree reader in both outcomes: the same values when it
        // parses, and an exception when it does not.
        if (parses)
            EXPECT_EQ(ReadHeaderValues(c.text), tree);
        else
            EXPECT_THROW(ReadHeaderValues(c.text), std::exception);
    }
}
