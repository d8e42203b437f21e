/*
 * Declares the General page's control ids, the Hotkey order that indexes its four hotkey lists,
 * and its edit state: a ZyRValues copy for the check boxes and one kHotkeys index per hotkey.
 */
#pragma once
// The General page: restrictions of the recorder and the player, and the player's hotkeys.
#include <array>

#include "config/MyPropertyPage.h"
#include "config/ZyRSettings.h"

namespace zyrconfig {

class CGeneralPPage : public CMyPropertyPage
{
public:
    enum Control {
        kHideSystray = 1007,
        kShowSystrayRecInfo = 1045,
        kRemoveExit = 1008,
        kHideRecorder = 1012,
        kDisableDelete = 1009,
        kDisableManualRecord = 1010,
        kBlockExport = 1011,
        kRemoveOptions = 1005,
        kAllowHotkeys = 1013,
        kRewLabel = 1014,
        kRewList = 1029,
        kPauseLabel = 1015,
        kPauseList = 1046,
        kPlayLabel = 1016,
        kPlayList = 1030,
        kFFwdLabel = 1017,
        kFFwdList = 1047,
    };
    // Indexes hotkeys_ and kHotkeyLists; its order must match kHotkeyFields.
    enum Hotkey { kRew, kPause, kPlay, kFFwd };

    explicit CGeneralPPage(ZyRSettings& settings);

    bool Enabled(int control) const override;
    std::string OnOK() override;

    // The check boxes by control id; the hotkey lists by their selection index.
    bool Checked(int control) const;
    void SetChecked(int control, bool on);
    // key must be one of the four Hotkey values.
    int HotkeyIndex(Hotkey key) const { return hotkeys_[key]; }
    void SetHotkeyIndex(Hotkey key, int index);

protected:
    std::span<const int> ControlIds() const override;
    void ShowValues() override;
    void TakeCheck(int control, bool on) override { SetChecked(control, on); }
    void TakeSelection(int control, int index) override;

private:
    int* Flag(int control);
    // Reuses the non-const lookup and hands its pointer back as const.
    const int* Flag(int control) const { return const_cast<CGeneralPPage*>(this)->Flag(control); }

    ZyRSettings& settings_;
    // The check-box flags being edited, written to settings_ only by OnOK.
    ZyRValues values_;
    // Indices into kHotkeys, in Hotkey order.
    std::array<int, 4> hotkeys_{};
};

} // namespace zyrconfig
