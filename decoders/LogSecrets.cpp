#include "decoders/LogSecrets.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string_view>

namespace {

constexpr std::string_view kHidden = "<not logged>";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsSchemeChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void Star(std::string& text, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < text.size(); ++i) {
        if (!IsBlank(text[i]))
            text[i] = '*';
    }
}

// Where the URI whose scheme ends at the colon c has its userinfo, or npos when the text there
// is no URI that may hold one. "To:sip:bob@host" is the header To and a sip: URI, not a URI of
// scheme "To" with the password "bob", so a scheme without "//" counts only where it is sip:
// or sips:, or stands right after a '<' (RFC 3261 name-addr, RFC 3986 appendix C).
size_t UserInfoStart(const std::string& line, size_t c)
{
    size_t s = c;
    while (s > 0 && IsSchemeChar(line[s - 1]))
        --s;
    if (s == c || !std::isalpha(static_cast<unsigned char>(line[s])))
        return std::string::npos;
    if (line.compare(c + 1, 2, "//") == 0)
        return c + 3;
    const std::string_view scheme(line.data() + s, c - s);
    if (SameNoCase(scheme, "sip") || SameNoCase(scheme, "sips") || (s > 0 && line[s - 1] == '<'))
        return c + 1;
    return std::string::npos;
}

// Whether a URI of some scheme begins at `at`: a letter, scheme characters and ':'.
bool BeginsURI(const std::string& line, size_t at)
{
    if (at >= line.size() || !std::isalpha(static_cast<unsigned char>(line[at])))
        return false;
    while (at < line.size() && IsSchemeChar(line[at]))
        ++at;
    return at < line.size() && line[at] == ':';
}

// Where the userinfo that begins at `user` would end: at its '@', or at the first character
// that cannot stand in it. A URI outside '<' and '>' ends at a comma that begins the next
// URI of a header's list ("sip:192.0.2.4:5060,sip:bob@192.0.2.5": no userinfo, a port); inside
// them, and before anything else, a comma is a character of the user or password (RFC 3261).
size_t UserInfoEnd(const std::string& line, size_t user, bool authority, bool bracketed)
{
    const size_t end = line.find_first_of(authority ? "@/?#<>\" \t" : "@<>\" \t", user);
    if (authority || bracketed)
        return end;
    for (size_t comma = line.find(',', user); comma < end; comma = line.find(',', comma + 1)) {
        if (BeginsURI(line, comma + 1))
            return comma;
    }
    return end;
}

// userinfo = user [":" password] "@": the password becomes as many '*'. A sip: user part may
// hold '/' and '?' (RFC 3261 user-unreserved); an authority after "//" ends at them.
void MaskPasswords(std::string& line)
{
    for (size_t c = line.find(':'); c != std::string::npos; c = line.find(':', c + 1)) {
        const size_t user = UserInfoStart(line, c);
        if (user == std::string::npos)
            continue;
        const bool authority = user == c + 3;
        size_t scheme = c;
        while (scheme > 0 && IsSchemeChar(line[scheme - 1]))
            --scheme;
        const bool bracketed = scheme > 0 && line[scheme - 1] == '<';
        const size_t end = UserInfoEnd(line, user, authority, bracketed);
        if (end == std::string::npos || line[end] != '@')
            continue;
        const size_t colon = line.find(':', user);
        if (colon < end)
            Star(line, colon + 1, end);
    }
}

// Every "inline:" value, in any line and any letter case, up to the blank or ';' that ends it,
// with its lifetime and MKI.
std::string MaskInlineKeys(const std::string& line, bool dump)
{
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string out;
    size_t pos = 0;
    // In a crypto attribute, blanks a peer puts after the colon stand before the key, not in
    // its place; elsewhere the word is followed by words of no key ("Subject: inline: notes").
    const bool crypto = lower.find("crypto") != std::string::npos;
    for (size_t at = lower.find("inline:"); at != std::string::npos; at = lower.find("inline:", pos)) {
        size_t from = at + 7;
        while (crypto && from < line.size() && IsBlank(line[from]))
            ++from;
        size_t to = line.find_first_of(dump ? " \t;" : " \t;'\"", from);
        to = to == std::string::npos ? line.size() : to;
        out.append(line, pos, from - pos);
        if (line.compare(from, kHidden.size(), kHidden) == 0) {
            to = from + kHidden.size();
            out += kHidden;
        } else if (dump) {
            std::string key = line.substr(from, to - from);
            Star(key, 0, key.size());
            out += key;
        } else if (to > from) {
            out += kHidden;
        }
        pos = to;
    }
    return out.append(line, pos);
}

// Where the value of a key line "k=" begins when one begins at start: blanks may stand before
// the letter and around the '='. npos otherwise.
size_t KeyValueStart(const std::string& line, size_t start)
{
    size_t at = start;
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    if (at >= line.size() || (line[at] != 'k' && line[at] != 'K'))
        return std::string::npos;
    for (++at; at < line.size() && IsBlank(line[at]);)
        ++at;
    return at < line.size() && line[at] == '=' ? at + 1 : std::string::npos;
}

// Everything from `value` to the line's end is hidden: in log text up to the quote that closes
// a line quoted by a log format ("... '<line>'" or "... '<line>'.").
void HideRest(std::string& line, size_t value, bool dump)
{
    if (dump) {
        Star(line, value, line.size());
        return;
    }
    size_t end = line.size();
    if (end > value && line[end - 1] == '.')
        --end;
    end = end > value && line[end - 1] == '\'' ? end - 1 : line.size();
    if (end > value && line.compare(value, end - value, kHidden) != 0)
        line.replace(value, end - value, kHidden);
}

// The value of a key line is the key itself, or where to fetch or how to ask for it: all of it
// goes. In log text the line may stand quoted after the words of a log format.
void MaskKeyLine(std::string& line, bool dump)
{
    size_t value = KeyValueStart(line, 0);
    for (size_t quote = line.find('\''); !dump && value == std::string::npos && quote != std::string::npos;
         quote = line.find('\'', quote + 1))
        value = KeyValueStart(line, quote + 1);
    if (value != std::string::npos)
        HideRest(line, value, dump);
}

size_t FindNoCase(const std::string& line, std::string_view word, size_t from = 0)
{
    const auto at = std::search(line.begin() + static_cast<std::ptrdiff_t>(std::min(from, line.size())),
                                line.end(), word.begin(), word.end(), [](char x, char y) {
                                    return std::tolower(static_cast<unsigned char>(x)) ==
                                           std::tolower(static_cast<unsigned char>(y));
                                });
    return at == line.end() ? std::string::npos : static_cast<size_t>(at - line.begin());
}

struct Attribute
{
    size_t name = std::string::npos;  // where its name begins
    size_t value = std::string::npos; // just after its colon
};

// The first attribute of the name in the line, blanks allowed between the name and its
// colon ("a=ice-pwd :x" as some peers write it).
Attribute FindAttribute(const std::string& line, std::string_view name)
{
    for (size_t at = FindNoCase(line, name); at != std::string::npos; at = FindNoCase(line, name, at + 1)) {
        size_t colon = at + name.size();
        while (colon < line.size() && IsBlank(line[colon]))
            ++colon;
        if (colon < line.size() && line[colon] == ':')
            return {at, colon + 1};
    }
    return {};
}

// The rest of an attribute line that carries key material or a password in a form other than
// "inline:": the data of "key-mgmt:<protocol> <data>" (RFC 4567; MIKEY carries the SRTP keys,
// wrapped or in clear) after its protocol's name, and the password of "ice-pwd:" (RFC 8839).
void MaskAttributeValues(std::string& line, bool dump)
{
    const Attribute mgmt = FindAttribute(line, "key-mgmt");
    const Attribute pwd = FindAttribute(line, "ice-pwd");
    if (pwd.name < mgmt.name) {
        HideRest(line, pwd.value, dump);
        return;
    }
    if (mgmt.name == std::string::npos)
        return;
    // Without a blank after it there is no protocol's name to show: all of the value goes.
    size_t value = mgmt.value;
    const size_t name = line.find_first_not_of(" \t", value);
    const size_t blank = name == std::string::npos ? name : line.find_first_of(" \t", name);
    const bool hidden = name != std::string::npos && line.compare(name, kHidden.size(), kHidden) == 0;
    if (hidden)
        value = name;
    else if (blank != std::string::npos && line.find_first_not_of(" \t", blank) != std::string::npos)
        value = line.find_first_not_of(" \t", blank);
    HideRest(line, value, dump);
}

std::string MaskOnce(std::string line, bool dump)
{
    MaskPasswords(line);
    line = MaskInlineKeys(line, dump);
    MaskKeyLine(line, dump);
    MaskAttributeValues(line, dump);
    return line;
}

// One mask may take away a character that ended a secret for another ("<inline:>;:j@": the
// '>' that ended a userinfo is part of a key), so the masks run again until the line stays
// as it is: masking twice then changes nothing. A dump line gains '*' on every further pass,
// so it settles within its length; a log line settles as fast.
std::string MaskLine(std::string line, bool dump)
{
    for (size_t pass = 0; pass <= line.size() + 1; ++pass) {
        std::string next = MaskOnce(line, dump);
        if (next == line)
            break;
        line = std::move(next);
    }
    return line;
}

// Each line on its own: CR, LF and CRLF all end one.
std::string MaskLines(const std::string& text, bool dump)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find_first_of("\r\n", pos);
        out += MaskLine(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos), dump);
        if (end == std::string::npos)
            return out;
        out += text[end];
        pos = end + 1;
    }
}

} // namespace

std::string MaskLogSecrets(std::string text)
{
    return MaskLines(text, false);
}

std::string MaskDumpSecrets(std::string bytes)
{
    return MaskLines(bytes, true);
}
