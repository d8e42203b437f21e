#include "recorder/ui/TrayFrame.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/DBusTrayWatch.h"
#include "platform/DesktopNotifications.h"
#include "platform/Trash.h"
#include "recorder/AutoDelete.h"
#include "recorder/RecordManager.h"
#include "recorder/RecorderStrings.h"
#include "recorder/Settings.h"
#include "recorder/TransferFiles.h"
#include "recorder/UserTimer.h"
#include "recorder/ui/AboutDialog.h"
#include "recorder/ui/AfterCallDialog.h"
#include "recorder/ui/CountdownBox.h"
#include "recorder/ui/OptionsDialog.h"
#include "recorder/ui/RecorderDialog.h"
#include "recorder/ui/RoomRecorderDialog.h"
#include "ui/Icons.h"
#include "ui/LogicDialog.h"
#include "ui/PlainText.h"
#include "ui/XTray.h"

namespace {

QIcon TrayIcon(int id)
{
    using zyr::ui::Glyph;
    if (id >= tray::kBusy1 && id < tray::kBusy1 + 4)
        return zyr::ui::DrawIcon(Glyph::TrayBusy, id - tray::kBusy1);
    switch (id) {
    case tray::kError:
        return zyr::ui::DrawIcon(Glyph::TrayError);
    case tray::kRecordingRed:
        return zyr::ui::DrawIcon(Glyph::TrayRecord);
    default:
        return zyr::ui::DrawIcon(Glyph::Tray);
    }
}

// What the menu leaves below its last item, in pixels.
constexpr int kMenuBottomRoom = 3;
// How often the frame asks whether the desktop's tray is there.
constexpr int kTrayWatchMs = 1000;

QString Product()
{
    return QString::fromStdString(RecorderText(text::kProductName));
}

} // namespace

TrayFrame::TrayFrame(CRecordManager& manager, CSettings& settings, std::function<void()> quit)
    : manager_(manager), settings_(settings), quit_(std::move(quit)), control_(manager),
      showIcon_(settings.Flag(Setting::ShowTrayIcon)), icon_(tray::kNormal), menu_(std::make_unique<QMenu>()),
      frame_(settings, control_, *this, showIcon_ ? static_cast<TrayView*>(this) : nullptr,
             QVSysUtils::GetConfigFolder())
{
    blinkTarget_ =
        std::make_shared<std::function<void()>>([this] { OnGuiThread([this] { frame_.OnUserTimer(); }); });
}

TrayFrame::~TrayFrame()
{
    // No news of the bus after this point.
    dbusTray_.reset();
    // Windows still open go without reporting back: the frame is going too.
    closing_ = true;
    delete menuWindow_.data();
    delete afterCallWindow_.data();
    // The blink thread may be calling its target: the target goes first, then the thread.
    blinkTarget_.reset();
    blink_.reset();
    CUserTimer::DestroyInstance();
    player_.Stop();
}

void TrayFrame::OnGuiThread(std::function<void()> call)
{
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void TrayFrame::Create()
{
    if (showIcon_) {
        QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { RefreshMenu(); });
        // The menu keeps every separator the design lists, a trailing one included; room
        // below the last item keeps that separator off the border the style draws round the
        // menu, where it would merge with it.
        menu_->setSeparatorsCollapsible(false);
        const int border = menu_->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu_.get());
        menu_->setContentsMargins(0, 0, 0, border + kMenuBottomRoom);
        RefreshMenu();
        WatchTray();
    }
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this,
                     [this](QWindow* focus) { KeepFocusInFront(focus); });
    frame_.OnCreate();
    manager_.Init(this, 1);
}

// Qt docks a shown icon in an X tray that comes back by itself, and a tray served over D-Bus
// takes it again when its watcher comes back, but Qt tells no one that a tray came or went: the
// frame asks now and then, to say so in the log and to send its warnings where the user sees
// them while there is none. A tray served over D-Bus wakes it at once.
void TrayFrame::WatchTray()
{
    dbusTray_ = std::make_unique<platform::DBusTrayWatch>([this] { OnGuiThread([this] { CheckTray(); }); });
    trayThere_ = TrayThereNow();
    if (trayThere_)
        MakeTrayIcon();
    else
        AppLog().Printf("No system tray: the recorder's icon goes in the tray when one comes; meanwhile its "
                        "warnings go to the desktop's notifications\n");
    trayWatch_ = new QTimer(this);
    QObject::connect(trayWatch_, &QTimer::timeout, this, [this] { CheckTray(); });
    trayWatch_->start(kTrayWatchMs);
}

// Qt decides at its first tray icon, or its first question, whether the desktop serves a
// tray over D-Bus, and keeps that answer for the whole process (then only an X tray can take
// the icon). Until a tray of either kind is there, the frame asks the X display and the bus
// itself, and neither makes the icon nor asks Qt; once the icon is made, Qt knows its tray.
bool TrayFrame::TrayThereNow() const
{
    // Once the icon is made, Qt is asked nothing either: its look for a tray served over D-Bus
    // opens a connection to the bus of its own at each question.
    if (tray_)
        return dbusIcon_ ? dbusTray_->There() : zyr::ui::XTrayThere();
    return zyr::ui::XTrayThere() || (dbusTray_ && dbusTray_->There());
}

void TrayFrame::MakeTrayIcon()
{
    tray_ = std::make_unique<QSystemTrayIcon>();
    // Qt takes the tray served over D-Bus where one is there as it makes the icon, if its own
    // connection to the bus finds it too (not a bus that came after the recorder).
    dbusIcon_ = dbusTray_ && dbusTray_->There() && QSystemTrayIcon::isSystemTrayAvailable();
    tray_->setContextMenu(menu_.get());
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason r) {
                         if (r == QSystemTrayIcon::DoubleClick) {
                             frame_.OnTrayDoubleClick();
                             SyncWindows();
                         }
                     });
    tray_->setIcon(TrayIcon(icon_));
    tray_->setToolTip(tooltip_);
    tray_->show();
}

void TrayFrame::CheckTray()
{
    if (!showIcon_)
        return;
    const bool there = TrayThereNow();
    if (there && !tray_)
        MakeTrayIcon();
    if (there == trayThere_)
        return;
    trayThere_ = there;
    if (there) {
        AppLog().Printf("The system tray is there: the recorder's icon is in it\n");
    } else {
        AppLog().Printf("The system tray is gone: the recorder's icon goes back in when it comes back; "
                        "meanwhile its warnings go to the desktop's notifications\n");
    }
}

void TrayFrame::Activate()
{
    // Asked now: a tray that came since the last look has the icon already.
    CheckTray();
    // The windows open now, the after-call dialog first and the boxes last, so that the last
    // one raised (a question or box of the others) is on top.
    std::vector<QWidget*> open;
    for (QWidget* window :
         {static_cast<QWidget*>(afterCallWindow_.data()), static_cast<QWidget*>(menuWindow_.data())})
        if (window && window->isVisible())
            open.push_back(window);
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QDialog*>(window) && window != afterCallWindow_ &&
            window != menuWindow_)
            open.push_back(window);
    if (!open.empty()) {
        AppLog().Printf("A second start brings the recorder's windows to the front\n");
        for (QWidget* window : open) {
            window->showNormal();
            window->raise();
        }
        open.back()->activateWindow();
        return;
    }
    // Without its icon in sight the user has no other way to the recorder: the start opens
    // its window. (A hidden icon is the administrator's choice of a recorder never seen.)
    if (showIcon_ && !trayThere_) {
        AppLog().Printf("A second start opens the recorder window: no tray shows the recorder's icon\n");
        frame_.OnTrayDoubleClick();
        SyncWindows();
        return;
    }
    AppLog().Printf("A second start finds no window of the recorder's open\n");
}

void TrayFrame::RefreshMenu()
{
    menu_->clear();
    for (const TrayMenuItem& item : frame_.TrayMenu()) {
        if (item.command == tray::kSeparator) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(QString::fromStdString(item.text));
        action->setEnabled(item.enabled);
        const int command = item.command;
        // Queued, so that a dialog opened by the command runs after the menu has closed.
        QObject::connect(action, &QAction::triggered, this, [this, command] {
            QMetaObject::invokeMethod(
                this,
                [this, command] {
                    frame_.OnCommand(command);
                    SyncWindows();
                },
                Qt::QueuedConnection);
        });
        if (item.isDefault) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            menu_->setDefaultAction(action);
        }
    }
}

void TrayFrame::PostState(int code, int)
{
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            frame_.OnSetState(code);
            SyncWindows();
        },
        Qt::QueuedConnection);
}

// The frame changes what its windows show outside their own actions (a call that ends while
// the after-call dialog is open, a call that starts under the recorder window): they show it
// before the user can act on what they showed so far.
void TrayFrame::SyncWindows()
{
    for (QDialog* window : {afterCallWindow_.data(), menuWindow_.data()})
        if (auto* logicWindow = dynamic_cast<LogicDialog*>(window))
            logicWindow->Sync();
}

void TrayFrame::PostSavedFile(const std::string& path)
{
    QMetaObject::invokeMethod(
        this, [this, path] { frame_.OnSavedFile(path); }, Qt::QueuedConnection);
}

void TrayFrame::SendTransferError()
{
    // Posted, never waited for: this thread may itself be waiting for the transfer thread.
    QMetaObject::invokeMethod(
        this, [this] { frame_.OnTransferError(); }, Qt::QueuedConnection);
}

int TrayFrame::StartTimer(int periodMs, std::function<void()> onTick)
{
    const int id = ++nextEngineTimer_;
    OnGuiThread([this, id, periodMs, onTick = std::move(onTick)] {
        auto* timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, onTick);
        timer->start(periodMs);
        std::lock_guard<std::mutex> g(engineTimerLock_);
        engineTimers_[id] = timer;
    });
    return id;
}

void TrayFrame::StopTimer(int id)
{
    OnGuiThread([this, id] {
        std::lock_guard<std::mutex> g(engineTimerLock_);
        auto it = engineTimers_.find(id);
        if (it == engineTimers_.end())
            return;
        it->second->deleteLater();
        engineTimers_.erase(it);
    });
}

bool TrayFrame::SetIcon(int icon)
{
    if (!showIcon_)
        return false;
    icon_ = icon;
    if (tray_)
        tray_->setIcon(TrayIcon(icon));
    return true;
}

void TrayFrame::SetTooltip(const std::string& text)
{
    tooltip_ = zyr::ui::EscapeForMarkup(text);
    if (tray_)
        tray_->setToolTip(tooltip_);
}

void TrayFrame::ShowBalloon(const std::string& text, const std::string& title, tray::BalloonIcon icon,
                            int seconds)
{
    if (!showIcon_)
        return;
    CheckTray(); // a tray that came since the last look shows the balloon
    // A warning in the desktop's notifications stays there until it is replaced (a critical
    // notice does not expire): the news that ends it goes there too, also where a tray came
    // after it.
    const bool noticed =
        (!trayThere_ || (warned_ && icon != tray::BalloonIcon::Error)) && Notify(text, title, icon, seconds);
    // A tray served over D-Bus shows its balloons as notices of the desktop's: the news just
    // noticed in the warning's place is not noticed a second time.
    if (!trayThere_ || (noticed && dbusIcon_))
        return;
    const auto kind =
        icon == tray::BalloonIcon::Error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information;
    tray_->showMessage(zyr::ui::EscapeForMarkup(title), zyr::ui::EscapeForMarkup(text), kind, seconds * 1000);
}

bool TrayFrame::Notify(const std::string& text, const std::string& title, tray::BalloonIcon icon, int seconds)
{
    const bool warning = icon == tray::BalloonIcon::Error;
    // What is only news ("Ready", "Initialising") is not worth a notice of its own: only the
    // news that ends a warning is.
    if (!warning && !warned_)
        return false;
    warned_ = warning;
    if (!notices_)
        notices_ = std::make_unique<platform::DesktopNotifications>(title, [](const std::string& why) {
            AppLog().Printf("The desktop's notifications cannot be reached: %s\n", why.c_str());
        });
    AppLog().Printf("To the desktop's notifications: %s\n", text.c_str());
    // The body may be read as markup, as a balloon's is.
    notices_->Show(title, zyr::ui::EscapeForMarkup(text).toStdString(),
                   warning ? platform::DesktopNotifications::Urgency::kCritical
                           : platform::DesktopNotifications::Urgency::kNormal,
                   seconds * 1000);
    return true;
}

QTimer* TrayFrame::FrameTimer(int id)
{
    QTimer*& timer = frameTimers_[id];
    if (!timer) {
        timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [this, id] { frame_.OnTimer(id); });
    }
    return timer;
}

void TrayFrame::StartFrameTimer(int id, int periodMs)
{
    FrameTimer(id)->start(periodMs);
}

void TrayFrame::StopFrameTimer(int id)
{
    FrameTimer(id)->stop();
}

bool TrayFrame::MoveToTrash(const std::string& path, std::string& error)
{
    if (path.empty()) {
        error = "There is no recording to erase.";
        return false;
    }
    const int code = platform::MoveToTrash(path);
    if (code != 0) {
        error = path + ": " + std::strerror(code);
        AppLog().Printf("The recording could not be moved to the trash: %s\n", error.c_str());
        return false;
    }
    return true;
}

void TrayFrame::StartTransfer()
{
    CTransferFiles::Instance()->StartPass();
}

QWidget* TrayFrame::BoxParent() const
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    if (afterCallWindow_ && afterCallWindow_->isVisible())
        return afterCallWindow_;
    return menuWindow_ && menuWindow_->isVisible() ? menuWindow_.data() : nullptr;
}

void TrayFrame::AskWithCountdown(const std::string& message, std::function<void(int)> answer)
{
    // The question belongs to the window that asks (the after-call dialog, which stays on
    // top): as its child it comes up above it, and blocks only that window.
    QWidget* parent = afterCallWindow_ ? afterCallWindow_.data() : BoxParent();
    auto* box = new CountdownBox(message, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    QObject::connect(box, &QDialog::finished, this, [this, answer = std::move(answer)](int result) {
        answer(result == kIdOk ? kIdOk : kIdCancel);
        // The answer acts on the asking window's logic: the window shows the outcome (or closes).
        SyncWindows();
    });
    box->Open();
    box->show();
    box->raise();
    box->activateWindow();
}

void TrayFrame::ShowMessage(int icon, const std::string& message, QWidget* parent,
                            std::function<void()> closed)
{
    auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(icon), Product(),
                                QString::fromStdString(message), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Above the window it belongs to, without stopping the tray or the other windows.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    if (closed)
        QObject::connect(box, &QDialog::finished, this, [closed = std::move(closed)](int) { closed(); });
    box->show();
    box->raise();
    box->activateWindow();
}

void TrayFrame::ShowError(const std::string& message)
{
    ShowMessage(QMessageBox::Critical, message, BoxParent(), {});
}

void TrayFrame::ShowWarning(const std::string& message)
{
    ShowMessage(QMessageBox::Warning, message, BoxParent(), {});
}

void TrayFrame::ShowBox(const std::string& message, std::function<void()> closed)
{
    ShowMessage(QMessageBox::Critical, message, nullptr, std::move(closed));
}

void TrayFrame::ShowWindow(LogicDialog* window, const DialogLogic& logic, DialogDone done)
{
    auto result = std::make_shared<int>(kIdCancel);
    QObject::connect(window, &QDialog::finished, this, [this, window, result](int r) {
        *result = r;
        // Deleted from the loop, outside the window's own calls (a zero timer, which any
        // turn of the loop runs, where deleteLater waits for the loop that called it).
        QTimer::singleShot(0, this, [guard = QPointer<LogicDialog>(window)] { delete guard.data(); });
    });
    // Called once the window and its binding are gone, so `done` may release the logic.
    QObject::connect(window, &QObject::destroyed, this, [this, result, done = std::move(done)] {
        if (done && !closing_)
            done(*result);
    });
    if (logic.Result())
        return; // ended while opening; its finished signal has run
    Place(window);
    window->show();
    window->raise();
    window->activateWindow();
}

QRect TrayFrame::FreeArea(const QScreen* screen) const
{
    // A tray host that reserves no room on the screen (no strut) leaves its band inside the
    // available area: windows keep off the band, so that the icon stays there to be clicked.
    QRect area = screen->availableGeometry();
    const QRect icon = tray_ && tray_->isVisible() ? tray_->geometry() : QRect();
    if (!icon.isValid() || !area.intersects(icon))
        return area;
    const int toBottom = area.bottom() - icon.bottom(), toTop = icon.top() - area.top();
    const int toRight = area.right() - icon.right(), toLeft = icon.left() - area.left();
    const int nearest = std::min({toBottom, toTop, toRight, toLeft});
    if (nearest == toBottom)
        area.setBottom(icon.top() - 1);
    else if (nearest == toTop)
        area.setTop(icon.bottom() + 1);
    else if (nearest == toRight)
        area.setRight(icon.left() - 1);
    else
        area.setLeft(icon.right() + 1);
    return area;
}

void TrayFrame::Place(QWidget* window) const
{
    // Qt sizes a new window within two thirds of the screen, which squeezes the larger ones
    // and cuts their texts: each opens at the size its contents ask for, within the free area.
    // Its frame is not known before it is mapped: room is left for a caption and borders.
    constexpr int kFrameWidth = 6, kFrameHeight = 32;
    const QRect area = FreeArea(window->screen());
    window->adjustSize();
    window->resize(window->size()
                       .expandedTo(window->sizeHint())
                       .boundedTo(area.size() - QSize(kFrameWidth, kFrameHeight)));
    const QSize frame = window->size() + QSize(kFrameWidth, kFrameHeight);
    QPoint at = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
    // The after-call dialog sits higher, so that a window opened beside it still fits below
    // its caption.
    if (window == afterCallWindow_)
        at.setY(area.top() + (area.height() - frame.height()) / 4);
    // Beside the after-call dialog, down and to the right of it, so that its caption and
    // edge stay in sight to be clicked.
    else if (afterCallWindow_ && afterCallWindow_->isVisible()) {
        constexpr int kStep = 48;
        at = afterCallWindow_->frameGeometry().topLeft() + QPoint(kStep, kStep);
    }
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - frame.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - frame.height())));
    window->move(at);
}

// Only the after-call dialog stays on top of other windows, and not of the one of ours that
// has the focus: whatever window the user works in is above the others.
void TrayFrame::KeepFocusInFront(QWindow* focus)
{
    QWindow* afterCall = afterCallWindow_ ? afterCallWindow_->windowHandle() : nullptr;
    if (!afterCall)
        return;
    bool elsewhere =
        focus && focus != afterCall && focus->type() != Qt::Popup && focus->type() != Qt::ToolTip;
    // Its own questions and boxes stand with it.
    for (QWindow* parent = focus ? focus->transientParent() : nullptr; elsewhere && parent;
         parent = parent->transientParent())
        elsewhere = parent != afterCall;
    if (afterCall->flags().testFlag(Qt::WindowStaysOnTopHint) == !elsewhere)
        return;
    afterCall->setFlag(Qt::WindowStaysOnTopHint, !elsewhere);
    if (elsewhere)
        focus->raise();
}

void TrayFrame::OpenRecorderDlg(CRecorderDlg& dlg, DialogDone done)
{
    auto* window = new RecorderDialog(dlg, control_);
    recorderDialog_ = window;
    menuWindow_ = window;
    window->Open();
    ShowWindow(window, dlg, std::move(done));
}

void TrayFrame::RaiseRecorderDlg()
{
    if (!recorderDialog_)
        return;
    recorderDialog_->showNormal();
    recorderDialog_->raise();
    recorderDialog_->activateWindow();
}

void TrayFrame::RaiseOpenDialog()
{
    if (!menuWindow_)
        return;
    menuWindow_->showNormal();
    menuWindow_->raise();
    menuWindow_->activateWindow();
}

void TrayFrame::OpenRoomRecorderDlg(DialogDone done)
{
    auto dlg = std::make_shared<CRoomRecorderDlg>(settings_, control_);
    auto* window = new RoomRecorderDialog(*dlg, control_);
    menuWindow_ = window;
    window->Open();
    ShowWindow(window, *dlg, [dlg, done = std::move(done)](int r) {
        if (done)
            done(r);
    });
}

void TrayFrame::OpenOptionsDlg(COptionsDlg& dlg, DialogDone done)
{
    auto* window = new OptionsDialog(dlg);
    menuWindow_ = window;
    window->Open();
    ShowWindow(window, dlg, [done = std::move(done)](int r) { done(r == kIdOk ? kIdOk : kIdCancel); });
}

void TrayFrame::OpenAboutDlg(CAboutDlg& dlg, DialogDone done)
{
    auto* window = new AboutDialog(dlg);
    menuWindow_ = window;
    window->Open();
    ShowWindow(window, dlg, std::move(done));
}

void TrayFrame::OpenAfterCallDlg(CAfterCallDlg& dlg, DialogDone done)
{
    auto* window = new AfterCallDialog(dlg);
    afterCallWindow_ = window;
    window->Open();
    ShowWindow(window, dlg, [done = std::move(done)](int r) { done(r == kIdOk ? kIdOk : kIdCancel); });
}

bool TrayFrame::LaunchPlayer()
{
    return player_.Launch(settings_.GetPlayerPath());
}

void TrayFrame::AnnounceToPlayer(const std::string& path)
{
    player_.Announce(path);
}

void TrayFrame::StartAutoDelete()
{
    CAutoDelete::Instance()->StartIfIdle();
}

bool TrayFrame::SaveSettings()
{
    return settings_.Save();
}

void TrayFrame::StartBlink(int intervalMs)
{
    if (!blink_)
        blink_ = CUserTimer::Instance();
    blink_->Start(blinkTarget_, intervalMs);
}

void TrayFrame::StopBlink()
{
    if (blink_)
        blink_->Stop(blinkTarget_);
}

void TrayFrame::Quit()
{
    if (quit_)
        quit_();
}
