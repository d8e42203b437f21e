/*
 * Edits the General page on a copy of the settings' values. A table maps each check box to an int
 * flag in values_, and four hotkey lists hold indices into kHotkeys. The constructor turns the
 * stored virtual-key codes into indices, falling back to F5 to F8. OnOK writes the flags back as 0
 * or 1 and stores the codes of the selected entries. The hotkey lists and their labels are enabled
 * only while kAllowHotkeys is checked.
 */
#include "config/GeneralPPage.h"

#include "config/HotkeyTable.h"

namespace zyrconfig {

namespace {

// Pairs a stored hotkey code with the list index to use when that code is not in kHotkeys.
struct HotkeyField
{
    int ZyRValues::*field;
    int defaultIndex; // F5, F6, F7, F8 when the stored code is not in the table
};

// Must be in Hotkey order (kRew, kPause, kPlay, kFFwd), because hotkeys_[i] pairs with
// kHotkeyFields[i] and kHotkeyLists[i]; the defaults 4 to 7 are kHotkeys' F5 to F8.
const HotkeyField kHotkeyFields[] = {
    {&ZyRValues::VKRewind, 4}, {&ZyRValues::VKPause, 5}, {&ZyRValues::VKPlay, 6}, {&ZyRValues::VKForward, 7}};

// Every control whose enabled state follows kAllowHotkeys.
const int kHotkeyControls[] = {CGeneralPPage::kRewLabel,   CGeneralPPage::kRewList,
                               CGeneralPPage::kFFwdLabel,  CGeneralPPage::kFFwdList,
                               CGeneralPPage::kPlayLabel,  CGeneralPPage::kPlayList,
                               CGeneralPPage::kPauseLabel, CGeneralPPage::kPauseList};

struct CheckField
{
    int control;
    int ZyRValues::*field;
};

// Each check box and the ZyRValues flag it edits; Flag searches this table in order.
const CheckField kChecks[] = {
    {CGeneralPPage::kHideSystray, &ZyRValues::HideSystray},
    {CGeneralPPage::kShowSystrayRecInfo, &ZyRValues::ShowSystrayRecInfo},
    {CGeneralPPage::kRemoveExit, &ZyRValues::RemoveExit},
    {CGeneralPPage::kHideRecorder, &ZyRValues::HideRecorder},
    {CGeneralPPage::kDisableDelete, &ZyRValues::DisableDelete},
    {CGeneralPPage::kDisableManualRecord, &ZyRValues::DisableManualRecord},
    {CGeneralPPage::kBlockExport, &ZyRValues::BlockExport},
    {CGeneralPPage::kRemoveOptions, &ZyRValues::RemoveOptions},
    {CGeneralPPage::kAllowHotkeys, &ZyRValues::AllowHotkeys},
};

} // namespace

// values_ takes its values from settings, and edits stay there until OnOK.
CGeneralPPage::CGeneralPPage(ZyRSettings& settings) : settings_(settings), values_(settings)
{
    // A stored VKPause of 0x75 gives index 5; a code that is not in the table, such as 0, gives
    // the field's default.
    for (size_t i = 0; i < hotkeys_.size(); ++i)
        hotkeys_[i] =
            zyrconfig::HotkeyIndex(values_.*kHotkeyFields[i].field).value_or(kHotkeyFields[i].defaultIndex);
}

// Returns nullptr for a control that is not a check box; Checked then reports unchecked and
// SetChecked does nothing.
int* CGeneralPPage::Flag(int control)
{
    for (const CheckField& c : kChecks)
        if (c.control == control)
            return &(values_.*c.field);
    return nullptr;
}

bool CGeneralPPage::Checked(int control) const
{
    const int* flag = Flag(control);
    return flag && *flag != 0;
}

void CGeneralPPage::SetChecked(int control, bool on)
{
    if (int* flag = Flag(control))
        *flag = on ? 1 : 0;
}

void CGeneralPPage::SetHotkeyIndex(Hotkey key, int index)
{
    // An out-of-range index, -1 included, leaves the selection unchanged, so hotkeys_ always
    // indexes kHotkeys.
    if (index >= 0 && index < static_cast<int>(kHotkeys.size()))
        hotkeys_[key] = index;
}

bool CGeneralPPage::Enabled(int control) const
{
    for (int c : kHotkeyControls)
        if (c == control)
            return Checked(kAllowHotkeys);
    return true;
}

std::string CGeneralPPage::OnOK()
{
    for (const CheckField& c : kChecks)
        settings_.*c.field = values_.*c.field != 0 ? 1 : 0;
    for (size_t i = 0; i < hotkeys_.size(); ++i)
        settings_.*kHotkeyFields[i].field = kHotkeys[static_cast<size_t>(hotkeys_[i])].code;
    return {};
}

namespace {

// Labels are included so that Enabled reaches them too.
const int kControls[] = {CGeneralPPage::kHideSystray,   CGeneralPPage::kShowSystrayRecInfo,
                         CGeneralPPage::kRemoveExit,    CGeneralPPage::kHideRecorder,
                         CGeneralPPage::kDisableDelete, CGeneralPPage::kDisableManualRecord,
                         CGeneralPPage::kBlockExport,   CGeneralPPage::kRemoveOptions,
                         CGeneralPPage::kAllowHotkeys,  CGeneralPPage::kRewLabel,
                         CGeneralPPage::kRewList,       CGeneralPPage::kPauseLabel,
                         CGeneralPPage::kPauseList,     CGeneralPPage::kPlayLabel,
                         CGeneralPPage::kPlayList,      CGeneralPPage::kFFwdLabel,
                         CGeneralPPage::kFFwdList};

// The hotkey lists in the order of Hotkey.
const int kHotkeyLists[] = {CGeneralPPage::kRewList, CGeneralPPage::kPauseList, CGeneralPPage::kPlayList,
                            CGeneralPPage::kFFwdList};

} // namespace

std::span<const int> CGeneralPPage::ControlIds() const
{
    return kControls;
}

// Check marks come from values_ through kChecks; each hotkey list shows its index as decimal text.
void CGeneralPPage::ShowValues()
{
    for (const CheckField& c : kChecks)
        controls_.Check(c.control, Checked(c.control));
    for (size_t key = 0; key < hotkeys_.size(); ++key)
        controls_.SetText(kHotkeyLists[key], std::to_string(hotkeys_[key]));
}

void CGeneralPPage::TakeSelection(int control, int index)
{
    // A control that is not one of kHotkeyLists is ignored.
    for (size_t key = 0; key < hotkeys_.size(); ++key)
        if (kHotkeyLists[key] == control)
            SetHotkeyIndex(static_cast<Hotkey>(key), index);
}

} // namespace zyrconfig
