#pragma once
// The after-call dialog: right after a kept recording was closed it asks for the caller,
// a comment and the importance of the call, and saves these into the recording's header
// or erases the recording. It closes by itself after PromptAfterTime seconds.
#include <memory>
#include <string>
#include <vector>

#include "common/DialogLogic.h"
#include "recorder/CallInfo.h"
#include "recorder/TransferCopy.h"

class CQVRecordFileHdr;
class CSettings;
class RecorderControl;
class WindowServices;

class CAfterCallDlg : public DialogLogic
{
public:
    enum Control {
        kCaller = 1013,
        kStartTime = 1019,
        kComments = 1062,
        kComment = 1015,
        kImportant = 1018,
        kNotImportant = 1020,
        kSave = 1016,
        kErase = 1017
    };
    enum Timer { kCloseTimer = 1 };

    CAfterCallDlg(CSettings& settings, RecorderControl& control, WindowServices& services,
                  std::string configFolder);
    ~CAfterCallDlg() override;

    // Shows the recording at path; with saveCurrent the one shown so far keeps what was
    // entered for it and the player is told of it first. While the user is asked whether to
    // erase the call shown, a call that ends waits for the answer: the question is about the
    // call on screen, and only that call is ever erased.
    void SetFile(const std::string& path, bool saveCurrent);

    void OnInitDialog();
    void OnToggleImportant();
    void OnCommentSelected(int index);
    void OnCallerChanged(const std::string& text);
    void OnCommentChanged(const std::string& text);
    void OnSave();
    void OnErase();
    void OnEraseAnswered(int answer);
    void OnTimer(int id);

    const CallInfo& Fields() const { return fields_; }
    const std::string& Path() const { return path_; }
    const std::string& StartTimeText() const { return startTime_; }
    const std::vector<std::string>& Comments() const { return comments_; }
    // Calls that ended while the erase question was open, oldest first.
    const std::vector<std::string>& Waiting() const { return waiting_; }
    // The control that has the focus after an importance click.
    int Focus() const { return focus_; }

private:
    void ShowFields();
    void ShowImportance();
    void RestartCloseTimer();
    void CloseCancelled();
    // Erases the call shown; false (and said so) when it could not be moved to the trash.
    bool EraseShown();
    void Forget();
    void Finish(int result);

    CSettings& settings_;
    RecorderControl& control_;
    WindowServices& services_;
    std::string configFolder_;
    std::unique_ptr<CQVRecordFileHdr> header_;
    std::vector<std::string> comments_;
    CallInfo fields_{{}, {}, true};
    std::string startTime_;
    std::string path_;
    // The shown recording stays locked while the dialog may still write into it, so that a
    // transfer pass neither moves nor converts it meanwhile.
    RecordingHold hold_;
    int focus_ = 0;
    bool asking_ = false;
    std::vector<std::string> waiting_;
};
