/*
 * Checks a typed password against the settings: nothing when it matches, else the wrong-password
 * message.
 */
#include "config/PasswordPrompt.h"

namespace zyrconfig {

std::optional<std::string> PasswordPrompt::Check(const std::string& typed) const
{
    if (settings_.CheckPassword(typed))
        return std::nullopt;
    return std::string(kWrongPassword);
}

} // namespace zyrconfig
