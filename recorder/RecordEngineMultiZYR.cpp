#include "recorder/RecordEngineMultiZYR.h"

#include <algorithm>
#include <ctime>

#include "capture/MultiZyR.h"
#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "recorder/RecordManager.h"
#include "recorder/RecordRules.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"

namespace {

std::atomic<CRecordEngineMultiZYR*> gStarted{nullptr};

CSettings& S()
{
    return *Singleton<CSettings>::Instance();
}
bool Logging()
{
    return S().Flag(Setting::EnableLogging);
}

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

CRecordEngineMultiZYR::CRecordEngineMultiZYR(CRecordManager& manager, const std::string& pluginPath)
    : CQVThread("Record Engine"), manager_(manager), pluginPath_(pluginPath), first_(kDrainBytes),
      second_(kDrainBytes), mix_(kDrainBytes)
{
    header_.hdr.callType = 0;
    if (RecorderWindow* owner = manager_.Owner())
        heartbeatTimer_ = owner->StartTimer(180000, [this] { OnHeartbeat(); });
    plugin_.Load(pluginPath_);
    AppLog().SetFolder(QVSysUtils::GetLogFolder());
    AppLog().SetName("ZyrRecorder-log");
    AppLog().SetSizeLimit(0x500000);
    plugin_.MP_Open();
}

CRecordEngineMultiZYR::~CRecordEngineMultiZYR()
{
    // What the port still holds belongs to the call being recorded: it goes into the
    // file before the plug-in (and its buffers) close.
    if (capturing_)
        DrainAudio();
    // The engine listens until the plug-in has closed: closing, the plug-in hands over what
    // the capture has received by then, and tells of it before its ports go. A call that
    // starts there (the stop came in its first moments) is recorded with its caller ID, and
    // the open call gets what its streams still hold (up to two seconds).
    pluginClosing_ = true;
    plugin_.MP_Close();
    // The plug-in's thread is gone: no event arrives while the file is being closed; the
    // library goes last.
    CRecordEngineMultiZYR* self = this;
    gStarted.compare_exchange_strong(self, nullptr);
    plugin_.MP_SetCallback(nullptr);
    EnableCapture(false);
    CQVThread::Stop();
    plugin_.Unload();
    if (RecorderWindow* owner = manager_.Owner()) {
        if (idleTimer_)
            owner->StopTimer(idleTimer_);
        if (heartbeatTimer_)
            owner->StopTimer(heartbeatTimer_);
    }
}

void CRecordEngineMultiZYR::Start()
{
    RecorderWindow* owner = manager_.Owner();
    if (owner && idleTimer_)
        owner->StopTimer(idleTimer_);
    idleTimer_ = 0;
    if (owner && S().Get(Setting::TelephoneLine) == 0)
        idleTimer_ = owner->StartTimer(1000, [this] { OnTimer(); });
    gStarted = this;
    plugin_.MP_SetCallback(&CRecordEngineMultiZYR::OnMPEvent);
}

void CRecordEngineMultiZYR::ReloadPlugin()
{
    if (plugin_.IsLoaded()) {
        plugin_.MP_SetCallback(nullptr);
        plugin_.MP_Close();
        plugin_.Unload();
    }
    plugin_.Load(pluginPath_);
    plugin_.MP_Open();
    manager_.SetPort(0);
    Start();
}

void CRecordEngineMultiZYR::OnMPEvent(int port, int event, int value)
{
    if (CRecordEngineMultiZYR* engine = gStarted.load())
        engine->HandleEvent(port, event, value);
}

void CRecordEngineMultiZYR::HandleEvent(int port, int event, int value)
{
    // Closing, the engine takes the calls and their audio; what the close does to the
    // devices (their status, warnings) is no news to it.
    if (pluginClosing_ && event != EVENT_CALL_STATE && event != EVENT_CALLER_ID && event != EVENT_AUDIO)
        return;
    int active = manager_.GetPort();
    const bool lockGain = S().Flag(Setting::LockGainControl);
    if (lockGain && event == EVENT_STATUS && value == state::kGood) {
        if (Logging())
            AppLog().Printf("Reinitializing DLL: Port=%02d IfType='%s' Serial=%d ActivePort=%d\n", port,
                            plugin_.MP_GetIfType(port).c_str(), plugin_.MP_GetIfSerialNo(port), active);
        active = 0;
    }
    if (active == 0 || port < active) {
        manager_.SetPort(port);
        active = port;
        if (lockGain) {
            if (Logging())
                AppLog().Printf("ResetBX3Device\n");
            ApplyBX3Settings(port);
            DumpDeviceState(port);
        } else {
            plugin_.MP_SetAudioGain(port, 1, S().Get(Setting::RemoteGain));
            plugin_.MP_SetAudioGain(port, 0, S().Get(Setting::LocalGain));
        }
    }
    if (port != active)
        return;
    switch (event) {
    case EVENT_STATUS:
    case EVENT_CALL_STATE:
    case EVENT_CALLER_ID:
    case EVENT_WARNING:
        OnEvent(event, value);
        break;
    case EVENT_AUDIO:
        DrainAudio();
        break;
    case EVENT_CONTROL_PBX:
        TraceControlData(port, false);
        break;
    case EVENT_CONTROL_PHONE:
        TraceControlData(port, true);
        break;
    default:
        break;
    }
    if (event == EVENT_STATUS && value == state::kInitError)
        manager_.SetPort(0);
}

void CRecordEngineMultiZYR::OnEvent(int event, int value)
{
    switch (event) {
    case EVENT_STATUS:
        OnStatus(value);
        break;
    case EVENT_CALL_STATE:
        OnCallState();
        break;
    case EVENT_CALLER_ID:
        OnCallerId();
        break;
    case EVENT_WARNING:
        OnWarning();
        break;
    default:
        break;
    }
}

void CRecordEngineMultiZYR::OnStatus(int value)
{
    if (value == state::kGood && Logging())
        AppLog().Printf("MP_STATUS - Ready\n");
    // Before the window hears of it: its handling clears the call's type and caller.
    if (IsDeviceError(value))
        EndCallOfFailedDevice();
    manager_.PostState(value, 0);
    if (value == state::kGood)
        manager_.Cloud().Ready(manager_.GetLineId());
    if (value >= -10 && value <= -1)
        manager_.Cloud().DeviceError(manager_.GetLineId());
}

void CRecordEngineMultiZYR::OnCallState()
{
    const int port = manager_.GetPort();
    const int state = plugin_.MP_GetCallState(port);
    const int mode = S().Get(Setting::AutoRecord);
    if (!IsHandledCallState(state) || !IsHandledRecordMode(mode))
        return;
    const bool active = IsActiveCallState(state);
    const bool rec = ShouldRecord(mode, state);
    const bool telephoneLine = S().Get(Setting::TelephoneLine) != 0;
    LogCallEvent(port, EVENT_CALL_STATE, state);
    if (active) {
        SetCallType(state); // known now: a recording starting here names it from its start
        OnCallActive(port, state, rec);
    } else if (!manualRecord_ && telephoneLine) {
        OnCallIdle();
    }
    if (manualRecord_) {
        manager_.SetInCall(true);
        callDetected_ = true;
    } else if (telephoneLine || active) {
        manager_.SetInCall(active);
        callDetected_ = active;
    }
    // On a line without call signalling the idle state does not end the call (silence
    // does): until then the call keeps the type and direction it had while active.
    if (active || telephoneLine || !callDetected_)
        SetCallType(state);
}

void CRecordEngineMultiZYR::OnCallActive(int port, int state, bool rec)
{
    // The plug-in knows the number before it reports it (just after this state): the
    // recording's header holds it from its start, in case the recorder dies at once.
    if (rec && GetCallerText().empty()) {
        const std::string text = Trim(plugin_.MP_GetCallerID(port));
        if (!text.empty())
            SetCallerText(text);
    }
    {
        std::lock_guard<std::recursive_mutex> g(control_);
        SetCaptureLocked(true);
        if (rec) {
            autoRecord_ = true;
            RecordLocked(true);
        }
    }
    SyncAudioMonitor();
    idleTimeMs_ = 0;
    // A recording that could not start has posted its error; the state stays with it.
    if (rec && !recording_) {
        DumpDeviceState(port);
        return;
    }
    if (rec) {
        manager_.PostState(S().Flag(Setting::PromptBeforeCall) ? state::kPromptBeforeCall
                                                               : state::kStartOfCall);
        if (Logging())
            AppLog().Printf("Call State - Active\n");
    } else if (!recording_) {
        manager_.PostState(state::kNotRecording); // only when no recording goes on
    }
    DumpDeviceState(port);
    if (rec)
        manager_.Cloud().CallStart(manager_.GetLineId(), state, GetCallerText());
}

void CRecordEngineMultiZYR::OnCallIdle()
{
    DrainAudio(); // the call's last audio still waits in the plug-in
    {
        std::lock_guard<std::recursive_mutex> g(control_);
        autoRecord_ = false;
        RecordLocked(manualRecord_);
        SetCaptureLocked(false);
    }
    SyncAudioMonitor();
    if (!S().Flag(Setting::PromptAfterCall))
        manager_.PostState(state::kNotRecording);
    ResetCallerTexts();
}

// A device that fails or goes (an adapter taken away, a tap pulled) in the middle of a call
// ends the call as a stop does: the plug-in hands over what it holds of the call (the capture
// received, the streams' buffers), which goes into the recording, and the recording is
// closed with the call's direction and caller. Plug-in thread, as the call's end.
void CRecordEngineMultiZYR::EndCallOfFailedDevice()
{
    // The plug-in cannot see the end of a call its device lost: its port stays in that call,
    // and the phone's next call would be taken for more of it, never recorded.
    if (IsActiveCallState(plugin_.MP_GetCallState(manager_.GetPort())))
        callCutByDevice_ = true;
    if (!capturing_)
        return;
    AppLog().Printf("The capture device failed during a call: the call ends with what was captured.\n");
    plugin_.MP_AudioMonitor(manager_.GetPort(), 0);
    DrainAudio();
    {
        std::lock_guard<std::recursive_mutex> g(control_);
        autoRecord_ = false;
        RecordLocked(false);
        SetCaptureLocked(false);
    }
    SyncAudioMonitor();
    ResetCallerTexts();
}

void CRecordEngineMultiZYR::OnCallerId()
{
    const std::string text = Trim(plugin_.MP_GetCallerID(manager_.GetPort()));
    SetCallerText(text);
    LogCallEvent(manager_.GetPort(), EVENT_CALLER_ID, 0);
    manager_.Cloud().CallerChanged(manager_.GetLineId(), GetCallerText());
}

void CRecordEngineMultiZYR::OnWarning()
{
    std::string text = plugin_.MP_GetCallInfo(manager_.GetPort(), 4);
    if (Logging())
        AppLog().Printf("MP_WARNING\n");
    text = Trim(text);
    {
        ZYR_SEM_GUARD(g, dataSem_);
        warning_ = text;
    }
    manager_.SetStatusText(text);
}

std::string CRecordEngineMultiZYR::GetWarning() const
{
    ZYR_SEM_GUARD(g, const_cast<CQVLoggedSemaphore&>(dataSem_));
    return warning_;
}

void CRecordEngineMultiZYR::SetCallerTextLocked(const std::string& text)
{
    currentCaller_ = (S().Flag(Setting::TagDirection) ? DirectionPrefix(callType_) : "") + text;
    if (currentCaller_.size() >= longestCaller_.size())
        longestCaller_ = currentCaller_;
}

void CRecordEngineMultiZYR::SetCallerText(const std::string& text)
{
    bool changed;
    {
        ZYR_SEM_GUARD(g, dataSem_);
        const std::string before = longestCaller_;
        SetCallerTextLocked(text);
        changed = longestCaller_ != before;
    }
    if (changed)
        HeaderDetailsChanged();
}

void CRecordEngineMultiZYR::ResetCallerTexts()
{
    ZYR_SEM_GUARD(g, dataSem_);
    currentCaller_.clear();
    longestCaller_.clear();
}

std::string CRecordEngineMultiZYR::GetCallerText() const
{
    ZYR_SEM_GUARD(g, const_cast<CQVLoggedSemaphore&>(dataSem_));
    return currentCaller_;
}

void CRecordEngineMultiZYR::SetCallType(int type)
{
    const int before = callType_.exchange(type);
    if (type == 0) {
        ZYR_SEM_GUARD(g, dataSem_);
        currentCaller_.clear();
    }
    if (type != before)
        HeaderDetailsChanged();
}

void CRecordEngineMultiZYR::SetComment(const std::string& text)
{
    ZYR_SEM_GUARD(g, dataSem_);
    comment_ = text;
}

std::string CRecordEngineMultiZYR::GetComment() const
{
    ZYR_SEM_GUARD(g, const_cast<CQVLoggedSemaphore&>(dataSem_));
    return comment_;
}

std::string CRecordEngineMultiZYR::GetCurrentFile() const
{
    ZYR_SEM_GUARD(g, const_cast<CQVLoggedSemaphore&>(dataSem_));
    return tempPath_;
}

std::string CRecordEngineMultiZYR::GetStartTimeText() const
{
    if (!capturing_)
        return {};
    std::time_t start;
    {
        ZYR_SEM_GUARD(g, const_cast<CQVLoggedSemaphore&>(dataSem_));
        start = header_.hdr.startTime;
    }
    return QVSysUtils::FormatTimeW(start, "%H:%M %x");
}

std::string CRecordEngineMultiZYR::GetLastFile() const
{
    ZYR_SEM_GUARD(g, const_cast<CQVLoggedSemaphore&>(dataSem_));
    return lastFile_;
}

void CRecordEngineMultiZYR::SetAutoRecord(bool on)
{
    {
        std::lock_guard<std::recursive_mutex> g(control_);
        autoRecord_ = on;
        RecordLocked(manualRecord_ || autoRecord_);
    }
    SyncAudioMonitor();
}

int CRecordEngineMultiZYR::SetRecord(bool on)
{
    int result;
    {
        std::lock_guard<std::recursive_mutex> g(control_);
        manualRecord_ = on;
        if (!on)
            autoRecord_ = false;
        if (!manager_.IsInCall())
            SetCaptureLocked(on);
        result = RecordLocked(manualRecord_ || autoRecord_);
    }
    SyncAudioMonitor();
    DumpDeviceState(manager_.GetPort());
    return result;
}

void CRecordEngineMultiZYR::SetCapture(bool on)
{
    {
        std::lock_guard<std::recursive_mutex> g(control_);
        SetCaptureLocked(on);
    }
    SyncAudioMonitor();
}

void CRecordEngineMultiZYR::SetCaptureLocked(bool on)
{
    if (capturing_ == on)
        return;
    if (on) {
        CQVThread::Start(); // the writer thread "Record Engine"
        capturing_ = true;
        ZYR_SEM_GUARD(g, dataSem_);
        header_.hdr.startTime = static_cast<int32_t>(std::time(nullptr));
        return;
    }
    RecordLocked(false);
    capturing_ = false;
    SignalStop();
    writeSem_.Unlock(__FILE__, __LINE__);
    CQVThread::Stop();
}

void CRecordEngineMultiZYR::SyncAudioMonitor()
{
    // Converges on the capture state current after the last call, whichever thread
    // switched capture last.
    for (int round = 0; round < 8; ++round) {
        const bool want = capturing_;
        plugin_.MP_AudioMonitor(manager_.GetPort(), want ? 1 : 0);
        if (capturing_ == want)
            break;
    }
}

void CRecordEngineMultiZYR::EnableCapture(bool on)
{
    const int port = manager_.GetPort();
    if (on) {
        plugin_.MP_AutoRecord(port, 1);
        if (Logging())
            plugin_.MP_ControlMonitor(port, 1);
        return;
    }
    plugin_.MP_AutoRecord(port, 0);
    {
        std::lock_guard<std::recursive_mutex> g(control_);
        RecordLocked(false);
        SetCaptureLocked(false);
    }
    SyncAudioMonitor();
}

void CRecordEngineMultiZYR::SetLocalGain(int gain)
{
    if (!S().Flag(Setting::LockGainControl))
        plugin_.MP_SetAudioGain(manager_.GetPort(), 0, gain);
}

void CRecordEngineMultiZYR::SetRemoteGain(int gain)
{
    if (!S().Flag(Setting::LockGainControl))
        plugin_.MP_SetAudioGain(manager_.GetPort(), 1, gain);
}

void CRecordEngineMultiZYR::OnHeartbeat()
{
    if (manager_.GetLastState() != state::kGeneralError)
        manager_.Cloud().Heartbeat();
}
