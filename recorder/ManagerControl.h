/*
 * Declares the adapter that gives the windows the RecorderControl interface over one
 * CRecordManager, kept only by reference, so that manager must outlive it.
 */
#pragma once
// The windows' view of the real record manager and its plug-in engine.
#include "recorder/RecorderControl.h"

// A forward declaration is enough because the class holds only a reference.
class CRecordManager;

class ManagerControl : public RecorderControl
{
public:
    // Stores the reference without copying the manager.
    explicit ManagerControl(CRecordManager& manager) : manager_(manager) {}

    bool IsPluginEngine() const override;
    bool IsRoomRecorder() const override;
    bool IsIdle() const override;
    bool IsInCall() const override;
    bool IsRecording() const override;
    bool IsPaused() const override;
    bool IsPluginRecording() const override;
    bool IsManualRecord() const override;
    int GetLastState() const override;
    int GetCallType() const override;
    std::string GetStatusText() const override;
    std::string GetFolderProblem() const override;
    std::string GetInterfaceDescription() const override;
    std::string GetLastFile() const override;

    int SetRecord(bool on) override;
    void SetPause(bool on) override;
    void PostState(int code) override;
    void MarkNotRecording() override;
    void SettleLastState(int from, int to) override;
    void EnableCapture(bool on) override;
    void SetInCall(bool on) override;
    void SetCallType(int type) override;
    void SetPort(int port) override;
    void ReloadPlugin() override;
    bool TakeCallCutByDevice() override;
    void Snapshot() override;
    void Init(int engineType) override;
    void PrepareRoomRecorder() override;
    void ReleaseRoomRecorder() override;
    void SetLiveMonitor(bool on) override;
    bool IsLiveMonitor() const override;
    void NotifySavedFile(const std::string& path) override;

    std::string GetCallerText() const override;
    void SetCallerText(const std::string& text) override;
    std::string GetComment() const override;
    void SetComment(const std::string& text) override;
    bool GetImportant() const override;
    void SetImportant(bool on) override;
    int GetDuration() const override;
    std::string GetStartTimeText() const override;
    void SetLocalGain(int gain) override;
    void SetRemoteGain(int gain) override;
    int ReadFirstSideSamples(short* samples) override;
    int ReadSecondSideSamples(short* samples) override;
    int ReadRoomLevel(uint8_t* bytes, int capacity) override;

private:
    // Being a reference member, manager_ cannot be rebound, so the class has no copy assignment.
    CRecordManager& manager_;
};
