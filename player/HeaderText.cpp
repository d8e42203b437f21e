/*
 * ReadHeaderValues first tries PlainReader. This recursive parser builds Element records whose
 * names are views into the text, so elements must not outlive that text. It refuses anything
 * outside the plain form. From the top-level Header, Comment and Bookmarks elements it converts
 * attributes as the property tree would. When the plain parse refuses, the text goes whole to the
 * property-tree reader and ValuesOfTree reads the same keys from the tree. On the plain path,
 * top-level and attribute names match without regard to ASCII case.
 */
#include "player/HeaderText.h"

#include <boost/property_tree/xml_parser.hpp>
#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

namespace pt = boost::property_tree;

namespace {

// The plain parse fails when nesting goes deeper than depth 16 (a top element is depth 0). Such
// text goes to the tree reader instead, which keeps recursion here bounded.
constexpr int kMaxDepth = 16;

// Values converted exactly as the property tree converts them: plain numbers and flags
// here, anything else through the tree's own stream translator.
template <class T> std::optional<T> Convert(std::string_view text)
{
    if constexpr (std::is_same_v<T, bool>) {
        // Only these four spellings are handled here; "TRUE" or " 1" go to the stream translator.
        if (text == "1" || text == "true")
            return true;
        if (text == "0" || text == "false")
            return false;
    } else {
        // digits counts the characters after an optional leading '-'. "-42" gives 2 and parses
        // here; "-" or "" give 0 and go to the translator. At most 18 digits always fit in int64.
        const size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
        if (digits > 0 && digits <= 18 &&
            text.find_first_not_of("0123456789", text.size() - digits) == std::string_view::npos) {
            T value = 0;
            // For int, from_chars reports out-of-range on, for example, "9999999999", and the
            // translator then decides.
            if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc())
                return value;
        }
    }
    // Anything else, such as "+5", " 7" or "1e3", goes to the stream translator; no value comes
    // back when it cannot convert.
    const boost::optional<T> v =
        pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>(std::locale())
            .get_value(std::string(text));
    return v ? std::optional<T>(*v) : std::nullopt;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Case folding covers only 'a' to 'z', by subtracting 32. "HEADER" matches "header", while every
// other byte must match exactly.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

struct Attribute
{
    std::string_view name;
    std::string value;
};

struct Element
{
    std::string_view name;
    std::vector<Attribute> attributes;
    std::string text;
    std::vector<Element> children;

    const Attribute* Find(std::string_view key) const
    {
        for (const auto& a : attributes)
            if (SameName(a.name, key))
                return &a;
        return nullptr;
    }
};

// The plain form only; any other construct makes Parse false.
class PlainReader
{
public:
    explicit PlainReader(std::string_view text) : s_(text) {}

    bool Parse(std::vector<Element>& top)
    {
        // A NUL byte anywhere sends the whole text to the tree reader.
        if (s_.find('\0') != std::string_view::npos)
            return false;
        // The declaration is recognised only when white space follows "<?xml". Its content up to
        // the first "?>" is skipped without checking.
        if (s_.substr(0, 5) == "<?xml" && s_.size() > 5 && IsSpace(s_[5])) {
            const size_t end = s_.find("?>");
            if (end == std::string_view::npos)
                return false;
            pos_ = end + 2;
        }
        for (;;) {
            SkipSpace();
            if (pos_ == s_.size())
                return true;
            // Any non-space text between top elements refuses the plain form.
            if (s_[pos_] != '<')
                return false;
            top.emplace_back();
            if (!ParseElement(top.back(), 0))
                return false;
        }
    }

private:
    void SkipSpace()
    {
        while (pos_ < s_.size() && IsSpace(s_[pos_]))
            ++pos_;
    }

    // Names that ScanHeaderName rejects, such as ones with a colon or a leading digit, fail the
    // plain parse.
    bool Name(std::string_view& out) { return ScanHeaderName(s_, pos_, out); }

    // Text up to stop, with the five named entities decoded; false for any other '&'.
    static bool Decode(std::string_view raw, std::string& out)
    {
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (size_t i = 0; i < raw.size();) {
            if (raw[i] != '&') {
                // find returns npos when no '&' remains, and min clamps it so the rest of raw is
                // copied.
                const size_t next = std::min(raw.find('&', i), raw.size());
                out.append(raw.substr(i, next - i));
                i = next;
                continue;
            }
            bool known = false;
            for (const auto& [name, c] : kEntities)
                if (raw.substr(i, name.size()) == name) {
                    out.push_back(c);
                    i += name.size();
                    known = true;
                    break;
                }
            // Numeric entities such as "&#65;", or a lone '&', refuse the plain form.
            if (!known)
                return false;
        }
        return true;
    }

    bool ParseAttributes(Element& e)
    {
        for (;;) {
            // before marks where this round started, so an attribute that directly follows a name
            // or closing quote, with no space, can be detected.
            const size_t before = pos_;
            SkipSpace();
            if (pos_ >= s_.size())
                return false;
            if (s_[pos_] == '/' || s_[pos_] == '>')
                return true;
            if (pos_ == before)
                return false; // attributes are set apart by white space
            Attribute a;
            if (!Name(a.name))
                return false;
            SkipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '=')
                return false;
            ++pos_;
            SkipSpace();
            if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\''))
                return false;
            const char quote = s_[pos_++];
            // The value runs to the next matching quote, so the other quote character may appear
            // inside it.
            const size_t end = s_.find(quote, pos_);
            if (end == std::string_view::npos)
                return false;
            const std::string_view raw = s_.substr(pos_, end - pos_);
            if (raw.find('<') != std::string_view::npos || !Decode(raw, a.value))
                return false;
            pos_ = end + 1;
            if (e.Find(a.name))
                return false; // which one a reader takes is its own business
            e.attributes.push_back(std::move(a));
        }
    }

    bool ParseElement(Element& e, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        ++pos_; // '<'
        e.attributes.reserve(16);
        if (!Name(e.name) || !ParseAttributes(e))
            return false;
        // ParseAttributes returns true only while standing on '/' or '>', so this index is in
        // range.
        if (s_[pos_] == '/') {
            if (s_.substr(pos_, 2) != "/>")
                return false;
            pos_ += 2;
            return true;
        }
        ++pos_; // '>'
        for (;;) {
            const size_t lt = s_.find('<', pos_);
            if (lt == std::string_view::npos)
                return false;
            // e.text collects every text run of the element, joined with nothing between; "a<b/>c"
            // gives "ac".
            const std::string_view raw = s_.substr(pos_, lt - pos_);
            if (raw.find('>') != std::string_view::npos || !Decode(raw, e.text))
                return false;
            pos_ = lt;
            if (s_.substr(pos_, 2) == "</") {
                pos_ += 2;
                std::string_view closing;
                // The closing name must match the opening one exactly, case included.
                if (!Name(closing) || closing != e.name || pos_ >= s_.size() || s_[pos_] != '>')
                    return false;
                ++pos_;
                return true;
            }
            // Comments, CDATA, doctypes and processing instructions inside an element all refuse
            // the plain form.
            if (pos_ + 1 >= s_.size() || s_[pos_ + 1] == '!' || s_[pos_ + 1] == '?')
                return false;
            e.children.emplace_back();
            if (!ParseElement(e.children.back(), depth + 1))
                return false;
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
};

template <class T>
T AttributeOr(const Element* header, std::string_view name, T fallback, bool* found = nullptr)
{
    // Without a Header element, every attribute takes its fallback.
    const Attribute* a = header ? header->Find(name) : nullptr;
    if (!a)
        return fallback;
    // String values are returned as decoded, without conversion.
    if constexpr (std::is_same_v<T, std::string>) {
        return a->value;
    } else {
        const std::optional<T> v = Convert<T>(a->value);
        // found reports whether conversion succeeded. When the attribute is absent, found is left
        // untouched.
        if (found)
            *found = v.has_value();
        return v.value_or(fallback);
    }
}

// Returns true at the first Bookmark whose start and end differ; "5" and "5", or both missing
// (both -1), do not count. A Bookmark without a name ends the search with false even if later ones
// differ, as the break in ValuesOfTree does.
bool BookmarksOf(const Element& list)
{
    for (const Element& mark : list.children) {
        // Child element names are compared exactly, unlike top-level names.
        if (mark.name != "Bookmark")
            continue;
        const Attribute* name = mark.Find("name");
        if (!name)
            return false;
        const int start = AttributeOr<int>(&mark, "start", -1);
        if (start != AttributeOr<int>(&mark, "end", -1))
            return true;
    }
    return false;
}

} // namespace

bool ScanHeaderName(std::string_view s, size_t& pos, std::string_view& out)
{
    const size_t start = pos;
    auto first = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto rest = [&](char c) { return first(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    if (pos >= s.size() || !first(s[pos]))
        return false;
    while (pos < s.size() && rest(s[pos]))
        ++pos;
    out = s.substr(start, pos - start);
    return true;
}

bool ReadPlainHeaderValues(std::string_view text, HeaderValues& out)
{
    std::vector<Element> top;
    top.reserve(4);
    if (!PlainReader(text).Parse(top))
        return false;
    const Element *header = nullptr, *comment = nullptr, *bookmarks = nullptr;
    // Only top-level elements are searched; a Header nested inside another element is not found.
    for (const Element& e : top) {
        for (auto [name, slot] :
             {std::pair{"Header", &header}, {"Comment", &comment}, {"Bookmarks", &bookmarks}})
            if (SameName(e.name, name)) {
                if (*slot)
                    return false; // the first of equal names is the tree's business
                *slot = &e;
            }
    }
    HeaderValues v;
    v.terminalId = AttributeOr<std::string>(header, "terminal_id", "");
    v.callerId = AttributeOr<std::string>(header, "caller_id", "");
    v.calledParty = AttributeOr<std::string>(header, "called_party", "");
    v.direction = AttributeOr<std::string>(header, "direction", "");
    v.comment = comment ? comment->text : "";
    // The value is read as 64 bits and then narrowed, so 4294967297 becomes 1.
    v.duration = static_cast<int32_t>(AttributeOr<int64_t>(header, "duration", 0));
    v.ringTime = static_cast<int32_t>(AttributeOr<int64_t>(header, "ring_time", 0));
    v.callType = static_cast<int32_t>(AttributeOr<int64_t>(header, "call_type", 0));
    // hasTime is true only when time is present and converts.
    v.time = AttributeOr<int64_t>(header, "time", 0, &v.hasTime);
    v.important = AttributeOr<bool>(header, "important", false);
    v.silenced = AttributeOr<bool>(header, "silenced", false);
    v.bookmarks = bookmarks && BookmarksOf(*bookmarks);
    out = std::move(v);
    return true;
}

HeaderValues ValuesOfTree(const SettingsTree& header)
{
    // The property tree's XML reader keeps attributes under "<xmlattr>" below their element.
    const std::string attr = "Header.<xmlattr>.";
    HeaderValues v;
    v.terminalId = header.get<std::string>(attr + "terminal_id", "");
    v.callerId = header.get<std::string>(attr + "caller_id", "");
    v.calledParty = header.get<std::string>(attr + "called_party", "");
    v.direction = header.get<std::string>(attr + "direction", "");
    v.comment = header.get<std::string>("Comment", "");
    v.duration = static_cast<int32_t>(header.get<int64_t>(attr + "duration", 0));
    v.ringTime = static_cast<int32_t>(header.get<int64_t>(attr + "ring_time", 0));
    v.callType = static_cast<int32_t>(header.get<int64_t>(attr + "call_type", 0));
    // Empty when time is missing or does not convert, matching found on the plain path.
    const auto time = header.get_optional<int64_t>(attr + "time");
    v.hasTime = time.has_value();
    v.time = time.value_or(0);
    v.important = header.get<bool>(attr + "important", false);
    v.silenced = header.get<bool>(attr + "silenced", false);
    if (const auto list = header.get_child_optional("Bookmarks"))
        for (const auto& [key, mark] : *list) {
            if (key != "Bookmark")
                continue;
            // This break, not continue, ends the search at the first unnamed Bookmark.
            if (!mark.get_optional<std::string>("<xmlattr>.name"))
                break;
            if (mark.get<int>("<xmlattr>.start", -1) != mark.get<int>("<xmlattr>.end", -1)) {
                v.bookmarks = true;
                break;
            }
        }
    return v;
}

SettingsTree ParseHeaderText(std::string_view text)
{
    std::istringstream xml{std::string(text)};
    SettingsTree tree;
    // read_xml throws on malformed text, and ReadHeaderValues passes that exception on.
    pt::read_xml(xml, tree);
    return tree;
}

std::string HeaderTextOf(const SettingsTree& header)
{
    std::ostringstream out;
    // Zero indentation characters, so the text is written without indentation.
    pt::write_xml(out, header, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return out.str();
}

HeaderValues ReadHeaderValues(std::string_view text)
{
    HeaderValues v;
    // v holds values only when the plain read succeeds; otherwise the tree path fills a new one.
    if (ReadPlainHeaderValues(text, v))
        return v;
    return ValuesOfTree(ParseHeaderText(text));
}
