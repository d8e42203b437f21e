#pragma once
// The server page: the telephone system's IPv4 address, typed into one field. A blank
// address reads as 0.0.0.0 (a remote PBX leaves the address blank). Next takes the text
// only when it is a whole address; any other text is refused with a message, never read in
// part. Back keeps the text exactly as the field shows it, address or not, and the page
// shows it again on return, so that Next says again what is wrong with it.
#include <string>

#include "setup/PropertyPage.h"

namespace zyrsetup {

class ServerPPage : public PropertyPage
{
public:
    enum Control { kAddress = 1007 };

    explicit ServerPPage(WizardState& state) : PropertyPage(132, state) {}

    // Into the wizard's address only when the text is an address.
    void Save() override;
    void Load() override;
    int GetButtons() const override { return PSWIZB_BACK | PSWIZB_NEXT; }

    // The text of the address control as shown.
    const std::string& Text() const { return text_; }
    void SetText(const std::string& text) { text_ = text; }
    void UpdateControls() override;
    // Why the text is no address, for a message; empty when it is one: four parts of one to
    // three digits, each at most 255 (blanks around it are no part of it), or nothing at all.
    std::string Refusal() const override;

private:
    std::string text_;
    bool left_ = false; // the page has been left once: its text is the one to show again
};

} // namespace zyrsetup
