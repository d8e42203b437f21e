// The settings tree finds keys without regard to ASCII case, exactly as Boost's iptree did in
// the "C" locale, and reads and writes XML byte for byte as iptree does.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/SettingsTree.h"

namespace pt = boost::property_tree;

// All three spellings land on one node and the last put wins. The root then holds one child, and
// that child holds one.
TEST(SettingsTree, AsciiCaseVariantsFindOneNode)
{
    SettingsTree tree;
    tree.put("Recorder.Path", "a");
    tree.put("RECORDER.PATH", "b");
    tree.put("recorder.path", "c");
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.get_child("Recorder").size(), 1u);
    EXPECT_EQ(tree.get<std::string>("rEcOrDeR.pAtH"), "c");
    EXPECT_EQ(tree.count("RECORDER"), 1u);
}

// Only ASCII letters fold. The 't' and 'T' spellings merge, while the two keys whose first bytes
// differ above ASCII stay apart, which leaves two nodes.
TEST(SettingsTree, NonAsciiBytesCompareAsBytes)
{
    SettingsTree tree;
    tree.put("\xC3\x89t\xC3\xA9", "upper"); // "Été"
    tree.put("\xC3\xA9t\xC3\xA9", "lower"); // "été"
    tree.put("\xC3\x89T\xC3\xA9", "same as upper");
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.get<std::string>("\xC3\x89t\xC3\xA9"), "same as upper");
    EXPECT_EQ(tree.get<std::string>("\xC3\xA9T\xC3\xA9"), "lower");
}

TEST(SettingsTree, OrdersKeysAsIptree)
{
    // The keys cover the empty key, the punctuation next to both letter ranges, digits, and bytes
    // from 0x7f up, alone and after a letter.
    const std::vector<std::string> keys = {
        "",   "a", "A", "b",  "B", "ab",   "AB",   "aB",       "@",        "[",    "`",     "{",
        "_x", "Z", "z", "zz", "1", "\x7f", "\x80", "\xC3\x89", "\xC3\xA9", "\xff", "a\xff", "A\x80"};
    const AsciiLessNoCase ours;
    const pt::detail::less_nocase<std::string> theirs;
    // Every ordered pair is checked, so both comparators give the same strict order, including for
    // equal keys.
    for (const auto& a : keys)
        for (const auto& b : keys)
            EXPECT_EQ(ours(a, b), theirs(a, b)) << '"' << a << "\" < \"" << b << '"';
}

TEST(SettingsTree, XmlRoundTripMatchesIptree)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Profile><Recorder Enabled=\"1\"><Path>/tmp/x &amp; y</Path></Recorder>"
        "<recorder><path>second</path></recorder><!-- note --><Caf\xC3\xA9>1</Caf\xC3\xA9></Profile>";
    std::istringstream in1(text), in2(text);
    SettingsTree ours;
    pt::iptree theirs;
    pt::read_xml(in1, ours, pt::xml_parser::trim_whitespace);
    pt::read_xml(in2, theirs, pt::xml_parser::trim_whitespace);
    // The two case variants of the recorder element stay separate children. Lookup folds case in
    // element and attribute names, and it returns the attribute of the first match.
    EXPECT_EQ(ours.get<std::string>("PROFILE.recorder.<xmlattr>.enabled"), "1");

    std::ostringstream out1, out2;
    // Both trees are written with the same settings: one tab per level and a utf-8 declaration.
    // The output must match byte for byte, including the XML comment and the duplicate keys.
    const auto settings = pt::xml_writer_make_settings<std::string>('\t', 1, "utf-8");
    pt::write_xml(out1, ours, settings);
    pt::write_xml(out2, theirs, settings);
    EXPECT_EQ(out1.str(), out2.str());
}
