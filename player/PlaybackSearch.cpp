// The page's text search of its list.
#include <boost/regex.hpp>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "player/PlaybackDlg.h"

namespace {

// UTF-8 to wide characters (code points), which the expression is matched over.
std::wstring Wide(const std::string& utf8)
{
    const std::u16string units = QVSysUtils::Utf8ToWide(utf8);
    std::wstring out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000)
            out.push_back(wchar_t(0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00)));
        else
            out.push_back(wchar_t(c));
    }
    return out;
}

// "*text*" with the special characters escaped and every '*' made ".*". In the basic syntax
// an escaped parenthesis or brace is an operator (grouping, interval), which is how users
// have always searched for "(555)" and found "555".
std::wstring Pattern(const std::string& text)
{
    const std::wstring special = L".^$|()[]{}+?\\";
    std::wstring out;
    for (wchar_t c : Wide("*" + text + "*")) {
        if (special.find(c) != std::wstring::npos)
            out += L'\\', out += c;
        else if (c == L'*')
            out += L".*";
        else
            out += c;
    }
    return out;
}

} // namespace

bool CPlaybackDlg::SearchList(const recsort::EntryList& in, const std::string& text, int field,
                              recsort::EntryList& out)
{
    out.clear();
    boost::wregex expression;
    try {
        expression.assign(Pattern(text), boost::regex_constants::basic | boost::regex_constants::icase);
    } catch (const boost::regex_error& e) {
        AppLog().Printf("Search: Regex error '%s'.\n", e.what());
        return false;
    }
    auto matches = [&](const std::string& value) { return boost::regex_match(Wide(value), expression); };
    for (const auto& e : in) {
        const bool hit = (field == 0 || field == 3) && matches(e->GetTerminalId());
        if (hit || ((field == 1 || field == 3) && matches(e->GetCallerId())) ||
            ((field == 2 || field == 3) && matches(e->GetComment())))
            out.push_back(e);
    }
    return true;
}
