#pragma once
// What the recorder's windows need of the record manager: the state of the call and of the
// recording, the call's texts, and the commands. The record manager's own adapter
// implements it; the window tests use a scripted one.
#include <cstdint>
#include <string>

class RecorderControl
{
public:
    virtual ~RecorderControl() = default;

    virtual bool IsPluginEngine() const = 0;
    virtual bool IsRoomRecorder() const = 0;
    virtual bool IsIdle() const = 0;
    virtual bool IsInCall() const = 0;
    virtual bool IsRecording() const = 0;
    virtual bool IsPaused() const = 0;
    virtual bool IsPluginRecording() const = 0;
    virtual bool IsManualRecord() const = 0;
    virtual int GetLastState() const = 0;
    virtual int GetCallType() const = 0;
    virtual std::string GetStatusText() const = 0;
    // What keeps the recorder from writing its folders now (a full or read-only recordings
    // folder); empty when nothing does.
    virtual std::string GetFolderProblem() const { return {}; }
    virtual std::string GetInterfaceDescription() const = 0;
    virtual std::string GetLastFile() const = 0;

    // Returns whether recording runs afterwards.
    virtual int SetRecord(bool on) = 0;
    virtual void SetPause(bool on) = 0;
    virtual void PostState(int code) = 0;
    virtual void MarkNotRecording() = 0;
    // The last state becomes `to` when it is still `from` (no newer state was posted).
    virtual void SettleLastState(int from, int to) = 0;
    virtual void EnableCapture(bool on) = 0;
    virtual void SetInCall(bool on) = 0;
    virtual void SetCallType(int type) = 0;
    virtual void SetPort(int port) = 0;
    virtual void ReloadPlugin() = 0;
    // Whether a device error has cut a call short since the last ask.
    virtual bool TakeCallCutByDevice() = 0;
    virtual void Snapshot() = 0;
    // Makes the engine of the type current (1 the plug-in's, 2 the room recorder) and
    // starts it, with the main window as owner.
    virtual void Init(int engineType) = 0;
    // Opens the microphone ahead of a room recording, so that Record starts it at once (a
    // sound device can take seconds to open); Release closes it unless it records.
    virtual void PrepareRoomRecorder() = 0;
    virtual void ReleaseRoomRecorder() = 0;
    virtual void SetLiveMonitor(bool on) = 0;
    virtual bool IsLiveMonitor() const = 0;
    virtual void NotifySavedFile(const std::string& path) = 0;

    virtual std::string GetCallerText() const = 0;
    virtual void SetCallerText(const std::string& text) = 0;
    virtual std::string GetComment() const = 0;
    virtual void SetComment(const std::string& text) = 0;
    virtual bool GetImportant() const = 0;
    virtual void SetImportant(bool on) = 0;
    virtual int GetDuration() const = 0;
    virtual std::string GetStartTimeText() const = 0;
    virtual void SetLocalGain(int gain) = 0;
    virtual void SetRemoteGain(int gain) = 0;

    // Up to 128 level samples of each side; returns how many were delivered.
    virtual int ReadFirstSideSamples(short* samples) = 0;
    virtual int ReadSecondSideSamples(short* samples) = 0;
    // The room recorder's level bytes (A-law, oldest first); returns how many.
    virtual int ReadRoomLevel(uint8_t* bytes, int capacity) = 0;
};
