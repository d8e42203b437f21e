/*
 * Hosts the sheet logic in a tab widget of empty holders and fills a holder with its page widget
 * the first time its tab is shown. Each tab change is put to the logic's Show, which may refuse to
 * leave the current page; a refusal puts the old tab back and reports the logic's last error. OK
 * asks the logic to store everything, moving to the failing page if it must, and shows any notice
 * before closing.
 */
#include "config/ui/ZyRConfigDialog.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/Icons.h"

namespace zyrconfig::ui {

ZyRConfigDialog::ZyRConfigDialog(CZyRConfigDlg& sheet, QWidget* parent)
    : QDialog(parent), sheet_(sheet), tabs_(new QTabWidget(this))
{
    setWindowTitle(CZyRConfigDlg::kCaption);
    setWindowIcon(zyr::ui::DrawIcon(zyr::ui::Glyph::Tray));
    sink_ = [](QWidget* owner, const QString& text) {
        QMessageBox::warning(owner, CZyRConfigDlg::kCaption, text);
    };
    // Holders are made up front so the tab bar shows every caption while the pages stay unbuilt.
    for (int p = 0; p < CZyRConfigDlg::kPageCount; ++p) {
        auto* holder = new QWidget;
        holder->setLayout(new QVBoxLayout);
        holder->layout()->setContentsMargins(0, 0, 0, 0);
        tabs_->addTab(holder, CZyRConfigDlg::kCaptions[static_cast<size_t>(p)]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ZyRConfigDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ZyRConfigDialog::reject);
    connect(tabs_, &QTabWidget::currentChanged, this, &ZyRConfigDialog::OnTabChanged);
    // The first tab was already current before currentChanged was connected, so its page is built
    // by hand.
    Build(CZyRConfigDlg::kGeneral);
}

PageWidget* ZyRConfigDialog::Build(CZyRConfigDlg::Page page)
{
    // Repeat calls return the cached widget, so a page's controls are made and bound once.
    if (pages_[page])
        return pages_[page];
    PageWidget* widget = nullptr;
    switch (page) {
    case CZyRConfigDlg::kGeneral:
        widget = new GeneralPageWidget(sheet_.General());
        break;
    case CZyRConfigDlg::kCloud:
        widget = new CloudPageWidget(sheet_.Cloud());
        break;
    case CZyRConfigDlg::kVoIP:
        widget = new VoIPPageWidget(sheet_.VoIP());
        break;
    case CZyRConfigDlg::kDTMF:
        widget = new DTMFPageWidget(sheet_.DTMF());
        break;
    default:
        widget = new SecurityPageWidget(sheet_.Administration());
        break;
    }
    tabs_->widget(page)->layout()->addWidget(widget);
    widget->Refresh();
    pages_[page] = widget;
    return widget;
}

bool ZyRConfigDialog::ShowPage(CZyRConfigDlg::Page page)
{
    tabs_->setCurrentIndex(page);
    return tabs_->currentIndex() == page;
}

void ZyRConfigDialog::OnTabChanged(int index)
{
    const auto page = static_cast<CZyRConfigDlg::Page>(index);
    if (!sheet_.Show(page)) {
        // Blocked so that putting the old tab back does not re-enter this handler and ask Show
        // again.
        QSignalBlocker hold(tabs_);
        tabs_->setCurrentIndex(shown_);
        Report();
        return;
    }
    Build(page);
    shown_ = index;
}

void ZyRConfigDialog::Report()
{
    const auto& error = sheet_.LastError();
    if (!error)
        return;
    if (pages_[error->page]) {
        if (QWidget* control = pages_[error->page]->Control(error->control))
            control->setFocus();
    }
    sink_(this, QString::fromStdString(error->message));
}

void ZyRConfigDialog::accept()
{
    if (!sheet_.Ok()) {
        // The failing page is made current with signals held, so Show is not asked to leave the
        // page being switched from, and shown_ is kept in step by hand.
        if (sheet_.LastError() && sheet_.LastError()->page != shown_) {
            QSignalBlocker hold(tabs_);
            tabs_->setCurrentIndex(sheet_.LastError()->page);
            shown_ = sheet_.LastError()->page;
        }
        Report();
        return;
    }
    if (!sheet_.Notice().empty())
        QMessageBox::warning(this, CZyRConfigDlg::kCaption, QString::fromStdString(sheet_.Notice()));
    QDialog::accept();
}

} // namespace zyrconfig::ui
