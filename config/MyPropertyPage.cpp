/*
 * Routes each control change from the window to the page's Take hook, then refreshes the whole
 * table, so the values and enabled states shown follow every edit at once.
 */
#include "config/MyPropertyPage.h"

namespace zyrconfig {

void CMyPropertyPage::OnCheck(int control, bool on)
{
    TakeCheck(control, on);
    UpdateControls();
}

void CMyPropertyPage::OnText(int control, const std::string& text)
{
    TakeText(control, text);
    UpdateControls();
}

void CMyPropertyPage::OnSelect(int control, int index)
{
    TakeSelection(control, index);
    UpdateControls();
}

void CMyPropertyPage::UpdateControls()
{
    // Values go in first; Enabled is then asked for every listed control, labels included.
    ShowValues();
    for (int control : ControlIds())
        controls_.Enable(control, Enabled(control));
}

} // namespace zyrconfig
