/*
 * The settings' CheckPassword decides; a mismatch yields kWrongPassword as the message to show.
 */
#include "config/PasswordPromptDlg.h"

namespace zyrconfig {

std::optional<std::string> CPasswordPromptDlg::Check(const std::string& typed) const
{
    if (settings_.CheckPassword(typed))
        return std::nullopt;
    return std::string(kWrongPassword);
}

} // namespace zyrconfig
