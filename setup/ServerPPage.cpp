#include "setup/ServerPPage.h"

#include <cctype>

#include "common/IPAddressText.h"

namespace zyrsetup {

namespace {

// The text without the blanks around it; those inside stay, so that a refusal quotes the
// text as it was given.
std::string Trimmed(const std::string& text)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string Dotted(const std::array<uint8_t, 4>& address)
{
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) +
           "." + std::to_string(address[3]);
}

} // namespace

void ServerPPage::Load()
{
    // A return shows the text as it was left: reading it as another address, or putting the
    // last one written in its place, would change without a word what the installer typed.
    if (!left_)
        text_ = Dotted(State().server);
    UpdateControls();
    ControlsChanged();
}

void ServerPPage::Save()
{
    left_ = true;
    if (const auto address = TypedIPv4Address(text_))
        State().server = *address;
}

void ServerPPage::UpdateControls()
{
    controls_.SetText(kAddress, text_);
}

std::string ServerPPage::Refusal() const
{
    if (TypedIPv4Address(text_))
        return {};
    return "\"" + Trimmed(text_) +
           "\" is not an IP address.\nEnter four numbers from 0 to 255 separated by dots, or leave the "
           "address blank.";
}

} // namespace zyrsetup
