/*
 * Adapts the record manager to the RecorderControl interface by forwarding each call to the
 * manager it was given, with the same arguments and result. Nothing is cached here, so every query
 * reflects the manager at the moment it is asked. Only the plug-in reload and the device-cut query
 * reach past the manager to its engine, and Init hands the manager its own owner.
 */
#include "recorder/ManagerControl.h"

#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/RecordManager.h"

// The state queries below are plain pass-throughs; the windows poll them and see whatever the
// manager holds right now.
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
    return manager_.IsPluginRecording();
}
bool ManagerControl::IsManualRecord() const
{
    return manager_.IsManualRecord();
}
int ManagerControl::GetLastState() const
{
    return manager_.GetLastState();
}
int ManagerControl::GetCallType() const
{
    return manager_.GetCallType();
}
std::string ManagerControl::GetStatusText() const
{
    return manager_.GetStatusText();
}
std::string ManagerControl::GetFolderProblem() const
{
    return manager_.GetFolderProblem();
}
std::string ManagerControl::GetInterfaceDescription() const
{
    return manager_.GetInterfaceDescription();
}
std::string ManagerControl::GetLastFile() const
{
    return manager_.GetLastFile();
}

// Returns the manager's result unchanged; its meaning is the manager's.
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
void ManagerControl::SettleLastState(int from, int to)
{
    manager_.SettleLastState(from, to);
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
// Does nothing when the manager currently has no engine.
void ManagerControl::ReloadPlugin()
{
    if (CRecordEngineMultiZYR* engine = manager_.Engine())
        engine->ReloadPlugin();
}
// Reports false when there is no engine; the short-circuit keeps the null engine from being
// dereferenced.
bool ManagerControl::TakeCallCutByDevice()
{
    CRecordEngineMultiZYR* engine = manager_.Engine();
    return engine && engine->TakeCallCutByDevice();
}
void ManagerControl::Snapshot()
{
    manager_.Snapshot();
}
// The owner passed to Init is taken from the manager itself, so callers supply only the engine
// type.
void ManagerControl::Init(int engineType)
{
    manager_.Init(manager_.Owner(), engineType);
}

void ManagerControl::PrepareRoomRecorder()
{
    manager_.PrepareRoomRecorder();
}

void ManagerControl::ReleaseRoomRecorder()
{
    manager_.ReleaseRoomRecorder();
}

// The buffer and its capacity go through unchecked; the manager decides how many bytes it writes
// and what the return value counts.
int ManagerControl::ReadRoomLevel(uint8_t* bytes, int capacity)
{
    return manager_.ReadRoomLevel(bytes, capacity);
}

void ManagerControl::SetLiveMonitor(bool on)
{
    manager_.SetLiveMonitor(on);
}
bool ManagerControl::IsLiveMonitor() const
{
    return manager_.IsLiveMonitor();
}
// Hands a saved file's path to the manager. The string is passed by reference, and what the
// manager keeps is up to it.
void ManagerControl::NotifySavedFile(const std::string& path)
{
    manager_.NotifySavedFile(path);
}

// The call notes (caller text, comment, important flag) are read and written on the manager
// directly, so every window sees the same values.
std::string ManagerControl::GetCallerText() const
{
    return manager_.GetCallerText();
}
void ManagerControl::SetCallerText(const std::string& text)
{
    manager_.SetCallerText(text);
}
std::string ManagerControl::GetComment() const
{
    return manager_.GetComment();
}
void ManagerControl::SetComment(const std::string& text)
{
    manager_.SetComment(text);
}
bool ManagerControl::GetImportant() const
{
    return manager_.GetImportant();
}
void ManagerControl::SetImportant(bool on)
{
    manager_.SetImportant(on);
}
int ManagerControl::GetDuration() const
{
    return manager_.GetDuration();
}
std::string ManagerControl::GetStartTimeText() const
{
    return manager_.GetStartTimeText();
}
void ManagerControl::SetLocalGain(int gain)
{
    manager_.SetLocalGain(gain);
}
void ManagerControl::SetRemoteGain(int gain)
{
    manager_.SetRemoteGain(gain);
}
// The caller's sample buffers are passed through unchecked; their required size is whatever the
// manager writes.
int ManagerControl::ReadFirstSideSamples(short* samples)
{
    return manager_.ReadFirstSideSamples(samples);
}
int ManagerControl::ReadSecondSideSamples(short* samples)
{
    return manager_.ReadSecondSideSamples(samples);
}
