#pragma once
// Ends a dialog program as its Cancel would when a quit signal comes (the desktop session
// ending sends SIGTERM and SIGHUP at once; a closing terminal sends SIGHUP): the open
// dialogs are rejected, the top one first, and every event loop ends, so the program
// returns from its main and cleans up. Construct it before QApplication and any other
// thread; hold an Armed while the QApplication exists.
#include <atomic>
#include <mutex>

#include "platform/SignalWatcher.h"

namespace zyr::ui {

class QuitOnSignals
{
public:
    QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // Whether a quit signal came.
    bool Requested() const { return requested_; }

    // Quit signals reach the application from its construction (one that came before is
    // served at once) to the Armed's end; declare it after the QApplication.
    class Armed
    {
    public:
        explicit Armed(QuitOnSignals& owner);
        ~Armed();
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;

    private:
        QuitOnSignals& owner_;
    };

private:
    void OnSignal();
    void PostQuit(); // the caller holds lock_ and the application exists

    std::atomic<bool> requested_{false};
    std::mutex lock_;
    bool armed_ = false;
    platform::SignalWatcher watcher_; // last: its thread calls into the members above
};

} // namespace zyr::ui
