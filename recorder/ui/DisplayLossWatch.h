#pragma once
// The display going away ends the process from inside Qt, with the event loop and every
// object still there: Qt's X plug-in says "The X11 connection broke" (the X server ended, or a
// dropped ssh -X took the connection with it) and calls exit(); its Wayland plug-in says "The
// Wayland connection broke" (the compositor ended) or "The Wayland connection experienced a
// fatal error" and calls _exit(), which runs no exit handler. Qt's message is the one thing
// that comes before either, so the watch hears Qt's messages: what it is given runs there,
// once, on the windows' thread, in place of the loop's return, and Qt's exit follows it unless
// what it runs ends the process itself. (A watch on the display's socket would race Qt's own
// reader, which ends the process as soon as it sees the loss.)
//
// Qt's Wayland plug-in meets the loss on its reading thread as well as on the windows' one,
// each then ending the process: a thread other than the windows' one hands the end to the
// windows' thread and waits until it is done.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

class DisplayLossWatch
{
public:
    // `lost` is given Qt's message. Construct on the windows' thread.
    explicit DisplayLossWatch(std::function<void(const std::string&)> lost);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

    // Whether Qt's message says that its display connection is lost.
    static bool IsLoss(const QString& message);

    // Called on the windows' thread when their loop has returned: the recorder then ends by
    // itself, and a loss heard on another thread waits for that end in place of running its
    // own beside it. False when the watch has already run the end (the caller ends nothing).
    bool Ending();
    // Whether a loss was heard on a thread that now waits for the process's end: Qt cannot be
    // closed down, as that waits for the thread.
    static bool Parked();

private:
    static void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void Lost(const std::string& why);
    // Runs the end unless another thread has begun it; returns once it is done.
    void End(const std::string& why);

    std::function<void(const std::string&)> lost_;
    std::atomic<bool> begun_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    bool ending_ = false; // the windows' thread ends the recorder by itself
    int waiting_ = 0;     // other threads waiting on lock_
};
