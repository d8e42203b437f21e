// The one way the windows of the four programs are tied to their logic: what the copy of
// the table does to the widgets never comes back as a user's action, and the logic's notice
// reaches the window that binds it now.
#include "ui/LogicBinding.h"
#include "ui/LogicDialog.h"
#include "ui/TestApplication.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kFirst = 1;
constexpr int kSecond = 2;
constexpr int kCaption = 3;

class PairLogic : public DialogLogic
{
public:
    void OnCheck(int id, bool on)
    {
        actions.emplace_back(id, on);
        controls_.Check(kFirst, id == kFirst && on);
        controls_.Check(kSecond, id == kSecond && on);
    }
    // What the logic does on its own (a timer, a notice): the other button checked.
    void Choose(int id)
    {
        controls_.Check(kFirst, id == kFirst);
        controls_.Check(kSecond, id == kSecond);
        ControlsChanged();
    }
    void Caption(const std::string& text)
    {
        controls_.SetText(kCaption, text);
        ControlsChanged();
    }

    std::vector<std::pair<int, bool>> actions;
};

// Two radio buttons of one group, as the editor's pages and the recorder's options have.
struct PairWindow
{
    explicit PairWindow(PairLogic& logic) : binding(logic)
    {
        auto* layout = new QVBoxLayout(&window);
        for (auto [id, radio] : {std::pair{kFirst, &first}, std::pair{kSecond, &second}}) {
            *radio = new QRadioButton(QString::number(id));
            layout->addWidget(*radio);
            binding.Bind(id, *radio, false);
            QObject::connect(*radio, &QRadioButton::toggled, &window, [&logic, this, id = id](bool on) {
                binding.Act([&] { logic.OnCheck(id, on); });
            });
        }
    }

    QWidget window;
    LogicBinding binding;
    QRadioButton* first = nullptr;
    QRadioButton* second = nullptr;
};

TEST(LogicBinding, ARadioButtonClearedByTheCopyIsNoActionOfTheUser)
{
    zyr::ui::TestApplication("ui_tests");
    PairLogic logic;
    PairWindow shown(logic);
    logic.Choose(kFirst);
    ASSERT_TRUE(shown.first->isChecked());
    ASSERT_TRUE(logic.actions.empty());

    // Checking the second button clears the first one, whose signal the copy does not hold.
    logic.Choose(kSecond);
    EXPECT_TRUE(shown.second->isChecked());
    EXPECT_FALSE(shown.first->isChecked());
    EXPECT_TRUE(logic.actions.empty()) << "the copy's own change reached the logic";

    // The user's click does reach it, both halves of the switch (in Qt's order).
    shown.first->click();
    std::sort(logic.actions.begin(), logic.actions.end());
    const std::vector<std::pair<int, bool>> clicked = {{kFirst, true}, {kSecond, false}};
    EXPECT_EQ(logic.actions, clicked);
    EXPECT_TRUE(shown.first->isChecked());
    EXPECT_TRUE(logic.Controls().Checked(kFirst));
}

TEST(LogicBinding, TheLogicsNoticeReachesTheWindowThatBindsItNow)
{
    zyr::ui::TestApplication("ui_tests");
    PairLogic logic;
    QLabel older, newer;
    auto first = std::make_unique<LogicBinding>(logic);
    first->Bind(kCaption, &older);
    // The window opened again before the old one is deleted (the old one goes from the loop).
    LogicBinding second(logic);
    second.Bind(kCaption, &newer);
    first.reset();
    logic.Caption("555");
    EXPECT_EQ(newer.text(), "555");

    // A notice after the last window has gone reaches nothing.
    {
        LogicBinding last(logic);
        last.Bind(kCaption, &older);
    }
    logic.Caption("556");
    EXPECT_EQ(older.text(), "");
}

class TimedLogic : public DialogLogic
{
public:
    void Start(int id) { StartTimer(id, 1000); }
};

class TimedDialog : public LogicDialog
{
public:
    explicit TimedDialog(TimedLogic& logic) : LogicDialog(logic, "Timed") {}

private:
    void OnTimer(int) override {}
};

TEST(LogicBinding, TheLogicsTimersStayWithTheWindowThatRunsThemNow)
{
    zyr::ui::TestApplication("ui_tests");
    TimedLogic logic;
    auto older = std::make_unique<TimedDialog>(logic);
    TimedDialog newer(logic);
    older.reset();
    logic.Start(7);
    EXPECT_TRUE(newer.TimerRunning(7)) << "the old window's end took the new window's timers";
}

} // namespace
