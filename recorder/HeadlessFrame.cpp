#include "recorder/HeadlessFrame.h"

#include "common/QVLogger.h"
#include "recorder/AutoDelete.h"
#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/RecordManager.h"
#include "recorder/RecorderStrings.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"
#include "recorder/TransferFiles.h"

namespace {

CSettings& S()
{
    return *Singleton<CSettings>::Instance();
}

} // namespace

HeadlessFrame::HeadlessFrame(MessageLoop& loop, CRecordManager& manager) : loop_(loop), manager_(manager) {}

HeadlessFrame::~HeadlessFrame()
{
    StopNotifier();
}

void HeadlessFrame::Create()
{
    manager_.Init(this, 1);
    firstStateTimer_ = loop_.StartTimer(30000, [this] {
        loop_.StopTimer(firstStateTimer_);
        OnSetState(manager_.GetLastState());
    });
    AppLog().Printf("ZyRecorder runs without a display; its state is reported here.\n");
    CTransferFiles::Instance()->StartPass(); // recovery and the local buffer, at once
}

void HeadlessFrame::PostState(int code, int /*arg*/)
{
    loop_.Post([this, code] { OnSetState(code); });
}

void HeadlessFrame::PostSavedFile(const std::string& path)
{
    AppLog().Printf("Recording saved: %s\n", LogName(path).c_str());
    transferArmed_ = true;
    if (!S().Flag(Setting::PlayerExists) || path.empty())
        return;
    player_.Announce(path);
}

void HeadlessFrame::SendTransferError()
{
    // Posted: the transfer thread never waits for this loop, which may be waiting for it.
    // Said once for a run of failures (a pass may meet several, or run twice), as the tray
    // does; the transfer's own lines name each file.
    loop_.Post([this] {
        if (transferArmed_.exchange(false))
            AppLog().Printf("Failed to transfer call files\n");
    });
}

int HeadlessFrame::StartTimer(int periodMs, std::function<void()> onTick)
{
    return loop_.StartTimer(periodMs, std::move(onTick));
}

void HeadlessFrame::StopTimer(int id)
{
    loop_.StopTimer(id);
}

void HeadlessFrame::LogState(const char* name, int code) const
{
    // Without a tray the log is where the user sees the state, so it is always written.
    AppLog().Printf("CMainFrame::OnSetState %s, NewState=%d, OldState=%d\n", name, code, lastState_);
}

void HeadlessFrame::OnSetState(int code)
{
    if (code == lastState_) {
        if (code == state::kRecording)
            LogState(StateName(code), code);
        return;
    }
    if (code != state::kStatusText)
        LogState(StateName(code), code);
    if (IsDeviceError(code)) {
        lastState_ = OnError(code);
        return;
    }
    switch (code) {
    case state::kGood:
        errorArmed_ = true;
        manager_.EnableCapture(true);
        if (S().Flag(Setting::WindowAtStart))
            StartPlayer();
        CAutoDelete::Instance()->StartIfIdle();
        break;
    case state::kNotInitialised:
        manager_.EnableCapture(true);
        break;
    case state::kGeneralError:
        if (errorArmed_ && !manager_.StatusTextLogged())
            AppLog().Printf("%s\n", OneLogLine(manager_.GetStatusText()).c_str());
        errorArmed_ = false;
        break;
    case state::kPromptBeforeCall:
        manager_.MarkNotRecording();
        break;
    case state::kPromptAfterCall:
        // No after-call dialog here: the kept call goes on as if it had been confirmed.
        manager_.MarkNotRecording();
        CTransferFiles::Instance()->StartPass();
        break;
    case state::kNotRecording:
        if (!S().Flag(Setting::PromptAfterCall))
            CTransferFiles::Instance()->StartPass();
        break;
    case state::kStatusText:
        AppLog().Printf("%s\n", OneLogLine(manager_.GetStatusText()).c_str());
        break;
    default:
        break;
    }
    lastState_ = code == state::kPromptBeforeCall ? state::kRecording : code;
}

// As the tray frame: the engine has ended the call before the state came; not connected
// waits for the adapter or tap without a reload, unless it cut a call short; another error
// reloads the plug-in once per outage, which is an initialisation failure from then on.
int HeadlessFrame::OnError(int code)
{
    manager_.SetInCall(false);
    manager_.SetCallType(0);
    manager_.EnableCapture(false);
    const bool first = errorArmed_;
    errorArmed_ = false;
    CRecordEngineMultiZYR* engine = manager_.Engine();
    const bool callCut = engine && engine->TakeCallCutByDevice();
    if (code == DEVICE_STATUS_NOT_CONNECTED) {
        if (first)
            AppLog().Printf("%s: the capture plug-in opens it when it is there.\n",
                            DeviceErrorText(code).c_str());
        if (first && callCut) {
            AppLog().Printf("It went in a call: reloading the capture plug-in\n");
            engine->ReloadPlugin();
        }
        return code;
    }
    if (first) {
        AppLog().Printf("Device error %d: reloading the capture plug-in\n", code);
        if (engine)
            engine->ReloadPlugin();
    }
    if (code != state::kInitError) {
        lastState_ = code;
        LogState(StateName(state::kInitError), state::kInitError);
        manager_.SettleLastState(code, state::kInitError);
    }
    return state::kInitError;
}

void HeadlessFrame::StartPlayer()
{
    player_.Launch(S().GetPlayerPath());
}

void HeadlessFrame::StopNotifier()
{
    player_.Stop();
}
