#include "setup/ui/ZyRSetupDialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "setup/ui/WizardPages.h"
#include "ui/Icons.h"

namespace zyrsetup::ui {

namespace {

PageView* IntroView(CZyRSetupDlg& wizard, QWidget* parent)
{
    auto* view = new PageView(wizard.Intro(), "Welcome to the Zyvorec Setup Wizard.", parent);
    for (const char* text :
         {"Before getting started, please ensure your hardware is properly connected and configured:",
          "- Your USB NIC card should be plugged in and its drivers installed.",
          "- Your Ethernet switch should be connected and VoIP traffic mirrored to your USB "
          "Ethernet adaptor.",
          "- Your phone terminal should be connected and working. ", "Press 'Next' when ready."})
        view->AddText(text);
    return view;
}

} // namespace

ZyRSetupDialog::ZyRSetupDialog(CZyRSetupDlg& wizard, QWidget* parent) : QWizard(parent), wizard_(wizard)
{
    setWindowTitle(CZyRSetupDlg::kTitle);
    setWindowIcon(zyr::ui::DrawIcon(zyr::ui::Glyph::Tray));
    setWizardStyle(QWizard::ClassicStyle);
    setOptions(QWizard::NoBackButtonOnStartPage | QWizard::NoBackButtonOnLastPage |
               QWizard::HaveCustomButton1);
    setButtonText(QWizard::CustomButton1, "&About ZyRSetup...");
    connect(this, &QWizard::customButtonClicked, this, [this] { ShowAbout(); });

    views_[CZyRSetupDlg::kIntro] = IntroView(wizard, nullptr);
    views_[CZyRSetupDlg::kNIC] = new NICPageView(wizard.NIC());
    views_[CZyRSetupDlg::kServer] = new ServerPageView(wizard.Server());
    views_[CZyRSetupDlg::kTerminal] = new TerminalPageView(wizard.Terminal());
    views_[CZyRSetupDlg::kDone] = new PageView(wizard.Done(), "Zyvorec is configured.");
    views_[CZyRSetupDlg::kDone]->AddText("Zyvorec is ready for use. ");
    for (int p = 0; p < CZyRSetupDlg::kPageCount; ++p) {
        views_[p]->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        setPage(p, views_[p]);
    }
    connect(this, &QWizard::currentIdChanged, this, &ZyRSetupDialog::OnCurrentIdChanged);
    sink_ = [](QWidget* parent, const QString& text) {
        QMessageBox::critical(parent, CZyRSetupDlg::kTitle, text);
    };
}

NICPageView* ZyRSetupDialog::NIC() const
{
    return static_cast<NICPageView*>(views_[CZyRSetupDlg::kNIC]);
}
ServerPageView* ZyRSetupDialog::Server() const
{
    return static_cast<ServerPageView*>(views_[CZyRSetupDlg::kServer]);
}
TerminalPageView* ZyRSetupDialog::Terminal() const
{
    return static_cast<TerminalPageView*>(views_[CZyRSetupDlg::kTerminal]);
}

void ZyRSetupDialog::OnCurrentIdChanged(int id)
{
    if (id < 0 || id >= CZyRSetupDlg::kPageCount)
        return;
    wizard_.Activate(static_cast<CZyRSetupDlg::Page>(id));
    views_[id]->Refresh();
    if (!Failed())
        views_[id]->FocusFirst();
}

bool ZyRSetupDialog::validateCurrentPage()
{
    if (!QWizard::validateCurrentPage())
        return false;
    // What is written is what the field shows: a text that is no address is not taken in part.
    if (const std::string refusal = wizard_.Refusal(); !refusal.empty()) {
        sink_(this, QString::fromStdString(refusal));
        return false;
    }
    wizard_.Leave();
    return !Failed();
}

void ZyRSetupDialog::cleanupPage(int id)
{
    // Back leaves the page; the sheet's reset on Cancel or closing cleans up every page
    // shown and takes nothing (leaving the phone page would write the final settings).
    if (!cancelling_)
        wizard_.Leave();
    if (!Failed())
        QWizard::cleanupPage(id);
}

void ZyRSetupDialog::accept()
{
    wizard_.Finish();
    QWizard::accept();
}

void ZyRSetupDialog::reject()
{
    wizard_.Cancel();
    cancelling_ = true;
    QWizard::reject();
    cancelling_ = false;
}

// A failure to write the plug-in's settings ends the wizard, with the recorder stopped.
bool ZyRSetupDialog::Failed()
{
    const auto& failure = wizard_.State().failure;
    if (!failure)
        return false;
    // Said once: the sheet's closing leaves its pages again, and a box shown then would come
    // back at every close, a quit signal's too, and hold the wizard open.
    if (failureShown_)
        return true;
    failureShown_ = true;
    wizard_.Cancel();
    // The logging is off in the wizard: the cause goes in the box, below the message.
    std::string text = failure->message;
    if (!failure->detail.empty())
        text += "\n\n" + failure->detail;
    sink_(this, QString::fromStdString(text));
    // QWizard's own done() would validate the page again for any code but Rejected.
    QDialog::done(failure->exitCode);
    return true;
}

void ZyRSetupDialog::ShowAbout()
{
    QMessageBox box(this);
    box.setWindowTitle("About ZyRSetup");
    box.setTextFormat(Qt::PlainText);
    box.setText(QString("ZyRSetup, Version ") + ZYR_VERSION_TEXT);
    box.exec();
}

} // namespace zyrsetup::ui
