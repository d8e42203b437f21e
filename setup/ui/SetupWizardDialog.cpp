/*
 * Shows the wizard's logic in a QWizard window, one view per SetupWizard::Page, with each view
 * refreshed by its own logic page's change listener. When a page becomes active, the logic's
 * Activate runs and the view is reloaded. Next and Back both end in the logic's Leave, Finish in
 * Finish and Cancel in Cancel. After Activate and Leave, Failed looks at the logic's failure
 * state: once it is set, the wizard is cancelled, the message goes to sink_ and the dialog ends
 * with the failure's exit code.
 */
#include "setup/ui/SetupWizardDialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "setup/ui/WizardPages.h"
#include "ui/Icons.h"

namespace zyrsetup::ui {

namespace {

PageView* IntroView(SetupWizard& wizard, QWidget* parent)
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

SetupWizardDialog::SetupWizardDialog(SetupWizard& wizard, QWidget* parent) : QWizard(parent), wizard_(wizard)
{
    setWindowTitle(SetupWizard::kTitle);
    setWindowIcon(zyr::ui::DrawIcon(zyr::ui::Glyph::Tray));
    setWizardStyle(QWizard::ClassicStyle);
    setOptions(QWizard::NoBackButtonOnStartPage | QWizard::NoBackButtonOnLastPage |
               QWizard::HaveCustomButton1);
    setButtonText(QWizard::CustomButton1, "&About ZyRSetup...");
    connect(this, &QWizard::customButtonClicked, this, [this] { ShowAbout(); });

    // Views are created without a parent; setPage below gives each one to the wizard, with the
    // page's id as its index into views_.
    views_[SetupWizard::kIntro] = IntroView(wizard, nullptr);
    views_[SetupWizard::kNIC] = new NICPageView(wizard.NIC());
    views_[SetupWizard::kServer] = new ServerPageView(wizard.Server());
    views_[SetupWizard::kTerminal] = new TerminalPageView(wizard.Terminal());
    views_[SetupWizard::kDone] = new PageView(wizard.Done(), "Zyvorec is configured.");
    views_[SetupWizard::kDone]->AddText("Zyvorec is ready for use. ");
    for (PageView* view : views_) {
        // A copy of the pointer, so that each listener refreshes its own view and not the loop
        // variable.
        PageView* shown = view;
        view->Logic().SetChangeListener([shown] { shown->Refresh(); });
    }
    for (int p = 0; p < SetupWizard::kPageCount; ++p) {
        // The expanding spacer at the bottom keeps each page's text and controls at its top.
        views_[p]->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        setPage(p, views_[p]);
    }
    connect(this, &QWizard::currentIdChanged, this, &SetupWizardDialog::OnCurrentIdChanged);
    sink_ = [](QWidget* parent, const QString& text) {
        QMessageBox::critical(parent, SetupWizard::kTitle, text);
    };
}

NICPageView* SetupWizardDialog::NIC() const
{
    return static_cast<NICPageView*>(views_[SetupWizard::kNIC]);
}
ServerPageView* SetupWizardDialog::Server() const
{
    return static_cast<ServerPageView*>(views_[SetupWizard::kServer]);
}
TerminalPageView* SetupWizardDialog::Terminal() const
{
    return static_cast<TerminalPageView*>(views_[SetupWizard::kTerminal]);
}

void SetupWizardDialog::OnCurrentIdChanged(int id)
{
    // Ids outside the page range, such as -1 when there is no current page, do not reach the
    // logic.
    if (id < 0 || id >= SetupWizard::kPageCount)
        return;
    wizard_.Activate(static_cast<SetupWizard::Page>(id));
    views_[id]->Refresh();
    // No focus is given when Failed has just ended the dialog.
    if (!Failed())
        views_[id]->FocusFirst();
}

bool SetupWizardDialog::validateCurrentPage()
{
    if (!QWizard::validateCurrentPage())
        return false;
    // Leave runs only after Qt's own validation passes; returning false after a failure keeps
    // QWizard from moving on.
    wizard_.Leave();
    return !Failed();
}

void SetupWizardDialog::cleanupPage(int id)
{
    wizard_.Leave();
    if (!Failed())
        QWizard::cleanupPage(id);
}

void SetupWizardDialog::accept()
{
    wizard_.Finish();
    QWizard::accept();
}

void SetupWizardDialog::reject()
{
    wizard_.Cancel();
    QWizard::reject();
}

// A failure to write the plug-in's settings ends the wizard, with the recorder stopped.
bool SetupWizardDialog::Failed()
{
    const auto& failure = wizard_.State().failure;
    if (!failure)
        return false;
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

void SetupWizardDialog::ShowAbout()
{
    QMessageBox box(this);
    box.setWindowTitle("About ZyRSetup");
    box.setTextFormat(Qt::PlainText);
    box.setText(QString("ZyRSetup, Version ") + ZYR_VERSION_TEXT);
    box.exec();
}

} // namespace zyrsetup::ui
