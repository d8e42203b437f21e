#pragma once
// The facade between the user interface and the record engine: holds the active port
// and the line identifier, remembers the last state posted, turns file errors into
// texts, and tells the owner window of every change by posted messages. Called from the
// user-interface thread, the plug-in's thread and the writer thread; its numbers are
// atomics and its texts are guarded and read as copies.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "recorder/CloudServices.h"
#include "recorder/RecorderWindow.h"

class CRecordEngineMultiZYR;

struct RecorderPaths
{
    std::string plugin; // empty: the installed capture plug-in
    std::string cloud;  // empty: the installed cloud plug-in
};

class CRecordManager
{
public:
    explicit CRecordManager(RecorderPaths paths = {});
    virtual ~CRecordManager();
    CRecordManager(const CRecordManager&) = delete;
    CRecordManager& operator=(const CRecordManager&) = delete;

    // Stores the owner and starts the plug-in engine (engine type 1; the room recorder is
    // not part of this program yet, so every type runs the plug-in engine).
    void Init(RecorderWindow* owner, int engineType = 1);
    // Stops the engine and forgets the owner; called before the owner goes away.
    void Shutdown();

    int GetPort() const { return port_.load(); }
    void SetPort(int port);
    std::string GetLineId() const;
    void SetInCall(bool on) { inCall_ = on; }
    bool IsInCall() const { return inCall_.load(); }
    int GetLastState() const { return lastState_.load(); }
    void MarkNotRecording() { lastState_ = -104; }
    std::string GetStatusText() const;
    bool IsPluginEngine() const { return true; }
    bool IsRoomRecorder() const { return false; }
    bool IsIdle() const;

    void PostState(int code, int arg = 0);
    void SetStatusText(const std::string& text);
    void SetFileError(int windowsCode);
    void NotifySavedFile(const std::string& path);
    void NotifyTransferError();
    // A kept recording is ready to be handed on (after-call prompt or transfer).
    void OnRecordingKept(const std::string& path);

    CloudServices& Cloud() { return cloud_; }
    CRecordEngineMultiZYR* Engine() { return engine_.get(); }
    RecorderWindow* Owner() const { return owner_.load(); }

    // Forwarders to the engine.
    int SetRecord(bool on);
    void SetPause(bool on);
    bool IsRecording() const;
    bool IsPaused() const;
    std::string GetLastFile() const;
    std::string GetCurrentFile() const;
    void EnableCapture(bool on);
    void Snapshot();
    void SetCallType(int type);
    int GetCallType() const;
    bool IsPluginRecording() const;
    int ReadFirstSideSamples(short* samples);
    int ReadSecondSideSamples(short* samples);
    std::string GetInterfaceDescription();
    void SetImportant(bool on);
    bool GetImportant() const;
    void SetComment(const std::string& text);
    std::string GetComment() const;
    void SetLocalGain(int gain);
    void SetRemoteGain(int gain);
    std::string GetCallerText() const;
    void SetCallerText(const std::string& text);
    std::string GetStartTimeText() const;
    int GetDuration() const;
    bool IsManualRecord() const;

    // The live monitor plays the call on this machine's speaker; this build has no sound
    // output, so only the switch is kept (the window shows it).
    void SetLiveMonitor(bool on) { liveMonitor_ = on; }
    bool IsLiveMonitor() const { return liveMonitor_.load(); }
    // A multimedia error of the sound devices: sets the text and posts -100.
    void SetAudioError(int code);

    // The text of a file error code, as the user sees it.
    static std::string FileErrorText(int windowsCode);
    // The text of a multimedia (sound device) error code.
    static std::string AudioErrorText(int code);

private:
    RecorderPaths paths_;
    CloudServices cloud_;
    std::unique_ptr<CRecordEngineMultiZYR> engine_;
    std::atomic<RecorderWindow*> owner_{nullptr};
    std::atomic<int> port_{0};
    std::atomic<bool> inCall_{false};
    std::atomic<int> lastState_{-1};
    std::atomic<bool> liveMonitor_{false};
    mutable std::mutex textLock_;
    std::string statusText_;
    std::string lineId_;
    std::string lastKept_; // the last recording kept, for when the engine is gone
};
