#include "recorder/ui/QtFrontEnd.h"

#include <QApplication>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/QVLogger.h"
#include "recorder/ChooseDefaultDlg.h"
#include "recorder/RecordManager.h"
#include "recorder/SessionNotifications.h"
#include "recorder/Settings.h"
#include "recorder/ui/AboutDialog.h"
#include "recorder/ui/DisplayLossWatch.h"
#include "recorder/ui/TrayFrame.h"
#include "ui/DisplayProbe.h"
#include "ui/Icons.h"

namespace {

// The status of an asked-for end (the loop's, the first-run question's).
constexpr int kQuitStatus = 0;

// Ends the process where Qt cannot be closed down (its display is gone) and the recorder has
// ended: as Qt's Wayland plug-in ends it at such a loss, with no exit handler, from whichever
// thread heard it.
[[noreturn]] void EndProcess(int status)
{
    std::fflush(nullptr);
    _exit(status);
}

} // namespace

QtFrontEnd::QtFrontEnd(int& argc, char** argv) : argc_(argc), argv_(argv) {}

QtFrontEnd::~QtFrontEnd()
{
    // Qt's close-down waits for its display reader, which waits for the process's end when it
    // heard the display go while the recorder was ending by itself.
    if (DisplayLossWatch::Parked())
        (void)app_.release();
}

bool QtFrontEnd::Available(const CSettings&)
{
    std::string why;
    switch (zyr::ui::ProbeDisplay(&why)) {
    case zyr::ui::DisplayState::None:
        AppLog().Printf("No display: the recorder runs without windows\n");
        return false;
    case zyr::ui::DisplayState::Unreachable:
        AppLog().Printf("No display: %s; the recorder runs without windows\n", why.c_str());
        return false;
    case zyr::ui::DisplayState::Usable:
        break;
    }
    if (!app_) {
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setWindowIcon(zyr::ui::DrawIcon(zyr::ui::Glyph::Tray));
        AppLog().Printf("The recorder's windows are on the %s display\n",
                        qPrintable(QGuiApplication::platformName()));
    }
    return true;
}

bool QtFrontEnd::ChooseDefaults(CSettings& settings, QuitHook& quit)
{
    CChooseDefaultDlg logic(settings);
    ChooseDefaultDialog dialog(logic);
    // The session ending while the question is open ends the recorder as the question's
    // close box does: nothing saved, the recorder not started.
    quit.Set([&dialog] { QMetaObject::invokeMethod(&dialog, &QDialog::reject, Qt::QueuedConnection); });
    // The display going away ends the process there too: nothing is saved, and the log says why.
    // Where the question was already being closed by an asked-for end, it ends as that end.
    DisplayLossWatch displayLoss([&quit](const std::string& why) {
        if (quit.Requested()) {
            AppLog().Printf("The display went (%s) while the first-run question closes as asked: the "
                            "recorder does not start\n",
                            why.c_str());
            EndProcess(kQuitStatus);
        }
        AppLog().Printf(
            "The display is gone (%s) while the first-run question is open: the recorder does not "
            "start\n",
            why.c_str());
    });
    dialog.Open();
    dialog.exec();
    quit.Set({});
    return logic.Result() == kIdOk;
}

int QtFrontEnd::Run(CRecordManager& manager, CSettings& settings, QuitHook& quit,
                    const std::function<void()>& endInPlace)
{
    int code = 0;
    {
        TrayFrame frame(manager, settings, [&quit] { quit.Request(); });
        quit.Set([] {
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(kQuitStatus); }, Qt::QueuedConnection);
        });
        {
            // A second start that came while the recorder was starting is served once the
            // loop runs, after the frame's creation.
            std::lock_guard<std::mutex> g(frameLock_);
            frame_ = &frame;
            if (activatePending_)
                PostActivate();
        }
        frame.Create();
        auto sessions = std::make_unique<SessionNotifications>([&frame](int event) {
            QMetaObject::invokeMethod(
                &frame, [&frame, event] { frame.Frame().OnSessionChange(event); }, Qt::QueuedConnection);
        });
        // The end of the loop: after its return, or in place of it when the display is lost.
        auto endLoop = [&] {
            {
                std::lock_guard<std::mutex> g(frameLock_);
                frame_ = nullptr;
            }
            sessions.reset(); // before the engine goes, as the frame's destruction has it
            quit.Set({});
            // The engine stops its timers on the frame: it goes before the frame does.
            manager.Shutdown();
        };
        DisplayLossWatch displayLoss([&](const std::string& why) {
            // An end asked for (the session's signals, a "stop", the tray's Exit) whose quit has
            // not reached the loop yet: the recorder ends once, as that end, with its status.
            const bool asked = quit.Requested();
            if (asked)
                AppLog().Printf("The display went (%s) while the recorder stops as asked\n", why.c_str());
            else
                AppLog().Printf("The display is gone (%s): the recorder stops as at the session's end\n",
                                why.c_str());
            endLoop();
            endInPlace();
            if (asked)
                EndProcess(kQuitStatus);
        });
        code = app_->exec();
        if (displayLoss.Ending())
            endLoop();
    }
    return code;
}

void QtFrontEnd::Activate()
{
    std::lock_guard<std::mutex> g(frameLock_);
    if (frame_)
        PostActivate();
    else
        activatePending_ = true;
}

void QtFrontEnd::PostActivate()
{
    activatePending_ = false;
    QMetaObject::invokeMethod(
        frame_, [frame = frame_] { frame->Activate(); }, Qt::QueuedConnection);
}
