#pragma once
// Reads an XML text into a property tree exactly as boost::property_tree::read_xml reads a
// stream holding it (same parser, flags, tree and errors), but from the text in one copy:
// read_xml takes the stream in a character at a time, which cost more than the parse of
// a settings file itself.
#include <algorithm>
#include <boost/property_tree/xml_parser.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Throws boost::property_tree::xml_parser_error as read_xml does; name is the file's name
// in its message.
template <class Ptree>
void ReadXmlText(std::string_view text, Ptree& tree, int flags = 0, const std::string& name = {})
{
    namespace xml = boost::property_tree::xml_parser;
    namespace rx = boost::property_tree::detail::rapidxml;
    using Ch = typename Ptree::key_type::value_type;
    // rapidxml parses in place: a zero-terminated copy it may write into.
    std::vector<Ch> buffer(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer.begin());
    constexpr int kTrim = rx::parse_normalize_whitespace | rx::parse_trim_whitespace;
    try {
        rx::xml_document<Ch> doc;
        if (flags & xml::no_comments) {
            if (flags & xml::trim_whitespace)
                doc.template parse<kTrim>(buffer.data());
            else
                doc.template parse<0>(buffer.data());
        } else {
            if (flags & xml::trim_whitespace)
                doc.template parse<kTrim | rx::parse_comment_nodes>(buffer.data());
            else
                doc.template parse<rx::parse_comment_nodes>(buffer.data());
        }
        Ptree local;
        for (rx::xml_node<Ch>* child = doc.first_node(); child; child = child->next_sibling())
            xml::read_xml_node(child, local, flags);
        tree.swap(local);
    } catch (rx::parse_error& e) {
        const long line = static_cast<long>(std::count(buffer.data(), e.where<Ch>(), Ch('\n')) + 1);
        throw xml::xml_parser_error(e.what(), name, line);
    }
}

} // namespace platform
