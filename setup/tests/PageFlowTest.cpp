// The wizard's pages over a fake plug-in: their order and buttons, what each activation
// asks of the plug-in, choices kept across Back, Cancel, and the recorder's stop and start.
#include <gtest/gtest.h>

#include <filesystem>

#include "setup/tests/SetupFixture.h"

using namespace zyrsetup;
using namespace zyrtest;
namespace fs = std::filesystem;

namespace {

using Flow = SetupFixture;

// Walks every page once with valid choices and checks, at each step, the current page, its enabled
// buttons and the calls the plug-in received since the last TakeCalls.
TEST_F(Flow, PagesComeInOrderWithTheirButtonsAndThePluginIsClosedBeforeEachLeaving)
{
    wizard_->Start();
    EXPECT_EQ(wizard_->Current(), CZyRSetupDlg::kIntro);
    EXPECT_EQ(wizard_->Buttons(), PSWIZB_NEXT);
    // The intro page is first, so Back is refused there.
    EXPECT_FALSE(wizard_->Back());

    ASSERT_TRUE(wizard_->Next());
    EXPECT_EQ(wizard_->Current(), CZyRSetupDlg::kNIC);
    // Entering the adapter page opens the plug-in, queries interface names for indexes 0, 0, 1 and
    // 2 in that order, and closes it again before the page is shown.
    EXPECT_EQ(plugin_.TakeCalls(),
              (std::vector<std::string>{"Open", "GetIntfName(1110000000,0)", "GetIntfName(1110000000,0)",
                                        "GetIntfName(1110000000,1)", "GetIntfName(1110000000,2)", "Close"}));
    ASSERT_EQ(wizard_->NIC().Rows().size(), 3u);
    EXPECT_EQ(wizard_->NIC().Rows()[1].name, "USB Ethernet");
    EXPECT_EQ(wizard_->NIC().Rows()[1].systemId, "eth1");
    EXPECT_EQ(wizard_->Buttons(), PSWIZB_BACK);
    // With no adapter selected, only Back is enabled and Next is refused.
    EXPECT_FALSE(wizard_->Next());
    wizard_->NIC().Select({1});
    ASSERT_TRUE(wizard_->Next());

    EXPECT_EQ(wizard_->Current(), CZyRSetupDlg::kServer);
    EXPECT_EQ(wizard_->Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
    wizard_->Server().SetText("10.0.0.1");
    ASSERT_TRUE(wizard_->Next());

    EXPECT_EQ(wizard_->Current(), CZyRSetupDlg::kTerminal);
    // Entering the phone page opens the plug-in and installs the callback, and it keeps both until
    // the page is left.
    EXPECT_EQ(plugin_.TakeCalls(), (std::vector<std::string>{"Open", "SetCallback"}));
    // The setup pass is already written on entry, before any phone is reported.
    EXPECT_NE(Settings().find("<SetupMode>true</SetupMode>"), std::string::npos);
    EXPECT_EQ(wizard_->Buttons(), PSWIZB_BACK);
    ReportPhones();
    // Reported phones alone do not enable Next; a row must also be selected.
    EXPECT_EQ(wizard_->Buttons(), PSWIZB_BACK);
    wizard_->Terminal().Select({1});
    ASSERT_TRUE(wizard_->Next());
    // Leaving the phone page closes the plug-in first and only then clears the callback.
    EXPECT_EQ(plugin_.TakeCalls(), (std::vector<std::string>{"Close", "SetCallback(null)"}));

    EXPECT_EQ(wizard_->Current(), CZyRSetupDlg::kDone);
    EXPECT_EQ(wizard_->Buttons(), PSWIZB_FINISH);
    EXPECT_FALSE(wizard_->Next());
    EXPECT_FALSE(wizard_->Back());
    // Row 1 holds port 1110000001's MAC, but it is written under the _1110000000 key.
    // AnIPv6PhoneIsWrittenWithoutBrackets shows the same fixed suffix.
    EXPECT_NE(Settings().find("<PhoneMAC_1110000000>00:1b:ba:00:00:21</PhoneMAC_1110000000>"),
              std::string::npos);
}

TEST_F(Flow, EachPageWritesItsRowsSelectionAndAddressIntoItsTableOfControls)
{
    wizard_->Start();
    ASSERT_TRUE(wizard_->Next());
    wizard_->NIC().Select({2});
    NICPPage& nic = wizard_->NIC();
    // UpdateControls copies the page's rows and selection into its control table, which stores
    // each row as a vector of column texts.
    nic.UpdateControls();
    ASSERT_EQ(nic.Controls().Rows(NICPPage::kAdapterList).size(), 3u);
    EXPECT_EQ(nic.Controls().Rows(NICPPage::kAdapterList)[1],
              (std::vector<std::string>{"USB Ethernet", "eth1"}));
    EXPECT_EQ(nic.Controls().Selected(NICPPage::kAdapterList), (std::set<int>{2}));
    ASSERT_TRUE(wizard_->Next());

    // The table holds the text as typed, address or not.
    wizard_->Server().SetText("10.0.999.1");
    wizard_->Server().UpdateControls();
    EXPECT_EQ(wizard_->Server().Controls().Text(ServerPPage::kAddress), "10.0.999.1");
    // The table kept 999 unchanged, but Next refuses it because that part exceeds 255.
    EXPECT_FALSE(wizard_->Next());
    wizard_->Server().SetText("10.0.99.1");
    wizard_->Server().UpdateControls();
    EXPECT_EQ(wizard_->Server().Controls().Text(ServerPPage::kAddress), "10.0.99.1");
    ASSERT_TRUE(wizard_->Next());

    ReportPhones();
    wizard_->Terminal().Select({0});
    TerminalPPage& terminal = wizard_->Terminal();
    terminal.UpdateControls();
    ASSERT_EQ(terminal.Controls().Rows(TerminalPPage::kTerminalList).size(), 2u);
    EXPECT_EQ(terminal.Controls().Rows(TerminalPPage::kTerminalList)[1],
              (std::vector<std::string>{"2001", "10.0.0.21:5000", "00:1b:ba:00:00:21", "100", "G729"}));
    EXPECT_EQ(terminal.Controls().Selected(TerminalPPage::kTerminalList), (std::set<int>{0}));
}

// The lists take any set of row indexes, but a page enables Next only when exactly one selected
// index names an existing row.
TEST_F(Flow, NextNeedsExactlyOneSelectedRow)
{
    const struct
    {
        std::set<int> rows;
        int buttons;
    } cases[] = {
        {{}, PSWIZB_BACK},
        {{0}, PSWIZB_BACK | PSWIZB_NEXT},
        {{1}, PSWIZB_BACK | PSWIZB_NEXT},
        {{0, 1}, PSWIZB_BACK}, // the lists allow several rows; Next does not
        {{7}, PSWIZB_BACK},    // no such row
        {{1, 7}, PSWIZB_BACK | PSWIZB_NEXT},
    };
    // After this, the adapter page has three rows and the phone page two, so index 7 is out of
    // range on both.
    ToPhonePage();
    ReportPhones();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.rows));
        wizard_->Terminal().Select(c.rows);
        EXPECT_EQ(wizard_->Terminal().GetButtons(), c.buttons);
        // The adapter page is not current here, yet its buttons follow from its rows and selection
        // alone, so the same cases apply.
        wizard_->NIC().Select(c.rows);
        EXPECT_EQ(wizard_->NIC().GetButtons(), c.buttons);
    }
}

// With an empty adapter list, selecting index 0 names no row, so Next stays disabled.
TEST_F(Flow, NoAdaptersOrNoPhones_NextStaysDisabled)
{
    plugin_.adapters.clear();
    wizard_->Start();
    ASSERT_TRUE(wizard_->Next());
    EXPECT_TRUE(wizard_->NIC().Rows().empty());
    wizard_->NIC().Select({0});
    EXPECT_EQ(wizard_->Buttons(), PSWIZB_BACK);
    EXPECT_FALSE(wizard_->Next());
}

TEST_F(Flow, BackKeepsTheChosenAdapterAndAddressWhileTheAdapterIsStillListed)
{
    // Index 2 picks the third adapter, the last one in the fixture's list.
    ToPhonePage(2);
    ASSERT_TRUE(wizard_->Back());
    EXPECT_EQ(wizard_->Current(), CZyRSetupDlg::kServer);
    EXPECT_EQ(wizard_->Server().Text(), "10.0.0.1");
    EXPECT_EQ(wizard_->Server().Controls().Text(ServerPPage::kAddress), "10.0.0.1");
    ASSERT_TRUE(wizard_->Back());
    // Going back to the adapter page restores the earlier selection, and its buttons at once allow
    // Next.
    EXPECT_EQ(wizard_->NIC().Selection().Rows(), (std::set<int>{2}));
    EXPECT_EQ(wizard_->Buttons(), PSWIZB_BACK | PSWIZB_NEXT);

    // Gone from the plug-in's list: forgotten, and Next waits for a new choice.
    ASSERT_TRUE(wizard_->Back());
    // Removing the last adapter leaves selection index 2 with no listed row on the next
    // activation.
    plugin_.adapters.pop_back();
    ASSERT_TRUE(wizard_->Next());
    EXPECT_TRUE(wizard_->NIC().Selection().Rows().empty());
    EXPECT_EQ(wizard_->State().systemId, "");
    EXPECT_EQ(wizard_->Buttons(), PSWIZB_BACK);
}

// Leaving the phone page with no phone selected does not write the final pass: the file stays byte
// for byte as the setup pass, and the plug-in is closed.
TEST_F(Flow, BackFromThePhonePageWithoutAPhoneLeavesTheSetupPassFile)
{
    ToPhonePage();
    ReportPhones();
    const std::string setupPass = Settings();
    ASSERT_TRUE(wizard_->Back());
    EXPECT_FALSE(plugin_.open);
    EXPECT_EQ(Settings(), setupPass);
    EXPECT_NE(setupPass.find("<NoChannels>160</NoChannels>"), std::string::npos);
}

// A second activation of the phone page drops the rows of the first, reopens the plug-in and
// writes the setup pass again.
TEST_F(Flow, EveryActivationOfThePhonePageStartsWithAnEmptyList)
{
    ToPhonePage();
    ReportPhones();
    ASSERT_TRUE(wizard_->Back());
    ASSERT_TRUE(wizard_->Next());
    EXPECT_EQ(wizard_->Current(), CZyRSetupDlg::kTerminal);
    EXPECT_TRUE(wizard_->Terminal().Rows().empty());
    EXPECT_TRUE(plugin_.open);
    EXPECT_NE(Settings().find("<SetupMode>true</SetupMode>"), std::string::npos);
}

TEST_F(Flow, CancelOnThePhonePageClosesThePluginAndLeavesTheRecorderStopped)
{
    // OnInitDialog runs the stop start, which the recorder script logs as "[stop]".
    wizard_->OnInitDialog();
    ToPhonePage();
    ReportPhones();
    wizard_->Terminal().Select({0});
    plugin_.TakeCalls();
    // Cancel closes the plug-in the same way Next does, and it starts no recorder: the log holds
    // only the stop line.
    wizard_->Cancel();
    EXPECT_FALSE(plugin_.open);
    EXPECT_EQ(plugin_.TakeCalls(), (std::vector<std::string>{"Close", "SetCallback(null)"}));
    EXPECT_NE(Settings().find("<SetupMode>true</SetupMode>"), std::string::npos);
    EXPECT_EQ(Starts(), (std::vector<std::string>{"[stop]"}));
}

TEST_F(Flow, OpeningStopsTheRecorderAndWaitsForItAndFinishStartsItPlainly)
{
    // This recorder sleeps one second before logging. The log can only hold "[stop]" when read
    // right after OnInitDialog if that call waited for the child to end.
    TempTree::WriteAll(RecorderPath(),
                       "#!/bin/sh\nsleep 1\necho \"[$*]\" >> '" + StartsLog() + "'\nexit 0\n");
    auto stopped = wizard_->OnInitDialog();
    // The ChildReaper holds the child it is given, so the test does not leave it behind.
    children_.Add(stopped.stopper);
    EXPECT_TRUE(stopped.stopped);
    // The stop start has ended (and written its line) before the first page can open the plug-in.
    EXPECT_EQ(TempTree::ReadAll(StartsLog()), "[stop]\n");
    ToPhonePage();
    ReportPhones();
    wizard_->Terminal().Select({0});
    ASSERT_TRUE(wizard_->Next());
    // Finish starts the recorder with no arguments, logged as "[]". Starts(2) polls the log up to
    // 100 times, 50 ms apart, for that second line.
    auto started = wizard_->Finish();
    children_.Add(started.started);
    EXPECT_EQ(started.warning, "");
    EXPECT_EQ(Starts(2), (std::vector<std::string>{"[stop]", "[]"}));
}

TEST_F(Flow, RecordSessionSwitchesMonitorAndDumpPermissionInOrderAndIsOffBeforeTheClose)
{
    ToPhonePage();
    plugin_.TakeCalls();
    // Switching on calls ControlMonitor and then DeviceCtrl; switching off calls them in reverse
    // order. The serial is the one used for the other plug-in calls in this fixture.
    wizard_->Terminal().OnRecordSession();
    EXPECT_TRUE(wizard_->Terminal().SessionOn());
    wizard_->Terminal().OnRecordSession();
    EXPECT_EQ(plugin_.TakeCalls(),
              (std::vector<std::string>{"ControlMonitor(1110000000,1)", "DeviceCtrl(1110000000,7,true)",
                                        "DeviceCtrl(1110000000,7,false)", "ControlMonitor(1110000000,0)"}));
    // With the session left on, Back must first switch it off and only then close the plug-in.
    wizard_->Terminal().OnRecordSession();
    plugin_.TakeCalls();
    ASSERT_TRUE(wizard_->Back());
    EXPECT_FALSE(wizard_->Terminal().SessionOn());
    EXPECT_EQ(plugin_.TakeCalls(),
              (std::vector<std::string>{"DeviceCtrl(1110000000,7,false)", "ControlMonitor(1110000000,0)",
                                        "Close", "SetCallback(null)"}));
}

TEST_F(Flow, OnlyAddressUriCodecVlanAndMacEventsListAPhoneAndAPortHasOneRow)
{
    ToPhonePage();
    // None of these events adds a row, whatever the port.
    for (int event : {1, 2, 8, 9, 19, 23, 26})
        plugin_.Fire(1110000000, event);
    wizard_->Terminal().DrainEvents();
    EXPECT_TRUE(wizard_->Terminal().Rows().empty());

    // Port 1110000001 is reported first, so it takes row 0; rows keep the order of each port's
    // first report.
    plugin_.Fire(1110000001, 21);
    plugin_.Fire(1110000000, 20);
    wizard_->Terminal().DrainEvents();
    plugin_.SetPhone(1110000001, "2001", "10.0.0.21:5000", "00:1b:ba:00:00:21", "100", "G722");
    // A later event for a listed port refreshes that row's texts in place: the list stays at two
    // rows and G722 replaces G729.
    plugin_.Fire(1110000001, 22);
    wizard_->Terminal().DrainEvents();
    const auto& rows = wizard_->Terminal().Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].port, 1110000001);
    EXPECT_EQ(rows[1].port, 1110000000);
    const std::string expected[TerminalPPage::kColumnCount] = {"2001", "10.0.0.21:5000", "00:1b:ba:00:00:21",
                                                               "100", "G722"};
    for (int c = 0; c < TerminalPPage::kColumnCount; ++c)
        EXPECT_EQ(rows[0].text[c], expected[c]) << c;
}

TEST_F(Flow, APortWithoutTextsShowsWhatThePluginGives)
{
    ToPhonePage();
    // SetPhone never gave texts for port 1110000005, so only the info entry set here reaches its
    // row.
    plugin_.info[{1110000005, 7}] = "n/a";
    plugin_.Fire(1110000005, 20);
    wizard_->Terminal().DrainEvents();
    ASSERT_EQ(wizard_->Terminal().Rows().size(), 1u);
    EXPECT_EQ(wizard_->Terminal().Rows()[0].text[TerminalPPage::kIPAddress], "n/a");
    // That entry shows in the address column, and the extension column stays empty.
    EXPECT_EQ(wizard_->Terminal().Rows()[0].text[TerminalPPage::kExtension], "");
}

// Next writes the address the page shows, a blank one as four zeros; any other text is
// refused whole and nothing is written (once each part was cut to its digits up to 255).
TEST_F(Flow, ServerNextWritesTheAddressShownOrRefusesTheText)
{
    const struct
    {
        const char* typed;
        const char* written; // empty: refused
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"}, {"", "0.0.0.0"},   {" 010.00.1.0\n", "10.0.1.0"},
        {"192.168..7", ""},       {"300.1.2.3", ""}, {"1a2.0.0.9", ""},
        {"1.2.3.4.5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from a removed file and a new wizard, so the exists check below shows
        // that a refused address wrote nothing.
        fs::remove(SettingsPath());
        wizard_ = std::make_unique<CZyRSetupDlg>(plugin_, options_);
        wizard_->Start();
        ASSERT_TRUE(wizard_->Next());
        wizard_->NIC().Select({0});
        ASSERT_TRUE(wizard_->Next());
        wizard_->Server().SetText(c.typed);
        if (*c.written) {
            ASSERT_TRUE(wizard_->Next());
            EXPECT_NE(Settings().find(std::string("<ServerIPAddr>") + c.written + "</ServerIPAddr>"),
                      std::string::npos);
        } else {
            EXPECT_FALSE(wizard_->Next());
            EXPECT_EQ(wizard_->Current(), CZyRSetupDlg::kServer);
            // The refusal quotes the text exactly as typed.
            EXPECT_NE(wizard_->Refusal().find(std::string("\"") + c.typed + "\" is not an IP address"),
                      std::string::npos)
                << wizard_->Refusal();
            EXPECT_FALSE(fs::exists(SettingsPath()));
        }
        // Cancel closes the plug-in before the next case replaces the wizard.
        wizard_->Cancel();
    }
}

// Back keeps the text exactly as the field shows it, address or not, and the page shows it
// again on return: Next then refuses it again, or writes that very address. Back once read
// what digits it could, and the field came back with another address, which Next wrote.
TEST_F(Flow, BackKeepsTheTextAsShownAndNextRefusesItAgainOrWritesIt)
{
    const struct
    {
        const char* typed;
        const char* written; // empty: refused
    } cases[] = {
        {"300.1.1.1", ""},
        {"fe80::1", ""},
        {"pbx.example.com", ""},
        {"192.168.10.", ""},
        {"192.168.1.100:5060", ""},
        {"1.2.3.4.5", ""},
        {"1..2.3", ""},
        {"1.2.3.", ""},
        {"192,168,1,1", ""},
        {"192.168.1.10abc", ""},
        {"256.0.0.1", ""},
        {"1.2.3.1000", ""},
        {" ", "0.0.0.0"},
        {"", "0.0.0.0"},
        {"192.168.10.10", "192.168.10.10"},
        {"010.00.1.0", "10.0.1.0"},
        {"255.255.255.255", "255.255.255.255"},
    };
    for (const auto& c : cases) {
        // Going back once reaches the adapter page and twice the intro. Going forward the same
        // number of times must show the server text unchanged.
        for (const int back : {1, 2}) {
            SCOPED_TRACE(std::string(c.typed) + ", Back " + std::to_string(back) + " times");
            fs::remove(SettingsPath());
            wizard_ = std::make_unique<CZyRSetupDlg>(plugin_, options_);
            wizard_->Start();
            ASSERT_TRUE(wizard_->Next());
            wizard_->NIC().Select({0});
            ASSERT_TRUE(wizard_->Next());
            wizard_->Server().SetText(c.typed);
            for (int i = 0; i < back; ++i)
                ASSERT_TRUE(wizard_->Back());
            for (int i = 0; i < back; ++i)
                ASSERT_TRUE(wizard_->Next());
            ASSERT_EQ(wizard_->Current(), CZyRSetupDlg::kServer);
            // The page and its control table both hold the typed text as is, including refused
            // text.
            EXPECT_EQ(wizard_->Server().Text(), c.typed);
            EXPECT_EQ(wizard_->Server().Controls().Text(ServerPPage::kAddress), c.typed);
            if (*c.written) {
                ASSERT_TRUE(wizard_->Next());
                EXPECT_NE(Settings().find(std::string("<ServerIPAddr>") + c.written + "</ServerIPAddr>"),
                          std::string::npos)
                    << Settings();
            } else {
                EXPECT_FALSE(wizard_->Next());
                EXPECT_EQ(wizard_->Current(), CZyRSetupDlg::kServer);
                EXPECT_FALSE(fs::exists(SettingsPath())) << Settings();
            }
            wizard_->Cancel();
        }
    }
}

// The window leaves the server page only with an address: what is written is what was shown.
TEST_F(Flow, ServerTextThatIsNoAddressIsRefusedWithItsReason)
{
    const struct
    {
        const char* typed;
        bool address;
    } cases[] = {
        {"192.168.10.10", true},
        {" 192.168.10.10\n", true},
        {"", true},
        {" ", true},
        {"0.0.0.019", true},
        {"0.00.000.0", true},
        {"256.1.2.3", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"pbx.example", false},
        {"1a2.0.0.9", false},
        {"1234.0.0.1", false},
        // Half addresses: a blank part is no 0.
        {"...", false},
        {"192.168..7", false},
        {"192.168.10.", false},
        {"1.2.3.", false},
        {".1.2.3", false},
        {"1..2.3", false},
        {"192,168,10,1", false},
        {"192 168 10 1", false},
        {"192.168.10. 1", false},
    };
    wizard_->Start();
    ASSERT_TRUE(wizard_->Next());
    wizard_->NIC().Select({0});
    ASSERT_TRUE(wizard_->Next());
    // Refusal is checked without pressing Next, so each case below tests only the text.
    EXPECT_EQ(wizard_->Server().Refusal(), "") << "the address the page shows on entering";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        wizard_->Server().SetText(c.typed);
        const std::string refusal = wizard_->Server().Refusal();
        EXPECT_EQ(refusal.empty(), c.address) << refusal;
        if (!c.address) {
            EXPECT_NE(refusal.find("is not an IP address"), std::string::npos) << refusal;
        }
    }
}

} // namespace
