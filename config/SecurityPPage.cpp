/*
 * Connects the Administration page to the shared ZyRSettings model. The constructor copies the
 * scope and lock flag from the model, and control changes reach the setters through TakeCheck and
 * TakeText. Validate checks the two password edits before the page can be left or saved. OnOK
 * writes the values back into the model only; the dialog's OK later saves the model with the other
 * pages.
 */
#include "config/SecurityPPage.h"

namespace zyrconfig {

// Scope index 0 ("Everyone") when GlobalSettings is nonzero, else 1.
CSecurityPPage::CSecurityPPage(ZyRSettings& settings)
    : settings_(settings), scope_(settings.GlobalSettings != 0 ? 0 : 1), lock_(settings.LockConfig != 0)
{
}

bool CSecurityPPage::Enabled(int control) const
{
    // The password edits and their labels are active only while the configuration is locked; every
    // other control always is.
    switch (control) {
    case kNewLabel:
    case kConfirmLabel:
    case kNewPassword:
    case kConfirmPassword:
        return lock_;
    default:
        return true;
    }
}

std::optional<PageError> CSecurityPPage::Validate() const
{
    // Any text in either edit must match the other: "abc" against an empty confirmation is a
    // mismatch.
    if ((!newPassword_.empty() || !confirm_.empty()) && newPassword_ != confirm_)
        return PageError{kNewPassword, kMismatch};
    // Locking with both edits empty passes only when the model already holds a password, which is
    // then kept.
    if (newPassword_.empty() && confirm_.empty() && lock_ && !settings_.HasPassword())
        return PageError{kNewPassword, kMissing};
    return std::nullopt;
}

std::string CSecurityPPage::OnOK()
{
    settings_.GlobalSettings = scope_ == 0 ? 1 : 0;
    settings_.LockConfig = lock_ ? 1 : 0;
    // Unlocking drops the password; locking with empty edits leaves the stored hash as it is.
    if (!lock_)
        settings_.ClearPassword();
    else if (!newPassword_.empty())
        settings_.SetPassword(newPassword_);
    // Nothing here can fail, so the result is always empty.
    return {};
}

namespace {

const int kControls[] = {CSecurityPPage::kEveryone,       CSecurityPPage::kJustMe,
                         CSecurityPPage::kLockConfig,     CSecurityPPage::kNewLabel,
                         CSecurityPPage::kNewPassword,    CSecurityPPage::kConfirmLabel,
                         CSecurityPPage::kConfirmPassword};

} // namespace

std::span<const int> CSecurityPPage::ControlIds() const
{
    return kControls;
}

void CSecurityPPage::ShowValues()
{
    controls_.Check(kEveryone, scope_ == 0);
    controls_.Check(kJustMe, scope_ != 0);
    controls_.Check(kLockConfig, lock_);
    controls_.SetText(kNewPassword, newPassword_);
    controls_.SetText(kConfirmPassword, confirm_);
}

void CSecurityPPage::TakeCheck(int control, bool on)
{
    // For the radio pair only the button being turned on picks the scope; the other button's
    // uncheck is ignored.
    if (control == kLockConfig)
        SetLocked(on);
    else if (on && (control == kEveryone || control == kJustMe))
        SetScope(control == kEveryone ? 0 : 1);
}

void CSecurityPPage::TakeText(int control, const std::string& text)
{
    if (control == kNewPassword)
        SetNewPassword(text);
    else if (control == kConfirmPassword)
        SetConfirmation(text);
}

} // namespace zyrconfig
