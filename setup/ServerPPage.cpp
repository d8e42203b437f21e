#include "setup/ServerPPage.h"

#include <cctype>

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

bool IsField(const std::string& field)
{
    if (field.size() > 3)
        return false;
    for (char c : field)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return !field.empty() && std::stoi(field) <= 255;
}

// Four parts, none blank, or nothing at all: a half address is no address, so that the one
// written is the one shown.
bool IsAddress(const std::string& text)
{
    if (text.empty())
        return true;
    size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.', begin);
        if ((dot == std::string::npos) != (i == 3))
            return false;
        if (!IsField(text.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin)))
            return false;
        begin = dot + 1;
    }
    return true;
}

} // namespace

void ServerPPage::Load()
{
    for (size_t i = 0; i < fields_.size(); ++i)
        fields_[i] = std::to_string(State().server[i]);
    text_ = fields_[0] + "." + fields_[1] + "." + fields_[2] + "." + fields_[3];
    UpdateControls();
    ControlsChanged();
}

void ServerPPage::Save()
{
    for (size_t i = 0; i < fields_.size(); ++i)
        State().server[i] = fields_[i].empty() ? 0 : static_cast<uint8_t>(std::stoi(fields_[i]));
}

void ServerPPage::UpdateControls()
{
    controls_.SetText(kAddress, fields_[0] + "." + fields_[1] + "." + fields_[2] + "." + fields_[3]);
}

void ServerPPage::SetField(int index, const std::string& text)
{
    if (index < 0 || index >= static_cast<int>(fields_.size()))
        return;
    std::string digits;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) && digits.size() < 3)
            digits += c;
    if (!digits.empty() && std::stoi(digits) > 255)
        digits = "255";
    fields_[static_cast<size_t>(index)] = digits;
}

std::string ServerPPage::Refusal() const
{
    const std::string address = Trimmed(text_);
    if (IsAddress(address))
        return {};
    return "\"" + address +
           "\" is not an IP address.\nEnter four numbers from 0 to 255 separated by dots, or leave the "
           "address blank.";
}

void ServerPPage::SetText(const std::string& text)
{
    text_ = text;
    size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.', begin);
        SetField(i, text.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
        begin = dot == std::string::npos ? text.size() : dot + 1;
    }
}

} // namespace zyrsetup
