#pragma once
// The recorder's engine on the capture plug-in. It follows one port (the active port),
// decides from call state and record mode whether a call is recorded, drains the call's
// audio on the plug-in's thread into 10240-byte blocks, and has its writer thread append
// them to the recording file, which it closes, keeps or discards and names.
//
// Threads: OnMPEvent (and so the record decision and the drain) runs on the plug-in's
// thread while the plug-in holds its port lock; SetRecord, EnableCapture and the timers
// run on the user-interface thread; the writer thread writes and closes files. The
// control operations are serialised by one lock, which is never held while calling a
// plug-in function that takes the port lock (the two threads would wait for each other):
// the audio monitor is switched after the lock is released, to the state then current.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/QVRecordFileHdr.h"
#include "common/QVThread.h"
#include "platform/Event.h"
#include "recorder/DynLoadDLL.h"
#include "recorder/LevelRing.h"
#include "recorder/LoggedSemaphore.h"
#include "recorder/RecordEngine.h"
#include "recorder/RecordingFile.h"

class CRecordManager;

class CRecordEngineMultiZYR : public CRecordEngine, public CQVThread
{
public:
    static constexpr int kBlockBytes = 10240;
    static constexpr int kDrainBytes = 4096;
    // The code of a file that could not be written (an aborted connection), whatever the
    // reason: its text says the recording was cut short; the reason follows it.
    static constexpr int kWriteFailedCode = 1236;

    // Loads the plug-in (empty path: the installed one), moves the log to its engine name
    // and opens the plug-in.
    CRecordEngineMultiZYR(CRecordManager& manager, const std::string& pluginPath = {});
    ~CRecordEngineMultiZYR() override;

    // CRecordEngine
    int ReadFirstSideSamples(short* samples) override;
    int ReadSecondSideSamples(short* samples) override;
    void Start() override;
    bool IsPaused() const override { return recording_ && paused_; }
    bool IsRecording() const override { return recording_; }
    std::string GetInterfaceDescription() override;
    int SetRecord(bool on) override;
    void SetPause(bool on) override { paused_ = on; }
    void SetLocalGain(int gain) override;
    void SetRemoteGain(int gain) override;
    std::string GetLastFile() const override;

    // The plug-in's callback; forwards to the started engine.
    static void OnMPEvent(int port, int event, int value);
    void HandleEvent(int port, int event, int value);
    void OnEvent(int event, int value);
    void SetAutoRecord(bool on);
    void SetCapture(bool on);
    void EnableCapture(bool on);
    int Record(bool on);
    void Snapshot();
    void OnTimer();
    void OnHeartbeat();
    int GetLevel();
    int ReadVoiceSamples(short* samples);

    std::string GetCallerText() const;
    void SetCallerText(const std::string& text);
    int GetCallType() const { return callType_; }
    void SetCallType(int type);
    void SetImportant(bool on) override { important_ = on; }
    bool GetImportant() const override { return important_; }
    void SetComment(const std::string& text) override;
    std::string GetComment() const override;
    bool IsManualRecord() const { return manualRecord_; }
    bool IsCapturing() const { return capturing_; }
    int GetDuration() const { return capturing_ ? static_cast<int>(bytesWritten_ / 8000) : 0; }
    std::string GetCurrentFile() const;
    // While capturing: the call's start as local time, "HH:MM" and the short date.
    std::string GetStartTimeText() const;
    std::string GetWarning() const;

    DynLoadDLL& Plugin() { return plugin_; }
    // The interface's name from the plug-in's software code and the port's hardware type.
    static std::string InterfaceNameOf(const std::string& swType, const std::string& hwType);
    // The plug-in again after a device error: close and unload, load, open, start.
    void ReloadPlugin();
    // Whether a device error has cut a call short since the last ask: the plug-in is to be
    // reloaded then, even while it waits for its adapter or tap.
    bool TakeCallCutByDevice() { return callCutByDevice_.exchange(false); }

protected:
    int Run() override;

private:
    struct Block
    {
        int used = 0;
        uint8_t data[kBlockBytes];
    };
    enum class WriterAction { None, Write, Close, Snapshot };

    // Control operations; the caller holds control_.
    void SetCaptureLocked(bool on);
    int RecordLocked(bool on);
    int StartRecording();
    bool CreateTempFile(const std::string& user, std::time_t now);
    bool WriteNewHeader(const std::string& user, std::time_t now);
    void StopRecording();
    bool WaitForClosed();
    void SyncAudioMonitor();

    // Audio path.
    void DrainAudio();
    void AddToBlocks(const uint8_t* mix, int n);
    void FlushQueue();
    WriterAction NextWriterAction(std::unique_ptr<Block>& block);
    void WriteDataBlock(const uint8_t* data, int length);
    std::vector<uint8_t> EncodeForFile(const uint8_t* data, int length) const;
    int ReadRing(LevelRing& ring, short* samples);
    // A block that could not be written (error): the file is cut back to keptBytes (-1: as
    // it is), the block's lostLength bytes are not counted, and the part is kept.
    void WriteFailed(int error, int64_t keptBytes, int lostLength);
    // Rewrites the open file's header when the caller ID or call type changed since it was
    // last written, so that a recording cut short by a crash keeps them. Writer thread.
    void RefreshOpenHeader();
    // Has the writer bring the open file's header up to date now, not only with the next
    // block: a call's first block is seconds away, and its details are known at its start.
    void HeaderDetailsChanged();

    // File life cycle.
    std::string GetRecordFolder() const;
    void CloseFile(bool final);
    // The call's folder may have been renamed or deleted while it was written: the call ends
    // where its file now is, or, when the file went with its folder, in that folder made again.
    void FollowOpenFile();
    bool FinishHeader(bool final);
    void KeepOrDiscard();
    void KeepFile(int64_t start, int64_t end, int category);
    int CopySnapshot(const std::string& tempPath);
    void ReopenAfterSnapshot();
    void MarkClosed();

    // Events.
    void OnCallState();
    void OnCallerId();
    void OnWarning();
    void OnStatus(int value);
    void OnCallActive(int port, int state, bool rec);
    void OnCallIdle();
    void EndCallOfFailedDevice();
    void SetCallerTextLocked(const std::string& text);
    void ResetCallerTexts();

    // Diagnostics.
    void ApplyBX3Settings(int port);
    void DumpDeviceState(int port);
    void LogCallEvent(int port, int event, int value);
    void TraceControlData(int port, bool phone);
    std::string InterfaceName();

    CRecordManager& manager_;
    DynLoadDLL plugin_;
    std::string pluginPath_;

    std::recursive_mutex control_;
    CQVLoggedSemaphore bufferSem_{"ZYR ENGINE BUFFER"};
    CQVLoggedSemaphore dataSem_{"ZYR ENGINE DATA"};
    CQVLoggedSemaphore writeSem_{"ZYR ENGINE WRITE"};
    platform::Event dataEvent_{false, false};

    std::atomic<bool> recording_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> autoRecord_{false};
    std::atomic<bool> manualRecord_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<bool> capturing_{false};
    std::atomic<bool> fileOpen_{false};
    std::atomic<bool> snapshotRequested_{false};
    std::atomic<bool> important_{false};
    std::atomic<bool> pluginClosing_{false}; // the destructor's close of the plug-in runs
    std::atomic<bool> callDetected_{false};
    std::atomic<bool> callCutByDevice_{false};
    std::atomic<int> idleTimeMs_{0};
    std::atomic<bool> heardSinceTick_{false}; // audio drained since the idle timer's last tick
    std::atomic<int> callType_{0};
    int closingCallType_ = 0; // fixed when the close is requested; guarded by dataSem_
    std::atomic<int> dataFormat_{0};
    std::atomic<int64_t> bytesWritten_{0};

    // Guarded by dataSem_.
    std::string comment_;
    std::string tempPath_;
    std::string title_; // user part + time part (+ "-n" when that name was taken)
    std::string lastFile_;
    std::string userPart_;
    std::string currentCaller_;
    std::string longestCaller_;
    std::string headerCaller_; // what the open file's header holds; writer thread only
    int headerCallType_ = -1;
    std::string warning_;
    CQVRecordFileHdr header_; // reused from file to file

    // Guarded by bufferSem_.
    std::unique_ptr<Block> current_;
    std::deque<std::unique_ptr<Block>> queue_;

    // The open file belongs to whoever holds closedLock_ with fileOpen_ set: Record(1) on
    // the asking thread, then the writer.
    RecordingFile file_;
    std::mutex closedLock_;
    std::condition_variable closed_;

    LevelRing firstRing_, secondRing_, voiceRing_;
    std::vector<char> first_, second_, mix_;
    std::mutex traceLock_;
    int idleTimer_ = 0;
    int heartbeatTimer_ = 0;
};
