/*
 * Keeps the General page's state without a control table. Check-box flags live in a ZyRValues copy
 * and four hotkey indices point into kHotkeys. OnOK writes them back to the settings as 0 or 1
 * flags and as virtual-key codes. The hotkey controls are enabled only while kAllowHotkeys is
 * checked.
 */
#include "config/GeneralPage.h"

#include "config/HotkeyTable.h"

namespace zyrconfig {

namespace {

struct HotkeyField
{
    int ZyRValues::*field;
    int defaultIndex; // F5, F6, F7, F8 when the stored code is not in the table
};

// Pairs with hotkeys_ by position in Hotkey order; the defaults 4 to 7 are kHotkeys' F5 to F8.
const HotkeyField kHotkeyFields[] = {
    {&ZyRValues::VKRewind, 4}, {&ZyRValues::VKPause, 5}, {&ZyRValues::VKPlay, 6}, {&ZyRValues::VKForward, 7}};

const int kHotkeyControls[] = {GeneralPage::kRewLabel,   GeneralPage::kRewList,   GeneralPage::kFFwdLabel,
                               GeneralPage::kFFwdList,   GeneralPage::kPlayLabel, GeneralPage::kPlayList,
                               GeneralPage::kPauseLabel, GeneralPage::kPauseList};

struct CheckField
{
    int control;
    int ZyRValues::*field;
};

// Each check box and its ZyRValues flag, searched in order by Flag.
const CheckField kChecks[] = {
    {GeneralPage::kHideSystray, &ZyRValues::HideSystray},
    {GeneralPage::kShowSystrayRecInfo, &ZyRValues::ShowSystrayRecInfo},
    {GeneralPage::kRemoveExit, &ZyRValues::RemoveExit},
    {GeneralPage::kHideRecorder, &ZyRValues::HideRecorder},
    {GeneralPage::kDisableDelete, &ZyRValues::DisableDelete},
    {GeneralPage::kDisableManualRecord, &ZyRValues::DisableManualRecord},
    {GeneralPage::kBlockExport, &ZyRValues::BlockExport},
    {GeneralPage::kRemoveOptions, &ZyRValues::RemoveOptions},
    {GeneralPage::kAllowHotkeys, &ZyRValues::AllowHotkeys},
};

} // namespace

GeneralPage::GeneralPage(ZyRSettings& settings) : settings_(settings), values_(settings)
{
    // A stored VKForward of 0x77 gives index 7; an unknown code gives the field's default.
    for (size_t i = 0; i < hotkeys_.size(); ++i)
        hotkeys_[i] =
            zyrconfig::HotkeyIndex(values_.*kHotkeyFields[i].field).value_or(kHotkeyFields[i].defaultIndex);
}

// Returns nullptr for a control that is not a check box, which Checked reads as unchecked.
int* GeneralPage::Flag(int control)
{
    for (const CheckField& c : kChecks)
        if (c.control == control)
            return &(values_.*c.field);
    return nullptr;
}

bool GeneralPage::Checked(int control) const
{
    const int* flag = Flag(control);
    return flag && *flag != 0;
}

void GeneralPage::SetChecked(int control, bool on)
{
    if (int* flag = Flag(control))
        *flag = on ? 1 : 0;
}

void GeneralPage::SetHotkeyIndex(Hotkey key, int index)
{
    // Out-of-range indices are ignored, so every index stays valid for OnOK.
    if (index >= 0 && index < static_cast<int>(kHotkeys.size()))
        hotkeys_[key] = index;
}

bool GeneralPage::Enabled(int control) const
{
    for (int c : kHotkeyControls)
        if (c == control)
            return Checked(kAllowHotkeys);
    return true;
}

std::string GeneralPage::OnOK()
{
    for (const CheckField& c : kChecks)
        settings_.*c.field = values_.*c.field != 0 ? 1 : 0;
    for (size_t i = 0; i < hotkeys_.size(); ++i)
        settings_.*kHotkeyFields[i].field = kHotkeys[static_cast<size_t>(hotkeys_[i])].code;
    return {};
}

} // namespace zyrconfig
