#pragma once
// The About page's behaviour: the version text and the maker's links. A link opens only
// when its address is a web page (http, https) or a mail address (mailto).
#include <string>
#include <vector>

namespace player {

class CAboutDlg
{
public:
    enum Control { kVersion = 1088 };
    struct Link
    {
        int id;
        std::string text;
        std::string target; // empty: the text is the address
    };

    // version: the program's four dot-separated numbers, empty when it has none.
    explicit CAboutDlg(std::string version) : version_(std::move(version)) {}

    std::string VersionText() const; // "Version:1.0.0.0", or "Version:Unknown"
    static const std::vector<Link>& Links();
    // The address a click on the link opens; empty when there is none or it may not open.
    static std::string AddressOf(const Link& link);
    static bool MayOpen(const std::string& address);

private:
    std::string version_;
};

} // namespace player
