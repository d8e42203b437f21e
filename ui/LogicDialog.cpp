/*
 * Forms the Qt dialog side of a logic class: user actions go through Act into LogicBinding, which
 * copies the control table back onto the widgets and then calls AfterCopy, which ends the modal
 * run once the logic has a result. The dialog also hosts the logic's timers: it is registered in
 * the constructor and released in the destructor, and it creates one QTimer per id on first start.
 */
#include "ui/LogicDialog.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/IconButton.h"
#include "ui/WhiteBackground.h"

namespace {

constexpr int kCaptionAllowance = 160; // the window manager's icon, buttons and margins

} // namespace

LogicDialog::LogicDialog(DialogLogic& logic, const QString& title, QWidget* parent)
    : QDialog(parent), logic_(logic), binding_(logic, [this] { AfterCopy(); })
{
    setWindowTitle(title);
    // The window manager draws the caption in a bold face beside its icon and buttons: the
    // window is at least that wide, so that the caption is never cut short.
    QFont captionFont = font();
    captionFont.setBold(true);
    // Example: a caption 200 pixels wide in bold gives a minimum width of 360.
    setMinimumWidth(QFontMetrics(captionFont).horizontalAdvance(title) + kCaptionAllowance);
    logic_.SetTimers(this);
}

LogicDialog::~LogicDialog()
{
    logic_.ReleaseTimers(this);
}

void LogicDialog::StartTimer(int id, int periodMs)
{
    // The reference into the map creates a null entry on first use, so each id gets its timer and
    // connection only once; a later start restarts it with the new period.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { FireTimer(id); });
    }
    timer->start(periodMs);
}

void LogicDialog::StopTimer(int id)
{
    auto it = timers_.find(id);
    // An id that was never started is ignored.
    if (it != timers_.end() && it->second)
        it->second->stop();
}

bool LogicDialog::TimerRunning(int id) const
{
    auto it = timers_.find(id);
    return it != timers_.end() && it->second && it->second->isActive();
}

QWidget* LogicDialog::IconButtonFor(int id, zyr::ui::Glyph glyph, const std::string& tooltip,
                                    std::function<void()> action)
{
    auto* button = new zyr::ui::IconButton(zyr::ui::DrawIcon(glyph), QString::fromStdString(tooltip));
    connect(button, &QToolButton::clicked, this, [this, action = std::move(action)] { Act(action); });
    Bind(id, button, false);
    return button;
}

void LogicDialog::AddIconButtons(QGridLayout* grid, int row, std::initializer_list<IconButtonRow> buttons,
                                 std::function<void()> after)
{
    for (const IconButtonRow& b : buttons) {
        // after is captured by copy, so each button's action keeps it after this call returns.
        auto action = [act = b.action, after] {
            act();
            if (after)
                after();
        };
        grid->addWidget(IconButtonFor(b.id, b.glyph, b.tooltip, action), row, b.column);
    }
}

void LogicDialog::AfterCopy()
{
    AfterSync();
    // ending_ stops done from running twice when later copies arrive while the dialog is closing;
    // the timers are stopped first so that none fires afterwards.
    if (logic_.Result() && !ending_) {
        ending_ = true;
        for (auto& [id, timer] : timers_)
            timer->stop();
        done(*logic_.Result());
    }
}

void LogicDialog::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (swallowKeys_ && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QVBoxLayout* LogicDialog::FramedLayout(std::function<void()> onClose)
{
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    WhiteBackground();
    SwallowEnterAndEscape();
    auto* layout = new QVBoxLayout(this);
    auto* close = new QPushButton("Close");
    connect(close, &QPushButton::clicked, this, [this, onClose = std::move(onClose)] { Act(onClose); });
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(close);
    layout->addLayout(row);
    return layout;
}

QPlainTextEdit* LogicDialog::CappedTextEdit(int maxChars, std::function<void(const std::string&)> onChange)
{
    auto* edit = new QPlainTextEdit;
    connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, maxChars, onChange = std::move(onChange)] {
        QString text = edit->toPlainText();
        // setPlainText emits textChanged again, which re-enters this handler with text already
        // within the cap.
        if (text.size() > maxChars) {
            text.truncate(maxChars);
            edit->setPlainText(text);
        }
        // The lambda runs inside Act before the handler returns, so the reference to text is still
        // valid.
        Act([&] { onChange(text.toStdString()); });
    });
    return edit;
}

void LogicDialog::WhiteBackground()
{
    zyr::ui::PaintWhite(*this);
}
