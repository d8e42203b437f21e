#pragma once
// The prompt shown before the sheet when the editor is locked: the typed password is
// checked against the stored hash; a wrong one keeps the prompt open, without a limit on
// the tries; Cancel ends the program without saving.
#include <optional>
#include <string>

#include "config/ZyRSettings.h"

namespace zyrconfig {

class CPasswordPromptDlg
{
public:
    static constexpr const char* kTitle = "ZyR Config";
    static constexpr const char* kWrongPassword = "Wrong password entered.  Please try again.";
    static constexpr int kPasswordEdit = 1004;

    explicit CPasswordPromptDlg(const ZyRSettings& settings) : settings_(settings) {}

    static bool Needed(const ZyRSettings& settings) { return settings.LockConfig != 0; }
    // Nothing when the password is right, else the message to show.
    std::optional<std::string> Check(const std::string& typed) const;

private:
    const ZyRSettings& settings_;
};

} // namespace zyrconfig
