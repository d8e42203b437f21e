#include "platform/RegistryDocument.h"

#include <strings.h>

#include <boost/property_tree/xml_parser.hpp>
#include <charconv>
#include <sstream>

#include "platform/XmlText.h"

namespace platform {

namespace {

namespace pt = boost::property_tree;

std::optional<RegistryValue> ToValue(const pt::ptree& node)
{
    // A value is its element's text alone. An element that also holds elements is none: it
    // would be written back indented, as text that no longer reads as the value.
    for (const auto& [tag, child] : node)
        if (tag != "<xmlattr>")
            return std::nullopt;
    std::string type = node.get<std::string>("<xmlattr>.type", "");
    std::string text = node.get_value<std::string>();
    RegistryValue value;
    if (type == "REG_SZ") {
        if (text.size() > RegistryDocument::kMaxStringBytes)
            return std::nullopt;
        value.text = text;
        return value;
    }
    if (type != "REG_DWORD")
        return std::nullopt;
    uint32_t number = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (err != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    value.type = RegistryType::Number;
    value.number = number;
    return value;
}

// Blank text between elements is the file's layout, not content; kept, it would be written
// back as a line of its own, and the file would grow by one with every change.
void DropLayout(pt::ptree& node)
{
    bool holdsElements = false;
    for (auto& [tag, child] : node) {
        if (tag == "<xmlattr>")
            continue;
        holdsElements = true;
        DropLayout(child);
    }
    if (holdsElements && node.data().find_first_not_of(" \t\r\n") == std::string::npos)
        node.data().clear();
}

// A NUL character, which only a character reference can put in a parsed text, is no XML
// character: written back, it would cut the file short.
bool HoldsNul(const pt::ptree& node)
{
    if (node.data().find('\0') != std::string::npos)
        return true;
    for (const auto& [tag, child] : node)
        if (HoldsNul(child))
            return true;
    return false;
}

bool SameName(const pt::ptree& node, const std::string& name)
{
    return strcasecmp(node.get<std::string>("<xmlattr>.name", "").c_str(), name.c_str()) == 0;
}

} // namespace

std::optional<RegistryDocument> RegistryDocument::Parse(std::string_view text)
{
    if (text.size() > kMaxTextBytes)
        return std::nullopt;
    try {
        RegistryDocument document;
        ReadXmlText(text, document.tree_);
        if (HoldsNul(document.tree_))
            return std::nullopt; // as a strict parser would have it: the file does not parse
        DropLayout(document.tree_);
        return document;
    } catch (const pt::ptree_error&) {
        return std::nullopt;
    }
}

std::optional<RegistryValue> RegistryDocument::QueryValue(const std::string& name) const
{
    auto key = tree_.get_child_optional("key");
    if (!key)
        return std::nullopt;
    for (const auto& [tag, node] : *key)
        if (tag == "value" && SameName(node, name))
            return ToValue(node);
    return std::nullopt;
}

bool RegistryDocument::Change(const std::string& name, const RegistryValue* value)
{
    if (name.empty() || (value && value->text.size() > kMaxStringBytes))
        return false;
    if (name.find('\0') != std::string::npos || (value && value->text.find('\0') != std::string::npos))
        return false; // it could not be written
    if (!tree_.get_child_optional("key")) {
        if (!value)
            return false;
        tree_.put_child("key", pt::ptree());
    }
    pt::ptree& key = tree_.get_child("key");
    bool found = false;
    for (auto it = key.begin(); it != key.end();) {
        if (it->first == "value" && SameName(it->second, name)) {
            found = true;
            it = key.erase(it);
        } else {
            ++it;
        }
    }
    if (!value)
        return found;
    pt::ptree& node =
        key.add("value", value->type == RegistryType::Number ? std::to_string(value->number) : value->text);
    node.put("<xmlattr>.name", name);
    node.put("<xmlattr>.type", value->type == RegistryType::Number ? "REG_DWORD" : "REG_SZ");
    return true;
}

std::string RegistryDocument::Text() const
{
    std::ostringstream out;
    pt::write_xml(out, tree_, pt::xml_writer_make_settings<std::string>(' ', 4));
    return out.str();
}

} // namespace platform
