/*
 * Builds the About page's version line and its fixed list of links, and decides which link
 * addresses may be opened. AddressOf takes a link's target, or its shown text when the target is
 * empty, and passes it through MayOpen, so a click gets either a web or mail address or an empty
 * string.
 */
#include "player/AboutDlg.h"

#include <algorithm>
#include <cctype>

namespace player {

std::string CAboutDlg::VersionText() const
{
    // An empty version gives "Version:Unknown"; otherwise the text follows the colon with no
    // space.
    return std::string("Version:") + (version_.empty() ? "Unknown" : version_);
}

const std::vector<CAboutDlg::Link>& CAboutDlg::Links()
{
    // Built once, on the first call; entries with an empty target show their own address as their
    // text.
    static const std::vector<Link> links = {
        {1063, "https://quorvane.example/", ""},
        {1066, "https://quorvane.example/zyrdesktop/", ""},
        {1070, "Latest news", "https://quorvane.example/news/"},
        {1069, "More products and services", "https://quorvane.example/products/"},
        {1074, "Free updates", "https://quorvane.example/zyrdesktop/updates/"},
        {1064, "sales@quorvane.example", "mailto:sales@quorvane.example"},
        {1065, "support@quorvane.example", "mailto:support@quorvane.example"},
        {1072, "sales.europe@quorvane.example", "mailto:sales.europe@quorvane.example"},
        {1068, "https://quorvane.example/support/", ""},
        {1071, "https://quorvane.example/service/", ""},
    };
    return links;
}

bool CAboutDlg::MayOpen(const std::string& address)
{
    const size_t colon = address.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = address.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const std::string rest = address.substr(colon + 1);
    if (scheme == "mailto")
        return !rest.empty();
    return (scheme == "http" || scheme == "https") && rest.rfind("//", 0) == 0 && rest.size() > 2;
}

std::string CAboutDlg::AddressOf(const Link& link)
{
    const std::string address = link.target.empty() ? link.text : link.target;
    return MayOpen(address) ? address : std::string();
}

} // namespace player
