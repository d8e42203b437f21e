#pragma once
// The Qt side of a window whose behaviour lives in a logic class: binds widgets to the
// design's control ids and copies the table of controls onto them (LogicBinding), runs the
// logic's timers, and ends the modal run when the logic sets a result.
#include <QDialog>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "common/DialogLogic.h"
#include "ui/Icons.h"
#include "ui/LogicBinding.h"

class QPlainTextEdit;
class QVBoxLayout;

class QGridLayout;

class LogicDialog : public QDialog, public DialogTimers
{
public:
    LogicDialog(DialogLogic& logic, const QString& title, QWidget* parent = nullptr);
    ~LogicDialog() override;

    void StartTimer(int id, int periodMs) override;
    void StopTimer(int id) override;
    bool TimerRunning(int id) const;
    // Fires a timer as if its period had passed (the tests' clock).
    void FireTimer(int id)
    {
        Act([&] { OnTimer(id); });
    }

    // Runs an action of the logic, then shows its outcome.
    void Act(const std::function<void()>& action) { binding_.Act(action); }
    void Sync() { binding_.Sync(); }
    QWidget* Control(int id) const { return binding_.Control(id); }

protected:
    // textToo: the control's text is shown (labels, edits, buttons with a caption).
    void Bind(int id, QWidget* widget, bool textToo = true) { binding_.Bind(id, widget, textToo); }
    // A bound icon button (darkened until hovered) whose click runs the action.
    QWidget* IconButtonFor(int id, zyr::ui::Glyph glyph, const std::string& tooltip,
                           std::function<void()> action);
    // One row of a window's icon buttons: control id, picture, tool tip, grid column, and
    // what a click does in the logic.
    struct IconButtonRow
    {
        int id;
        zyr::ui::Glyph glyph;
        std::string tooltip;
        int column;
        std::function<void()> action;
    };
    // Adds the buttons into the grid's row; `after`, when given, runs after each click's action.
    void AddIconButtons(QGridLayout* grid, int row, std::initializer_list<IconButtonRow> buttons,
                        std::function<void()> after = {});
    virtual void OnTimer(int id) = 0;
    // After the table has been copied: what the table cannot say (list selections).
    virtual void AfterSync() {}
    // Enter and Escape typed in the window do nothing.
    void SwallowEnterAndEscape() { swallowKeys_ = true; }
    void keyPressEvent(QKeyEvent* event) override;
    void WhiteBackground();
    // The frame the recorder's windows share: a minimize box, white, Enter and Escape
    // swallowed, and a vertical layout whose last row is the Close button (onClose).
    QVBoxLayout* FramedLayout(std::function<void()> onClose);
    // A multi-line edit that keeps at most maxChars and hands each change to onChange.
    QPlainTextEdit* CappedTextEdit(int maxChars, std::function<void(const std::string&)> onChange);

private:
    // After each copy of the table: the window's own part, then the end of its run.
    void AfterCopy();

    DialogLogic& logic_;
    LogicBinding binding_;
    std::map<int, QTimer*> timers_;
    bool swallowKeys_ = false;
    bool ending_ = false;
};
