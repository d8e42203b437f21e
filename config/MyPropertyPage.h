#pragma once
// What every page of the editor's sheet does, apart from how it is shown: which controls
// are enabled, whether the values may be taken (on leaving the page and on OK), and what
// OK stores. Control ids are those of the page dialogs, so tables of cases read alike.
// The page shows itself through its table of controls: the window copies the table onto
// its controls and hands each change of a control back (OnCheck, OnText, OnSelect), after
// which the table is up to date again.
#include <optional>
#include <span>
#include <string>

#include "common/DialogLogic.h"

namespace zyrconfig {

struct PageError
{
    int control;         // the control that gets the focus
    std::string message; // shown with an exclamation icon
};

class CMyPropertyPage : public DialogLogic
{
public:
    // The page is shown for the first time.
    virtual void OnInitDialog() {}
    virtual bool Enabled(int /*control*/) const { return true; }
    virtual std::optional<PageError> Validate() const { return std::nullopt; }
    // Stores the page's values; an error text when a file could not be written.
    virtual std::string OnOK() = 0;

    // A check box or radio button checked or cleared (a radio button cleared because its
    // neighbour was checked changes nothing), an edit's text, a list's selection.
    void OnCheck(int control, bool on);
    void OnText(int control, const std::string& text);
    void OnSelect(int control, int index);
    // Writes the page's values into the table, and which of its controls are enabled.
    void UpdateControls();

protected:
    // Every control of the page that the window shows, labels included.
    virtual std::span<const int> ControlIds() const = 0;
    // The values into controls_: check marks, edit texts, list selections (as text).
    virtual void ShowValues() = 0;
    virtual void TakeCheck(int /*control*/, bool /*on*/) {}
    virtual void TakeText(int /*control*/, const std::string& /*text*/) {}
    virtual void TakeSelection(int /*control*/, int /*index*/) {}
};

} // namespace zyrconfig
