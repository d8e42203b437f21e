/*
 * A modal progress dialog: a status label above a bar with no percentage text, driven through the
 * ProgressView calls. SetRange keeps the bounds so that SetMarquee can switch the bar to a busy
 * state and back, and PumpMessages lets pending events run so the window repaints while the caller
 * works on the same thread.
 */
#include "player/ui/ProgressWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ui/PlainText.h"

ProgressWindow::ProgressWindow(QWidget* parent)
    : QDialog(parent), status_(new QLabel(this)), bar_(new QProgressBar(this))
{
    setWindowModality(Qt::WindowModal); // the page waits while it shows
    auto* layout = new QVBoxLayout(this);
    status_->setMinimumWidth(360);
    layout->addWidget(status_);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
}

void ProgressWindow::SetCaption(const std::string& text)
{
    setWindowTitle(QString::fromStdString(text));
}

void ProgressWindow::SetStatus(const std::string& plainText)
{
    zyr::ui::SetPlainText(*status_, QString::fromStdString(plainText));
}

void ProgressWindow::SetRange(int32_t low, int32_t high)
{
    low_ = low;
    high_ = high;
    bar_->setRange(low, high);
}

void ProgressWindow::SetPosition(int32_t position)
{
    bar_->setValue(position);
}

// A range of 0..0 is Qt's busy indicator: the bar moves without a count.
void ProgressWindow::SetMarquee(bool on)
{
    // Off restores the range last given to SetRange, or 0..100 if none was given.
    bar_->setRange(low_, on ? low_ : high_);
}

void ProgressWindow::ShowWithoutActivating()
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    // The attribute is cleared again so that a later Show activates the window.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void ProgressWindow::Show()
{
    show();
}

void ProgressWindow::PumpMessages()
{
    QCoreApplication::processEvents();
}
