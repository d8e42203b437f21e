// The tray menu of the main frame and its commands.
#include "recorder/AboutDlg.h"
#include "recorder/MainFrame.h"
#include "recorder/OptionsDlg.h"
#include "recorder/RecorderControl.h"
#include "recorder/RecorderStrings.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"

#include "common/QVSysUtils.h"

// Works out each command's state from the engine kind, the recording state, the settings flags and
// whether a menu window is open; separators and unknown ids come out disabled, and OnCommand asks
// here again before it acts.
bool CMainFrame::IsCommandEnabled(int command) const
{
    const bool plugin = control_.IsPluginEngine();
    switch (command) {
    case tray::kStartRecording:
        return plugin && settings_.Flag(Setting::ManualRecordAllowed);
    case tray::kViewRecorder:
        return !modalOpen_ && plugin;
    case tray::kViewRoomRecorder:
        // The room recorder can be opened when the plug-in engine is not recording, or when the
        // control already reports the room recorder.
        return !modalOpen_ && ((plugin && !control_.IsRecording()) || control_.IsRoomRecorder());
    case tray::kViewPlayer:
        // View Player ignores modalOpen_, so it stays usable while another menu window is open.
        return settings_.Flag(Setting::PlayerExists);
    case tray::kViewOptions:
    case tray::kAbout:
    case tray::kExit:
        return !modalOpen_;
    default:
        return false;
    }
}

std::vector<TrayMenuItem> CMainFrame::TrayMenu() const
{
    std::vector<TrayMenuItem> items = {
        {tray::kStartRecording, "&Start Recording"},
        {tray::kViewRecorder, "&View Recorder"},
        {tray::kViewRoomRecorder, "View Roo&m Recorder"},
        {tray::kViewPlayer, "View &Player"},
        {tray::kViewOptions, "&View Options"},
        {tray::kSeparator, ""},
        {tray::kAbout, "&About"},
        {tray::kSeparator, ""},
        {tray::kExit, "E&xit"},
    };
    // Index 1 is View Recorder. The erase below can only remove Room Recorder, Options and Exit,
    // all of which sit after it, so the default mark survives.
    items[1].isDefault = true;
    // Restricted items are removed from the menu entirely rather than shown disabled.
    std::erase_if(items, [this](const TrayMenuItem& item) {
        return (item.command == tray::kExit && !settings_.Flag(Setting::ExitAllowed)) ||
               (item.command == tray::kViewOptions && !settings_.Flag(Setting::OptionsAllowed)) ||
               (item.command == tray::kViewRoomRecorder && !settings_.Flag(Setting::RecorderWindowAllowed));
    });
    for (TrayMenuItem& item : items) {
        if (item.command == tray::kSeparator)
            continue;
        item.enabled = IsCommandEnabled(item.command);
        // The label reads Stop Recording only while the item is enabled and a recording runs; a
        // disabled item always reads Start Recording.
        if (item.command == tray::kStartRecording)
            item.text = RecorderText(item.enabled && control_.IsRecording() ? text::kStopRecording
                                                                            : text::kStartRecording);
    }
    return items;
}

// modalOpen_ is set as soon as the callback is made, so call this only when a window really opens.
// The returned callback clears the flag before it runs `then`.
FrameHost::DialogDone CMainFrame::MenuWindowDone(std::function<void(int)> then)
{
    modalOpen_ = true;
    return [this, then = std::move(then)](int result) {
        modalOpen_ = false;
        if (then)
            then(result);
    };
}

void CMainFrame::ViewRecorder(std::function<void()> then)
{
    if (!modalOpen_) {
        // A window that has just opened shows the call as it stands: nothing to reset.
        host_.OpenRecorderDlg(recorderDlg_, MenuWindowDone([then = std::move(then)](int) {
                                  if (then)
                                      then();
                              }));
        return;
    }
    // With a menu window already open, the recorder window is raised only if it is the open one.
    // The call fields are reset either way and `then` runs at once.
    if (recorderDlg_.IsOpen())
        host_.RaiseRecorderDlg();
    recorderDlg_.ResetCallFields();
    if (then)
        then();
}

void CMainFrame::ViewPlayer()
{
    // Without the PlayerExists flag nothing happens; the warning appears only when a launch was
    // tried and failed.
    if (settings_.Flag(Setting::PlayerExists) && !host_.LaunchPlayer())
        host_.ShowWarning(RecorderText(text::kPlayerLaunchFailed));
}

void CMainFrame::OnTrayDoubleClick()
{
    if (modalOpen_)
        host_.RaiseOpenDialog();
    else
        OnCommand(tray::kViewRecorder);
}

void CMainFrame::OnCommand(int command)
{
    // Refusing disabled commands here stops a stale menu or a double-click from opening a second
    // menu window while one is open.
    if (!IsCommandEnabled(command))
        return;
    switch (command) {
    case tray::kStartRecording:
        control_.SetRecord(!control_.IsRecording());
        break;
    case tray::kViewRecorder:
        ViewRecorder();
        break;
    case tray::kViewRoomRecorder:
        host_.OpenRoomRecorderDlg(MenuWindowDone());
        break;
    case tray::kViewPlayer:
        ViewPlayer();
        break;
    case tray::kViewOptions:
        ViewOptions();
        break;
    case tray::kAbout: {
        // The dialog is held by a shared_ptr captured in the done callback, which keeps it alive
        // until `done` runs, as FrameHost requires; the empty lambda exists only to hold it.
        auto dlg = std::make_shared<CAboutDlg>(control_, QVSysUtils::GetModuleVersion());
        host_.OpenAboutDlg(*dlg, MenuWindowDone([dlg](int) {}));
        break;
    }
    case tray::kExit:
        host_.Quit();
        break;
    default:
        break;
    }
}

void CMainFrame::ViewOptions()
{
    // The options dialog gets a callback that applies the auto-delete settings and restarts
    // deletion. The settings are saved only when the window closes with kIdOk.
    auto dlg = std::make_shared<COptionsDlg>(settings_, control_, [this] {
        settings_.ApplyAutoDelete();
        host_.StartAutoDelete();
    });
    host_.OpenOptionsDlg(*dlg, MenuWindowDone([this, dlg](int result) {
        if (result == kIdOk)
            host_.SaveSettings();
    }));
}
