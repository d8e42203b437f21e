#pragma once
// The options dialog: edits a copy of the recorder's user settings (record mode, format,
// prompts, levels, folders, automatic deletion) and stores them only on OK.
#include <functional>
#include <optional>
#include <string>

#include "common/DialogLogic.h"

class CSettings;
class RecorderControl;

class COptionsDlg : public DialogLogic
{
public:
    enum Control {
        kAutoRecord = 1018,
        kTagDirection = 1019,
        kFormat = 1020,
        kWindowAtStart = 1021,
        kSaveAll = 1022,
        kSaveLonger = 1023,
        kDiscardLength = 1024,
        kDiscardSpin = 1025,
        kSecondsLabel = 1051,
        kPromptBefore = 1026,
        kPromptBeforeTime = 1035,
        kPromptBeforeSpin = 1036,
        kPromptAfter = 1027,
        kAfterLabel = 1052,
        kPromptAfterTime = 1034,
        kPromptAfterSpin = 1033,
        kAfterLabel2 = 1053,
        kLocalGain = 1028,
        kLocalSpin = 1030,
        kLocalLabel = 1064,
        kRemoteGain = 1031,
        kRemoteSpin = 1032,
        kRemoteLabel = 1065,
        kGainWarning = 1066,
        kPath = 1037,
        kPickPath = 1038,
        kBuffer = 1039,
        kPickBuffer = 1040,
        kClearBuffer = 1056,
        kDeleteNever = 1042,
        kDeleteBySize = 1043,
        kDeleteByAge = 1044,
        kSize = 1045,
        kSizeSpin = 1046,
        kSizeLabel = 1049,
        kAge = 1047,
        kAgeSpin = 1048,
        kAgeLabel = 1050,
        kGlobalSettings = 1075,
        kOk = 1,
        kCancel = 2
    };

    // applyAutoDelete runs the deletion rule; OK calls it once, after storing every value.
    COptionsDlg(CSettings& settings, RecorderControl& control, std::function<void()> applyAutoDelete = {});

    void OnInitDialog();
    void OnSpin(int spin, bool up);
    void OnCheck(int id);
    void OnFolderPicked(int button, const std::string& folder);
    void OnClearBuffer();
    void OnListSelected(int list, int index);
    void OnTextTyped(int edit, const std::string& text);
    // Stores the values and ends with OK; false (with Error()) when a typed value is refused.
    bool OnOK();
    void OnCancel() { End(kIdCancel); }

    const std::string& Error() const { return error_; }
    // Shown percent of a stored gain (1/256 units): 256 shows 100, 300 shows 120.
    static int GainToPercent(int gain);
    // One step of a level spin from the shown percent, as the spin shows it after the step.
    static int StepPercent(int percent, bool up);

private:
    struct Spin
    {
        int spin, edit;
        int* value;
        int step, low, high;
    };
    std::optional<Spin> FindSpin(int spin);
    void EnableGroup(std::initializer_list<int> ids, bool on);
    void SetDeleteMode(int mode);
    void SetDiscardShort(bool on);
    void ShowValues();
    bool ReadTyped(int edit, int low, int high, int& value);

    CSettings& settings_;
    RecorderControl& control_;
    std::function<void()> applyAutoDelete_;
    std::string error_;

    int autoRecord_ = 0, tagDirection_ = 0, compress_ = 0, windowAtStart_ = 0, globalSettings_ = 0;
    int discardShort_ = 0, discardLength_ = 0, promptBefore_ = 0, promptAfter_ = 0;
    int promptAfterTime_ = 0, promptBeforeTime_ = 0;
    int localPercent_ = 100, remotePercent_ = 100;
    int deleteMode_ = 0, deleteSize_ = 0, deleteAge_ = 0;
    std::string path_, buffer_;
};
