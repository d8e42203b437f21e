#include "setup/ServerPPage.h"

#include <cctype>

namespace zyrsetup {

void ServerPPage::Load()
{
    for (size_t i = 0; i < fields_.size(); ++i)
        fields_[i] = std::to_string(State().server[i]);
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

void ServerPPage::SetText(const std::string& text)
{
    size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.', begin);
        SetField(i, text.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
        begin = dot == std::string::npos ? text.size() : dot + 1;
    }
}

} // namespace zyrsetup
