/*
 * Declares the DTMF page's control ids and the two lists it offers. An action is stored in
 * ProcessDTMF as its position in kActions, and a key is stored as its single character.
 */
#pragma once
// The DTMF page: what the capture does with key presses, and the two keys that mute and
// resume a recording.
#include <array>
#include <string_view>

#include "config/MyPropertyPage.h"
#include "config/ZyRSettings.h"

namespace zyrconfig {

class CDTMFPPage : public CMyPropertyPage
{
public:
    enum Control {
        kAction = 1002,
        kStopLabel = 1005,
        kStopList = 1003,
        kRestartLabel = 1006,
        kRestartList = 1004
    };
    // A position in this array is the number OnOK stores in ProcessDTMF, so reordering the entries
    // changes what stored values mean.
    static constexpr std::array<std::string_view, 4> kActions = {
        "Don't detect", "Remove pressed digits from audio", "Insert pressed digits into caller ID",
        "Mute recording between 'Pause' and 'Restart' keys"};
    // Every entry is one character, which KeyIndex and OnOK read through [0].
    static constexpr std::array<std::string_view, 12> kKeys = {"0", "1", "2", "3", "4", "5",
                                                               "6", "7", "8", "9", "#", "*"};
    // Must remain the index of the mute entry in kActions.
    static constexpr int kMuteAction = 3;

    explicit CDTMFPPage(ZyRSettings& settings);

    bool Enabled(int control) const override;
    std::string OnOK() override;

    // Selection indices; -1 when the list shows nothing.
    int Action() const { return action_; }
    void SetAction(int index);
    int StopKeyIndex() const { return stop_; }
    int RestartKeyIndex() const { return restart_; }
    void SetStopKeyIndex(int index);
    void SetRestartKeyIndex(int index);

    static int KeyIndex(char key);

protected:
    std::span<const int> ControlIds() const override;
    void ShowValues() override;
    void TakeSelection(int control, int index) override;

private:
    ZyRSettings& settings_;
    // Each of these three holds -1 or a valid index into its list.
    int action_;
    int stop_;
    int restart_;
};

} // namespace zyrconfig
