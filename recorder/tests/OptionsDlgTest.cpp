// The options dialog: what it shows of the settings, its spins, and what OK stores.
#include "recorder/OptionsDlg.h"

#include <gtest/gtest.h>

#include "recorder/Settings.h"
#include "recorder/tests/FakeRecorderControl.h"
#include "tests/support/TempTree.h"

namespace {

using O = COptionsDlg;

// Fixture that builds one dialog over a shared settings store and a fake recorder control, and
// counts how often the dialog's auto-delete callback runs.
class OptionsDlgTest : public ::testing::Test
{
protected:
    // The callback captures this and bumps autoDeletes_, which is declared before dlg_ and so is
    // already initialized when the dialog is constructed.
    OptionsDlgTest() : dlg_(settings_, control_, [this] { ++autoDeletes_; }) {}

    TempTree tree_;
    CSettings settings_;
    FakeRecorderControl control_;
    int autoDeletes_ = 0;
    // Must stay the last member: members are built in declaration order, and the dialog takes
    // references to settings_ and control_.
    COptionsDlg dlg_;
};

} // namespace

TEST(COptionsDlg, GainSteps)
{
    // 300/256 is about 117 percent, which is expected to show as 120, the nearest multiple of ten.
    EXPECT_EQ(O::GainToPercent(256), 100);
    EXPECT_EQ(O::GainToPercent(300), 120);
    struct Case
    {
        int from;
        bool up;
        int to;
    };
    // Steps move by ten and clamp to 10..500: 500 up stays 500, 10 down stays 10, and 490 up
    // reaches exactly 500.
    const Case cases[] = {{100, true, 110}, {100, false, 90},  {500, true, 500}, {10, false, 10},
                          {90, true, 100},  {110, false, 100}, {490, true, 500}, {20, false, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(O::StepPercent(c.from, c.up), c.to) << c.from << (c.up ? " up" : " down");
}

TEST_F(OptionsDlgTest, LevelStepsStoreTheirRawGains)
{
    // The default gain is shown as 100 percent.
    dlg_.OnInitDialog();
    EXPECT_EQ(dlg_.Controls().Text(O::kLocalGain), "100");
    dlg_.OnSpin(O::kLocalSpin, true);
    dlg_.OnSpin(O::kRemoteSpin, false);
    EXPECT_EQ(dlg_.Controls().Text(O::kLocalGain), "110");
    EXPECT_EQ(dlg_.Controls().Text(O::kRemoteGain), "90");
    ASSERT_TRUE(dlg_.OnOK());
    // Shown percents convert back to raw gain with truncation: 110 * 256 / 100 = 281.6 gives 281,
    // and 90 * 256 / 100 = 230.4 gives 230.
    EXPECT_EQ(settings_.Get(Setting::LocalGain), 281);
    EXPECT_EQ(settings_.Get(Setting::RemoteGain), 230);
    // OK also pushes each new gain to the recorder control, as a journal entry naming the raw
    // value.
    EXPECT_TRUE(control_.Did("SetLocalGain 281"));
    EXPECT_TRUE(control_.Did("SetRemoteGain 230"));
    EXPECT_EQ(dlg_.Result(), kIdOk);
}

// With the lock on, the stored 300 is displayed as 100, a spin has no effect, and OK neither
// rewrites the gains nor calls the control at all.
TEST_F(OptionsDlgTest, LockedLevels_DisabledShownAs100AndNotStored)
{
    settings_.Set(Setting::LockGainControl, 1);
    settings_.Set(Setting::LocalGain, 300);
    dlg_.OnInitDialog();
    for (int id :
         {O::kLocalGain, O::kLocalSpin, O::kLocalLabel, O::kRemoteGain, O::kRemoteSpin, O::kRemoteLabel})
        EXPECT_FALSE(dlg_.Controls().Enabled(id)) << id;
    EXPECT_EQ(dlg_.Controls().Text(O::kLocalGain), "100");
    dlg_.OnSpin(O::kLocalSpin, true);
    ASSERT_TRUE(dlg_.OnOK());
    EXPECT_EQ(settings_.Get(Setting::LocalGain), 300);
    EXPECT_FALSE(control_.Did("SetLocalGain 256"));
    EXPECT_TRUE(control_.journal.empty());
}

TEST_F(OptionsDlgTest, SpinRanges)
{
    struct Case
    {
        int spin, edit;
        Setting setting;
        int start;
        bool up;
        int expected;
    };
    // Each row probes a bound or a single step. Discard length stays within 0..3600 and moves 30
    // to 40. Prompt-before stops at 60, and prompt-after drops from 10 to 0. Size stays within
    // 10..999999 and age within 1..9999.
    const Case cases[] = {
        {O::kDiscardSpin, O::kDiscardLength, Setting::DiscardLength, 3600, true, 3600},
        {O::kDiscardSpin, O::kDiscardLength, Setting::DiscardLength, 0, false, 0},
        {O::kDiscardSpin, O::kDiscardLength, Setting::DiscardLength, 30, true, 40},
        {O::kPromptBeforeSpin, O::kPromptBeforeTime, Setting::PromptBeforeTime, 60, true, 60},
        {O::kPromptAfterSpin, O::kPromptAfterTime, Setting::PromptAfterTime, 10, false, 0},
        {O::kSizeSpin, O::kSize, Setting::AutoDeleteSize, 10, false, 10},
        {O::kSizeSpin, O::kSize, Setting::AutoDeleteSize, 999999, true, 999999},
        {O::kAgeSpin, O::kAge, Setting::AutoDeleteAge, 1, false, 1},
        {O::kAgeSpin, O::kAge, Setting::AutoDeleteAge, 9999, true, 9999},
    };
    for (const Case& c : cases) {
        settings_.Set(c.setting, c.start);
        // A fresh dialog per row, since the start value is read from settings only at
        // OnInitDialog. This one has no auto-delete callback.
        COptionsDlg dlg(settings_, control_);
        dlg.OnInitDialog();
        dlg.OnSpin(c.spin, c.up);
        EXPECT_EQ(dlg.Controls().Text(c.edit), std::to_string(c.expected)) << c.spin;
    }
}

TEST_F(OptionsDlgTest, OpeningShowsTheStoredChoices)
{
    // Mode 2 selects delete-by-size, which enables only the size controls, while the age controls
    // stay disabled.
    settings_.Set(Setting::AutoDeleteMode, 2);
    settings_.Set(Setting::DiscardShort, 1);
    settings_.Set(Setting::PromptAfterCall, 0);
    settings_.SetPath("/calls");
    dlg_.OnInitDialog();
    const DialogControls& k = dlg_.Controls();
    EXPECT_TRUE(k.Checked(O::kDeleteBySize));
    EXPECT_TRUE(k.Enabled(O::kSize) && k.Enabled(O::kSizeSpin) && k.Enabled(O::kSizeLabel));
    EXPECT_FALSE(k.Enabled(O::kAge) || k.Enabled(O::kAgeSpin) || k.Enabled(O::kAgeLabel));
    EXPECT_TRUE(k.Checked(O::kSaveLonger));
    EXPECT_TRUE(k.Enabled(O::kDiscardLength));
    for (int id : {O::kAfterLabel, O::kPromptAfterTime, O::kPromptAfterSpin, O::kAfterLabel2})
        EXPECT_FALSE(k.Enabled(id));
    // The stored path is shown with a trailing separator appended.
    EXPECT_EQ(k.Text(O::kPath), "/calls/");
    // Toggling a check re-evaluates which dependent controls are enabled, both when switching a
    // prompt on and when switching deletion to never.
    dlg_.OnCheck(O::kPromptAfter);
    EXPECT_TRUE(dlg_.Controls().Enabled(O::kPromptAfterSpin));
    dlg_.OnCheck(O::kDeleteNever);
    EXPECT_FALSE(dlg_.Controls().Enabled(O::kSize));
}

// With no player, the stored 1 is overridden. The box opens unchecked and disabled, clicking it
// changes nothing, and OK stores 0.
TEST_F(OptionsDlgTest, NoPlayer_ShowPlayerUncheckedDisabledStoredOff)
{
    settings_.Set(Setting::WindowAtStart, 1);
    settings_.Set(Setting::PlayerExists, 0);
    dlg_.OnInitDialog();
    EXPECT_FALSE(dlg_.Controls().Checked(O::kWindowAtStart));
    EXPECT_FALSE(dlg_.Controls().Enabled(O::kWindowAtStart));
    dlg_.OnCheck(O::kWindowAtStart);
    ASSERT_TRUE(dlg_.OnOK());
    EXPECT_EQ(settings_.Get(Setting::WindowAtStart), 0);
}

TEST_F(OptionsDlgTest, PickedFoldersGetTheirSeparator_BufferClears)
{
    dlg_.OnInitDialog();
    dlg_.OnFolderPicked(O::kPickPath, "/srv/calls");
    dlg_.OnFolderPicked(O::kPickBuffer, "/var/buffer/");
    // A folder that already ends in a separator is kept as is, not doubled.
    EXPECT_EQ(dlg_.Controls().Text(O::kBuffer), "/var/buffer/");
    ASSERT_TRUE(dlg_.OnOK());
    EXPECT_EQ(settings_.GetPath(), "/srv/calls/");
    EXPECT_EQ(settings_.GetLocalBuffer(), "/var/buffer/");
    COptionsDlg again(settings_, control_);
    again.OnInitDialog();
    // Clearing the buffer in a second dialog and pressing OK stores an empty buffer path.
    again.OnClearBuffer();
    ASSERT_TRUE(again.OnOK());
    EXPECT_EQ(settings_.GetLocalBuffer(), "");
}

TEST_F(OptionsDlgTest, TypedDeletionValues_RefusedOutsideTheSpinRanges)
{
    settings_.Set(Setting::AutoDeleteMode, 2);
    struct Case
    {
        const char* typed;
        bool accepted;
    };
    // Only whole numbers inside the size spin range 10..999999 pass. Empty text, letters and
    // trailing junk are refused like out-of-range values.
    const Case cases[] = {{"1000000", false}, {"9", false}, {"abc", false},  {"", false},
                          {"12x", false},     {"10", true}, {"999999", true}};
    for (const Case& c : cases) {
        settings_.Set(Setting::AutoDeleteSize, 100);
        COptionsDlg dlg(settings_, control_);
        dlg.OnInitDialog();
        dlg.OnTextTyped(O::kSize, c.typed);
        EXPECT_EQ(dlg.OnOK(), c.accepted) << c.typed;
        // A refused OK leaves the stored value at 100, sets no result and fills Error, so the
        // dialog stays open.
        EXPECT_EQ(settings_.Get(Setting::AutoDeleteSize), c.accepted ? std::stoi(c.typed) : 100) << c.typed;
        EXPECT_EQ(dlg.Result().has_value(), c.accepted);
        EXPECT_EQ(dlg.Error().empty(), c.accepted);
    }
    settings_.Set(Setting::AutoDeleteMode, 1);
    COptionsDlg age(settings_, control_);
    age.OnInitDialog();
    // Mode 1 selects age, whose limit is 9999, so 10000 is refused.
    age.OnTextTyped(O::kAge, "10000");
    EXPECT_FALSE(age.OnOK());
}

TEST_F(OptionsDlgTest, OK_AppliesTheDeletionRuleOnceAfterEveryValue)
{
    int seenMode = -1, seenSize = -1;
    // The callback records the settings it sees, to prove it runs after the mode and size are
    // stored rather than before.
    COptionsDlg dlg(settings_, control_, [&] {
        ++autoDeletes_;
        seenMode = settings_.Get(Setting::AutoDeleteMode);
        seenSize = settings_.Get(Setting::AutoDeleteSize);
    });
    dlg.OnInitDialog();
    dlg.OnCheck(O::kDeleteBySize);
    dlg.OnTextTyped(O::kSize, "500");
    ASSERT_TRUE(dlg.OnOK());
    EXPECT_EQ(autoDeletes_, 1);
    EXPECT_EQ(seenMode, 2);
    EXPECT_EQ(seenSize, 500);
}

TEST_F(OptionsDlgTest, Cancel_StoresNothing)
{
    dlg_.OnInitDialog();
    // A list choice made before Cancel must not reach the store, which keeps its prior value of 1
    // and triggers no deletion.
    dlg_.OnListSelected(O::kAutoRecord, 3);
    dlg_.OnCancel();
    EXPECT_EQ(settings_.Get(Setting::AutoRecord), 1);
    EXPECT_EQ(autoDeletes_, 0);
    EXPECT_EQ(dlg_.Result(), kIdCancel);
}
