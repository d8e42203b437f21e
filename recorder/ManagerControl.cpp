#include "recorder/ManagerControl.h"

#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/RecordManager.h"

CRecordEngineMultiZYR* ManagerControl::Engine() const
{
    return manager_.Engine();
}

bool ManagerControl::IsPluginEngine() const
{
    return manager_.IsPluginEngine();
}
bool ManagerControl::IsRoomRecorder() const
{
    return manager_.IsRoomRecorder();
}
bool ManagerControl::IsIdle() const
{
    return manager_.IsIdle();
}
bool ManagerControl::IsInCall() const
{
    return manager_.IsInCall();
}
bool ManagerControl::IsRecording() const
{
    return manager_.IsRecording();
}
bool ManagerControl::IsPaused() const
{
    return manager_.IsPaused();
}
bool ManagerControl::IsPluginRecording() const
{
    return manager_.IsPluginEngine() && manager_.IsRecording();
}
bool ManagerControl::IsManualRecord() const
{
    return Engine() && Engine()->IsManualRecord();
}
int ManagerControl::GetLastState() const
{
    return manager_.GetLastState();
}
int ManagerControl::GetCallType() const
{
    return Engine() ? Engine()->GetCallType() : 0;
}
std::string ManagerControl::GetStatusText() const
{
    return manager_.GetStatusText();
}
std::string ManagerControl::GetInterfaceDescription() const
{
    return Engine() ? Engine()->GetInterfaceDescription() : std::string();
}
std::string ManagerControl::GetLastFile() const
{
    return manager_.GetLastFile();
}

int ManagerControl::SetRecord(bool on)
{
    return manager_.SetRecord(on);
}
void ManagerControl::SetPause(bool on)
{
    manager_.SetPause(on);
}
void ManagerControl::PostState(int code)
{
    manager_.PostState(code);
}
void ManagerControl::MarkNotRecording()
{
    manager_.MarkNotRecording();
}
void ManagerControl::EnableCapture(bool on)
{
    manager_.EnableCapture(on);
}
void ManagerControl::SetInCall(bool on)
{
    manager_.SetInCall(on);
}
void ManagerControl::SetCallType(int type)
{
    manager_.SetCallType(type);
}
void ManagerControl::SetPort(int port)
{
    manager_.SetPort(port);
}
void ManagerControl::ReloadPlugin()
{
    if (Engine())
        Engine()->ReloadPlugin();
}
void ManagerControl::Snapshot()
{
    manager_.Snapshot();
}
void ManagerControl::SetLiveMonitor(bool on)
{
    // The sound-card output of a call is not part of this program yet; the choice is kept
    // so that the window shows the button the user last pressed.
    liveMonitor_ = on;
}
void ManagerControl::NotifySavedFile(const std::string& path)
{
    manager_.NotifySavedFile(path);
}

std::string ManagerControl::GetCallerText() const
{
    return Engine() ? Engine()->GetCallerText() : std::string();
}
void ManagerControl::SetCallerText(const std::string& text)
{
    if (Engine())
        Engine()->SetCallerText(text);
}
std::string ManagerControl::GetComment() const
{
    return Engine() ? Engine()->GetComment() : std::string();
}
void ManagerControl::SetComment(const std::string& text)
{
    if (Engine())
        Engine()->SetComment(text);
}
bool ManagerControl::GetImportant() const
{
    return Engine() && Engine()->GetImportant();
}
void ManagerControl::SetImportant(bool on)
{
    if (Engine())
        Engine()->SetImportant(on);
}
int ManagerControl::GetDuration() const
{
    return Engine() ? Engine()->GetDuration() : 0;
}
std::string ManagerControl::GetStartTimeText() const
{
    return {};
}
void ManagerControl::SetLocalGain(int gain)
{
    if (Engine())
        Engine()->SetLocalGain(gain);
}
void ManagerControl::SetRemoteGain(int gain)
{
    if (Engine())
        Engine()->SetRemoteGain(gain);
}
int ManagerControl::ReadFirstSideSamples(short* samples)
{
    return Engine() ? Engine()->ReadFirstSideSamples(samples) : 0;
}
int ManagerControl::ReadSecondSideSamples(short* samples)
{
    return Engine() ? Engine()->ReadSecondSideSamples(samples) : 0;
}
