#include "recorder/ui/TrayFrame.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <cstring>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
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
#include "ui/PlainText.h"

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

QString Product()
{
    return QString::fromStdString(RecorderText(text::kProductName));
}

} // namespace

TrayFrame::TrayFrame(CRecordManager& manager, CSettings& settings, std::function<void()> quit)
    : manager_(manager), settings_(settings), quit_(std::move(quit)), control_(manager),
      tray_(settings.Flag(Setting::ShowTrayIcon) ? std::make_unique<QSystemTrayIcon>() : nullptr),
      menu_(std::make_unique<QMenu>()),
      frame_(settings, control_, *this, tray_ ? static_cast<TrayView*>(this) : nullptr,
             QVSysUtils::GetConfigFolder())
{
    blinkTarget_ =
        std::make_shared<std::function<void()>>([this] { OnGuiThread([this] { frame_.OnUserTimer(); }); });
}

TrayFrame::~TrayFrame()
{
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
    if (tray_) {
        QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { RefreshMenu(); });
        tray_->setContextMenu(menu_.get());
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason r) {
                             if (r == QSystemTrayIcon::DoubleClick)
                                 frame_.OnTrayDoubleClick();
                         });
        RefreshMenu();
        tray_->setIcon(TrayIcon(tray::kNormal));
        tray_->show();
    }
    frame_.OnCreate();
    manager_.Init(this, 1);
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
                this, [this, command] { frame_.OnCommand(command); }, Qt::QueuedConnection);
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
        this, [this, code] { frame_.OnSetState(code); }, Qt::QueuedConnection);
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
    if (!tray_)
        return false;
    tray_->setIcon(TrayIcon(icon));
    return true;
}

void TrayFrame::SetTooltip(const std::string& text)
{
    if (tray_)
        tray_->setToolTip(zyr::ui::EscapeForMarkup(text));
}

void TrayFrame::ShowBalloon(const std::string& text, const std::string& title, tray::BalloonIcon icon,
                            int seconds)
{
    if (!tray_)
        return;
    const auto kind =
        icon == tray::BalloonIcon::Error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information;
    tray_->showMessage(zyr::ui::EscapeForMarkup(title), zyr::ui::EscapeForMarkup(text), kind, seconds * 1000);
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

int TrayFrame::AskWithCountdown(const std::string& message)
{
    CountdownBox box(message);
    return box.Ask();
}

void TrayFrame::ShowError(const std::string& message)
{
    QMessageBox box(QMessageBox::Critical, Product(), QString::fromStdString(message));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TrayFrame::ShowWarning(const std::string& message)
{
    QMessageBox box(QMessageBox::Warning, Product(), QString::fromStdString(message));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int TrayFrame::RunRecorderDlg(CRecorderDlg& dlg)
{
    RecorderDialog dialog(dlg, control_);
    recorderDialog_ = &dialog;
    dialog.Open();
    const int result = dlg.Result() ? *dlg.Result() : dialog.exec();
    recorderDialog_ = nullptr;
    return result;
}

void TrayFrame::RaiseRecorderDlg()
{
    if (!recorderDialog_)
        return;
    recorderDialog_->showNormal();
    recorderDialog_->raise();
    recorderDialog_->activateWindow();
}

int TrayFrame::RunRoomRecorderDlg()
{
    CRoomRecorderDlg dlg(settings_, control_);
    RoomRecorderDialog dialog(dlg, control_);
    dialog.Open();
    return dlg.Result() ? *dlg.Result() : dialog.exec();
}

int TrayFrame::RunOptionsDlg(COptionsDlg& dlg)
{
    OptionsDialog dialog(dlg);
    dialog.Open();
    return dialog.exec() == kIdOk ? kIdOk : kIdCancel;
}

int TrayFrame::RunAboutDlg(CAboutDlg& dlg)
{
    AboutDialog dialog(dlg);
    dialog.Open();
    return dialog.exec();
}

int TrayFrame::RunAfterCallDlg(CAfterCallDlg& dlg)
{
    AfterCallDialog dialog(dlg);
    dialog.Open();
    return dialog.exec() == kIdOk ? kIdOk : kIdCancel;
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
