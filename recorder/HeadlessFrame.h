#pragma once
// The recorder's main window where there is no display: it receives the record manager's
// posted messages on the user-interface loop and reports the state changes in the log;
// plug-in errors reload the plug-in once per outage, as the tray frame does (not one that
// only waits for its adapter or tap). Saved
// recordings are announced to a running desktop player over the pipe, on a worker
// thread of their own, so a slow player never holds up the loop.
#include <atomic>
#include <string>

#include "recorder/MessageLoop.h"
#include "recorder/PlayerLink.h"
#include "recorder/RecorderWindow.h"
#include "recorder/StateCodes.h"

class CRecordManager;

class HeadlessFrame : public RecorderWindow
{
public:
    HeadlessFrame(MessageLoop& loop, CRecordManager& manager);
    ~HeadlessFrame() override;

    // Starts the engine and the 30 s check of the first state.
    void Create();

    void PostState(int code, int arg) override;
    void PostSavedFile(const std::string& path) override;
    void SendTransferError() override;
    int StartTimer(int periodMs, std::function<void()> onTick) override;
    void StopTimer(int id) override;

    // The state handler, on the loop's thread.
    void OnSetState(int code);
    int LastState() const { return lastState_; }
    // Stops the announcing thread after the announcements already queued.
    void StopNotifier();

private:
    void LogState(const char* name, int code) const;
    // Returns the state the frame is in afterwards.
    int OnError(int code);
    void StartPlayer();

    MessageLoop& loop_;
    CRecordManager& manager_;
    int lastState_ = state::kNotInitialised;
    bool errorArmed_ = true;
    std::atomic<bool> transferArmed_{true}; // a saved recording arms the next failure's line
    int firstStateTimer_ = 0;
    PlayerLink player_;
};
