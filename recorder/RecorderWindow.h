#pragma once
// What the recorder's (never shown) main window offers to the record manager and the
// engines: posted messages and timers of the user-interface thread. The headless loop
// and the tray frame implement it; tests implement it to watch what is posted.
#include <functional>
#include <string>

class RecorderWindow
{
public:
    virtual ~RecorderWindow() = default;
    // WM_USER+1: a state code, posted; arg is 1 for -103 (recording started).
    virtual void PostState(int code, int arg) = 0;
    // WM_USER+2: the path of a saved recording, posted with its own copy.
    virtual void PostSavedFile(const std::string& path) = 0;
    // WM_USER+3: a transfer error, posted from the transfer thread: never wait for the
    // handler (the user-interface thread may be waiting for the transfer at that moment).
    virtual void SendTransferError() = 0;
    // A repeating timer of the user-interface thread; returns its id (> 0).
    virtual int StartTimer(int periodMs, std::function<void()> onTick) = 0;
    virtual void StopTimer(int id) = 0;
};
