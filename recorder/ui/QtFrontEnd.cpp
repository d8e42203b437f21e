#include "recorder/ui/QtFrontEnd.h"

#include <QApplication>
#include <QSystemTrayIcon>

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
#include "recorder/ui/TrayFrame.h"
#include "ui/DisplayProbe.h"
#include "ui/Icons.h"

namespace {

// The X display going away (a logout whose X server ends first, a dropped ssh -X): Qt says
// "The X11 connection broke" and ends the process with exit() at once, on the windows'
// thread, with the event loop and every object still there. What the watch is given runs
// then, once, in place of the loop's return; Qt's exit() follows it.
class DisplayLossWatch
{
public:
    explicit DisplayLossWatch(std::function<void()> lost) : lost_(std::move(lost))
    {
        current_ = this;
        previous_ = qInstallMessageHandler(&DisplayLossWatch::OnMessage);
    }
    ~DisplayLossWatch()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

private:
    static void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (previous_)
            previous_(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(message));
        if (current_ && !current_->fired_ && message.startsWith(QLatin1String("The X11 connection broke"))) {
            current_->fired_ = true;
            current_->lost_();
        }
    }

    static inline DisplayLossWatch* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
    std::function<void()> lost_;
    bool fired_ = false;
};

} // namespace

QtFrontEnd::QtFrontEnd(int& argc, char** argv) : argc_(argc), argv_(argv) {}

QtFrontEnd::~QtFrontEnd() = default;

bool QtFrontEnd::Available(const CSettings& settings)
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
    }
    if (settings.Flag(Setting::ShowTrayIcon) && !QSystemTrayIcon::isSystemTrayAvailable()) {
        AppLog().Printf("No system tray: the recorder runs without windows\n");
        app_.reset();
        return false;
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
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        });
        frame.Create();
        auto sessions = std::make_unique<SessionNotifications>([&frame](int event) {
            QMetaObject::invokeMethod(
                &frame, [&frame, event] { frame.Frame().OnSessionChange(event); }, Qt::QueuedConnection);
        });
        // The end of the loop: after its return, or in place of it when the display is lost.
        auto endLoop = [&] {
            sessions.reset(); // before the engine goes, as the frame's destruction has it
            quit.Set({});
            // The engine stops its timers on the frame: it goes before the frame does.
            manager.Shutdown();
        };
        DisplayLossWatch displayLoss([&] {
            AppLog().Printf("The display is gone: the recorder stops as at the session's end\n");
            endLoop();
            endInPlace();
        });
        code = app_->exec();
        endLoop();
    }
    return code;
}
