#include "recorder/ui/DisplayLossWatch.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

DisplayLossWatch* current = nullptr;
QtMessageHandler previous = nullptr;

// How long a reading thread waits for the windows' thread to take the end before it runs the
// end itself: the windows' thread may be held where it cannot take it.
constexpr auto kHandOver = std::chrono::seconds(2);

std::atomic<bool> parked{false};

// A reading thread that heard the loss while the windows' thread ends the recorder by itself:
// Qt would end the process as soon as the thread returns, in the middle of that end (the call
// not yet saved). The process's own end ends the thread; it touches nothing meanwhile.
[[noreturn]] void WaitForTheProcessEnd()
{
    parked = true;
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void(const std::string&)> lost) : lost_(std::move(lost))
{
    current = this;
    previous = qInstallMessageHandler(&DisplayLossWatch::OnMessage);
}

DisplayLossWatch::~DisplayLossWatch()
{
    qInstallMessageHandler(previous);
    current = nullptr;
    // A thread that waits on the watch leaves it first.
    std::unique_lock<std::mutex> g(lock_);
    ending_ = true;
    changed_.notify_all();
    changed_.wait(g, [this] { return waiting_ == 0; });
}

bool DisplayLossWatch::Ending()
{
    std::unique_lock<std::mutex> g(lock_);
    ending_ = true;
    changed_.notify_all();
    if (!begun_.load())
        return true;
    changed_.wait(g, [this] { return done_; });
    return false;
}

bool DisplayLossWatch::Parked()
{
    return parked;
}

bool DisplayLossWatch::IsLoss(const QString& message)
{
    return message.startsWith(QLatin1String("The X11 connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection"));
}

void DisplayLossWatch::OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previous)
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (current && IsLoss(message))
        current->Lost(message.toStdString());
}

void DisplayLossWatch::Lost(const std::string& why)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        End(why);
        return;
    }
    std::unique_lock<std::mutex> g(lock_);
    if (!ending_)
        QMetaObject::invokeMethod(
            app, [this, why] { End(why); }, Qt::QueuedConnection);
    ++waiting_;
    const bool taken = changed_.wait_for(g, kHandOver, [this] { return done_ || begun_.load() || ending_; });
    if (taken)
        changed_.wait(g, [this] { return done_ || (ending_ && !begun_.load()); });
    --waiting_;
    changed_.notify_all();
    if (done_)
        return;
    if (ending_) {
        g.unlock();
        WaitForTheProcessEnd();
    }
    g.unlock();
    End(why);
}

void DisplayLossWatch::End(const std::string& why)
{
    {
        std::unique_lock<std::mutex> g(lock_);
        if (ending_ && !begun_.load())
            return; // the windows' thread ends the recorder by itself (a queued end comes late)
        if (begun_.exchange(true)) {
            changed_.wait(g, [this] { return done_; });
            return;
        }
        changed_.notify_all(); // begun
    }
    lost_(why);
    std::lock_guard<std::mutex> g(lock_);
    done_ = true;
    changed_.notify_all();
}
