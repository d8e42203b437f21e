#pragma once
// What ties a window's Qt half to its logic class, the same in all four programs: widgets
// bound by the design's control ids, the user's actions run in the logic, and the table of
// controls copied onto the widgets after each action and whenever the logic says the table
// changed. A change that the copy itself makes (a radio button cleared because the copy
// checked its neighbour) is not the user's and never reaches the logic.
#include <functional>
#include <memory>

#include "common/DialogLogic.h"
#include "ui/ControlBinding.h"

class LogicBinding
{
public:
    // afterCopy: what the table cannot say, done after each copy.
    explicit LogicBinding(DialogLogic& logic, std::function<void()> afterCopy = {});
    LogicBinding(const LogicBinding&) = delete;
    LogicBinding& operator=(const LogicBinding&) = delete;

    // textToo: the control's text is shown (labels, edits, buttons with a caption).
    void Bind(int id, QWidget* widget, bool textToo = true) { binding_.Bind(id, widget, textToo); }
    QWidget* Control(int id) const { return binding_.Control(id); }

    // Runs a user's action in the logic, then copies the table; nothing while the table is
    // being copied.
    void Act(const std::function<void()>& action);
    // Copies the table onto the widgets (again, when the logic changed it meanwhile).
    void Sync();
    // The user's values into the logic's table, for a logic that reads them when it acts;
    // nothing while the table is being copied (the widgets then hold the copy's values).
    void Take();

private:
    DialogLogic& logic_;
    ControlBinding binding_;
    std::function<void()> afterCopy_;
    bool syncing_ = false;
    bool again_ = false;
    // The logic's notice reaches the binding only while it lives: another window may bind
    // the same logic before this one is deleted.
    std::shared_ptr<LogicBinding*> self_;
};
