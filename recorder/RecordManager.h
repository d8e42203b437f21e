#pragma once
// The facade between the user interface and the record engine: holds the active port
// and the line identifier, remembers the last state posted, turns file errors into
// texts, and tells the owner window of every change by posted messages. Called from the
// user-interface thread, the plug-in's thread and the writer thread; its numbers are
// atomics and its texts are guarded and read as copies.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recorder/CloudServices.h"
#include "recorder/RecorderWindow.h"
#include "recorder/StateCodes.h"

class CRecordEngine;
class CRecordEngineMultiZYR;
class CRecordEngineRoomRecorder;
class CReplayOut;
namespace platform {
class PcmSink;
class PcmSource;
} // namespace platform

struct RecorderPaths
{
    std::string plugin; // empty: the installed capture plug-in
    std::string cloud;  // empty: the installed cloud plug-in
    // The sound card's playback (live monitor) and capture (room recorder); none: ALSA's.
    std::shared_ptr<platform::PcmSink> playback = {};
    std::shared_ptr<platform::PcmSource> capture = {};
};

class CRecordManager
{
public:
    explicit CRecordManager(RecorderPaths paths = {});
    virtual ~CRecordManager();
    CRecordManager(const CRecordManager&) = delete;
    CRecordManager& operator=(const CRecordManager&) = delete;

    static constexpr int kPluginEngine = 1;
    static constexpr int kRoomRecorderEngine = 2;

    // Stores the owner and makes the engine of the type current and starts it: 2 the room
    // recorder (opening the microphone), any other type the plug-in engine.
    void Init(RecorderWindow* owner, int engineType = kPluginEngine);
    // The room recorder's microphone opened ahead of Record (not started, the current engine
    // unchanged), and closed again unless it records.
    void PrepareRoomRecorder();
    void ReleaseRoomRecorder();
    // Stops the engine and forgets the owner; called before the owner goes away.
    void Shutdown();

    int GetPort() const { return port_.load(); }
    void SetPort(int port);
    std::string GetLineId() const;
    void SetInCall(bool on) { inCall_ = on; }
    bool IsInCall() const { return inCall_.load(); }
    int GetLastState() const { return lastState_.load(); }
    void MarkNotRecording() { lastState_ = state::kNotRecording; }
    // The last state becomes `to` when it is still `from`: a state posted since stays.
    void SettleLastState(int from, int to) { lastState_.compare_exchange_strong(from, to); }
    std::string GetStatusText() const;
    // Whether the status text is in the log already (a file error is logged where it
    // happens, with its file): a frame that shows the text in the log need not repeat it.
    bool StatusTextLogged() const;
    bool IsPluginEngine() const { return engineType_ == kPluginEngine; }
    bool IsRoomRecorder() const { return engineType_ == kRoomRecorderEngine; }
    bool IsIdle() const;

    void PostState(int code, int arg = 0);
    void SetStatusText(const std::string& text);
    void SetFileError(int windowsCode);
    // The same, with what the code alone does not say: the path and the reason. Always logged.
    void SetFileError(int windowsCode, const std::string& detail);
    // The recordings folder could not take a call (the file could not be made or written:
    // full, read-only, gone): the file and the reason in the log and the state's text, and
    // the folder problem the tray shows until a recording starts there again. windowsCode
    // chooses the text (0: the one of error).
    // reason, when given, says more than error's text (a folder that cannot be made).
    void FolderCannotTakeCall(const std::string& file, int error, int windowsCode = 0,
                              const std::string& reason = {});
    // A recording has started: the folder takes calls (again).
    void FolderTakesCalls();
    // The transfer could not move a recording from the local buffer into folder (full, gone
    // and not to be made, read-only): the folder problem the tray shows until a move succeeds.
    void TransferCannotMove(const std::string& folder, const std::string& why);
    // A recording has been moved into the recordings folder: the transfer problem is over.
    void TransferMoved();
    // What keeps the recorder from writing its folders now (found at start, or by the last
    // call); empty when nothing does.
    std::string GetFolderProblem() const;
    void NotifySavedFile(const std::string& path);
    void NotifyTransferError();
    // A kept recording is ready to be handed on (after-call prompt or transfer).
    void OnRecordingKept(const std::string& path);
    // The recordings kept since the last call, oldest first; each is handed out once.
    std::vector<std::string> TakeKeptFiles();

    CloudServices& Cloud() { return cloud_; }
    CRecordEngineMultiZYR* Engine() { return engine_.get(); }
    CRecordEngineRoomRecorder* RoomRecorder() { return room_.get(); }
    // The live monitor while it is switched on, else none (the drain hands it the call).
    CReplayOut* LiveMonitor();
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

    // The live monitor plays the call on this machine's sound card.
    void SetLiveMonitor(bool on);
    bool IsLiveMonitor() const;
    // The room recorder's newest level bytes (A-law) for its window's meter.
    int ReadRoomLevel(uint8_t* bytes, int capacity);
    // A multimedia error of the sound devices: sets the text and posts -100.
    void SetAudioError(int code);

    // The text of a file error code, as the user sees it.
    static std::string FileErrorText(int windowsCode);
    // The text of a multimedia (sound device) error code.
    static std::string AudioErrorText(int code);

private:
    CRecordEngine* Current() const;
    // Logs (and, when the log cannot be written, prints) every folder the recorder cannot
    // write, and keeps the text for the tray.
    void CheckFolders();
    // Shows the folder problem found at start as the recorder's error state.
    void ReportFolderProblem();
    CRecordEngineMultiZYR* PluginEngine() const;

    RecorderPaths paths_;
    CloudServices cloud_;
    std::unique_ptr<CRecordEngineMultiZYR> engine_;
    std::unique_ptr<CRecordEngineRoomRecorder> room_;
    std::unique_ptr<CReplayOut> replay_;
    std::atomic<int> engineType_{kPluginEngine};
    std::atomic<RecorderWindow*> owner_{nullptr};
    std::atomic<int> port_{0};
    std::atomic<bool> inCall_{false};
    std::atomic<int> lastState_{DEVICE_STATUS_NOT_CONNECTED};
    mutable std::mutex textLock_;
    // Guards engine_ against the transfer thread, which asks for the last file while
    // Shutdown lets the engine go.
    mutable std::mutex engineLock_;
    std::string statusText_;
    bool statusLogged_ = false;
    std::string logProblem_;    // found at start; said again whenever the plug-in is ready
    std::string recordProblem_; // the same for the recordings folder, until it takes a call
    // The recordings folder that recordings cannot be moved into from the local buffer,
    // until a move succeeds.
    std::string transferProblem_;
    std::string lineId_;
    std::string lastKept_; // the last recording kept, for when the engine is gone
    // Kept recordings the transfer has not yet handed on; each pass empties it.
    std::vector<std::string> keptFiles_;
};
