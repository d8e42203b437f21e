#pragma once
// The Administration page: where the editor's settings apply (everyone or just this user)
// and the administrator password. The password edits start empty: the stored password is
// only a hash, and leaving both edits empty keeps it.
#include <string>

#include "config/MyPropertyPage.h"
#include "config/ZyRSettings.h"

namespace zyrconfig {

class CSecurityPPage : public CMyPropertyPage
{
public:
    enum Control {
        kEveryone = 1016,
        kJustMe = 1015,
        kLockConfig = 1006,
        kNewLabel = 1018,
        kNewPassword = 1004,
        kConfirmLabel = 1019,
        kConfirmPassword = 1005,
    };
    static constexpr const char* kMismatch = "The passwords entered do not match.";
    static constexpr const char* kMissing = "You must set a password!";

    explicit CSecurityPPage(ZyRSettings& settings);

    bool Enabled(int control) const override;
    std::optional<PageError> Validate() const override;
    std::string OnOK() override;

    // Radio index: 0 "Everyone" (the common folder), 1 "Just Me" (the user's folder).
    int Scope() const { return scope_; }
    void SetScope(int index) { scope_ = index == 0 ? 0 : 1; }
    bool Locked() const { return lock_; }
    void SetLocked(bool on) { lock_ = on; }
    const std::string& NewPassword() const { return newPassword_; }
    const std::string& Confirmation() const { return confirm_; }
    void SetNewPassword(std::string text) { newPassword_ = std::move(text); }
    void SetConfirmation(std::string text) { confirm_ = std::move(text); }

protected:
    std::span<const int> ControlIds() const override;
    void ShowValues() override;
    void TakeCheck(int control, bool on) override;
    void TakeText(int control, const std::string& text) override;

private:
    ZyRSettings& settings_;
    int scope_;
    bool lock_;
    std::string newPassword_;
    std::string confirm_;
};

} // namespace zyrconfig
