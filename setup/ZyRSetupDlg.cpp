/*
 * Builds the five pages around one shared WizardState, so every page reads and writes the same
 * adapter, server address and failure. A move saves the page being left and then loads the page
 * being entered, and it stops at the first failure either step records. Opening the wizard and
 * Finish both hand the same recorder options to RecorderRestart, once to stop and once to start.
 */
#include "setup/ZyRSetupDlg.h"

#include "common/QVLogger.h"

namespace zyrsetup {

RecorderRestart::Options CZyRSetupDlg::DefaultRecorder()
{
    RecorderRestart::Options options;
    options.logName = "ZyRSetup";
    return options;
}

// options_ is declared before state_, so it is built first and state_ can take its settingsPath.
CZyRSetupDlg::CZyRSetupDlg(PluginApi& plugin, Options options)
    : options_(std::move(options)), state_(plugin, options_.settingsPath)
{
    pages_[kIntro] = std::make_unique<IntroPPage>(state_);
    pages_[kNIC] = std::make_unique<NICPPage>(state_);
    pages_[kServer] = std::make_unique<ServerPPage>(state_);
    pages_[kTerminal] = std::make_unique<TerminalPPage>(state_);
    pages_[kDone] = std::make_unique<DonePPage>(state_);
}

RecorderRestart::Result CZyRSetupDlg::OnInitDialog()
{
    return RecorderRestart::Stop(options_.recorder);
}

void CZyRSetupDlg::Activate(Page page)
{
    current_ = page;
    pages_[page]->Load();
}

bool CZyRSetupDlg::Next()
{
    if (!(Buttons() & PSWIZB_NEXT) || current_ == kDone || !Refusal().empty())
        return false;
    Leave();
    // A failed Save ends the move before any other page loads. A failed Load shows only in the
    // return value, and by then current_ already names the new page.
    if (state_.failure)
        return false;
    Activate(static_cast<Page>(current_ + 1));
    return !state_.failure;
}

bool CZyRSetupDlg::Back()
{
    if (!(Buttons() & PSWIZB_BACK) || current_ == kIntro)
        return false;
    Leave();
    if (state_.failure)
        return false;
    Activate(static_cast<Page>(current_ - 1));
    return !state_.failure;
}

void CZyRSetupDlg::Cancel()
{
    pages_[current_]->OnCancel();
}

RecorderRestart::Result CZyRSetupDlg::Finish()
{
    return RecorderRestart::Start(options_.recorder);
}

} // namespace zyrsetup
