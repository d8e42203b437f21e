#pragma once
// The base of the wizard's pages, apart from how they are shown. The window calls Save
// when the page is left with Next or Back, Load each time it becomes active, and enables
// Back, Next and Finish by GetButtons, asking again whenever the page says its table of
// controls changed (rows, selection, buttons; said on the user-interface thread, once
// UpdateControls has written the table anew).
#include <string>

#include "common/DialogLogic.h"
#include "setup/WizardState.h"

namespace zyrsetup {

class PropertyPage : public DialogLogic
{
public:
    PropertyPage(int dialogId, WizardState& state) : dialogId_(dialogId), state_(state) {}
    virtual ~PropertyPage() = default;
    PropertyPage(const PropertyPage&) = delete;
    PropertyPage& operator=(const PropertyPage&) = delete;

    virtual void Save() = 0;
    virtual void Load() = 0;
    virtual int GetButtons() const = 0;
    // Cancel or closing the wizard while this page is shown.
    virtual void OnCancel() {}
    // Writes the page's rows, selection and texts into the table of controls.
    virtual void UpdateControls() {}
    // Why Next may not take what the page shows, for a message; empty when it may.
    virtual std::string Refusal() const { return {}; }

    int DialogId() const { return dialogId_; }
    WizardState& State() { return state_; }

private:
    int dialogId_;
    WizardState& state_;
};

// The introduction page: Next only.
class IntroPPage : public PropertyPage
{
public:
    explicit IntroPPage(WizardState& state) : PropertyPage(129, state) {}
    void Save() override {}
    void Load() override {}
    int GetButtons() const override { return PSWIZB_NEXT; }
};

// The last page: Finish only; finishing starts the recorder again.
class DonePPage : public PropertyPage
{
public:
    explicit DonePPage(WizardState& state) : PropertyPage(136, state) {}
    void Save() override {}
    void Load() override {}
    int GetButtons() const override { return PSWIZB_FINISH; }
};

} // namespace zyrsetup
