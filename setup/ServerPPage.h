#pragma once
// The server page: the telephone system's IPv4 address as four fields. A blank address
// reads as 0.0.0.0 (a remote PBX leaves the address blank). The page's own moves take what
// the fields hold; the window refuses to leave the page with a text that is no whole address.
#include <array>
#include <string>

#include "setup/PropertyPage.h"

namespace zyrsetup {

class ServerPPage : public PropertyPage
{
public:
    enum Control { kAddress = 1007 };

    explicit ServerPPage(WizardState& state) : PropertyPage(132, state) {}

    void Save() override;
    void Load() override;
    int GetButtons() const override { return PSWIZB_BACK | PSWIZB_NEXT; }

    // The four fields as shown; a field holds at most three digits, up to 255.
    const std::array<std::string, 4>& Fields() const { return fields_; }
    // A field typed into: keeps its digits, at most three, and no value above 255.
    void SetField(int index, const std::string& text);
    // The text of the address control ("a.b.c.d", fields may be blank).
    void SetText(const std::string& text);
    void UpdateControls() override;
    // Why the text last set or loaded is no address, for a message; empty when it is one:
    // four fields of one to three digits, each at most 255 (blanks around it are no part of
    // it), or nothing at all.
    std::string Refusal() const;

private:
    std::array<std::string, 4> fields_;
    std::string text_;
};

} // namespace zyrsetup
