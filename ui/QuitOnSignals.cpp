/*
 * The signal watcher's thread marks a request and, only while an Armed exists, queues a call onto
 * the application's event loop that rejects the open modal dialogs and exits. The mutex orders
 * arming against the signal, so a signal that came before arming is posted when the Armed is
 * constructed.
 */
#include "ui/QuitOnSignals.h"

#include <QApplication>
#include <QDialog>

namespace zyr::ui {

namespace {

// A dialog whose Cancel opens another one is bounded: the loops end whatever is left.
constexpr int kMostDialogs = 16;

void RejectDialogsAndQuit()
{
    for (int i = 0; i < kMostDialogs; ++i) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            break;
        dialog->reject();
    }
    QCoreApplication::exit(0);
}

} // namespace

QuitOnSignals::QuitOnSignals() : watcher_([this](int) { OnSignal(); }) {}

void QuitOnSignals::OnSignal()
{
    // Set before the lock is taken, so Requested reads true even while the lock is held elsewhere.
    requested_ = true;
    std::lock_guard<std::mutex> g(lock_);
    if (armed_)
        PostQuit();
}

void QuitOnSignals::PostQuit()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &RejectDialogsAndQuit, Qt::QueuedConnection);
}

QuitOnSignals::Armed::Armed(QuitOnSignals& owner) : owner_(owner)
{
    std::lock_guard<std::mutex> g(owner_.lock_);
    owner_.armed_ = true;
    if (owner_.requested_)
        owner_.PostQuit();
}

QuitOnSignals::Armed::~Armed()
{
    std::lock_guard<std::mutex> g(owner_.lock_);
    owner_.armed_ = false;
}

} // namespace zyr::ui
