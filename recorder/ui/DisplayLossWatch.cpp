#include "recorder/ui/DisplayLossWatch.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>

namespace {

DisplayLossWatch* current = nullptr;
QtMessageHandler previous = nullptr;

// How long a reading thread waits for the windows' thread to take the end before it runs the
// end itself: the windows' thread may be held where it cannot take it.
constexpr auto kHandOver = std::chrono::seconds(2);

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
    QMetaObject::invokeMethod(
        app, [this, why] { End(why); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> g(lock_);
    if (!changed_.wait_for(g, kHandOver, [this] { return done_ || begun_.load(); })) {
        g.unlock();
        End(why);
        return;
    }
    changed_.wait(g, [this] { return done_; });
}

void DisplayLossWatch::End(const std::string& why)
{
    if (begun_.exchange(true)) {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [this] { return done_; });
        return;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        changed_.notify_all(); // begun
    }
    lost_(why);
    std::lock_guard<std::mutex> g(lock_);
    done_ = true;
    changed_.notify_all();
}
