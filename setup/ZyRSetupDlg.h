#pragma once
// The wizard's sheet apart from its window: the five pages in order, moving between them,
// Cancel and Finish, and the recorder. Opening the wizard stops the recorder and waits
// (bounded) for that to finish, so that the recorder has let go of the capture plug-in
// before the wizard opens it; Finish starts the recorder again; Cancel leaves it stopped.
#include <array>
#include <memory>

#include "common/RecorderRestart.h"
#include "setup/NICPPage.h"
#include "setup/ServerPPage.h"
#include "setup/TerminalPPage.h"

namespace zyrsetup {

class CZyRSetupDlg
{
public:
    enum Page { kIntro, kNIC, kServer, kTerminal, kDone, kPageCount };
    static constexpr const char* kTitle = "ZyR Setup Wizard";

    struct Options
    {
        RecorderRestart::Options recorder = DefaultRecorder();
        std::string settingsPath = DefaultPluginSettingsPath();
    };
    static RecorderRestart::Options DefaultRecorder();

    CZyRSetupDlg(PluginApi& plugin, Options options);

    // The sheet opens: stops the recorder. Returns what the stop start reported.
    RecorderRestart::Result OnInitDialog();

    PropertyPage& PageAt(Page page) { return *pages_[page]; }
    IntroPPage& Intro() { return static_cast<IntroPPage&>(*pages_[kIntro]); }
    NICPPage& NIC() { return static_cast<NICPPage&>(*pages_[kNIC]); }
    ServerPPage& Server() { return static_cast<ServerPPage&>(*pages_[kServer]); }
    TerminalPPage& Terminal() { return static_cast<TerminalPPage&>(*pages_[kTerminal]); }
    DonePPage& Done() { return static_cast<DonePPage&>(*pages_[kDone]); }

    Page Current() const { return current_; }
    int Buttons() const { return pages_[current_]->GetButtons(); }

    // The window's hooks: a page becomes active, or is left with Next or Back.
    void Activate(Page page);
    void Leave() { pages_[current_]->Save(); }

    // Why the page shown may not be left with Next; empty when it may.
    std::string Refusal() const { return pages_[current_]->Refusal(); }

    // Whole moves as a click on the button makes them; false when the button is disabled
    // now, the page refuses what it shows (Next), or the wizard has to end.
    bool Start()
    {
        Activate(kIntro);
        return true;
    }
    bool Next();
    bool Back();
    void Cancel();
    // Starts the recorder again; its result.
    RecorderRestart::Result Finish();

    WizardState& State() { return state_; }

private:
    Options options_;
    WizardState state_;
    std::array<std::unique_ptr<PropertyPage>, kPageCount> pages_;
    Page current_ = kIntro;
};

} // namespace zyrsetup
