#pragma once
// Widgets bound to the design's control ids, and the copy of a table of controls onto them:
// visible, enabled, checked (checkable buttons; a three-state check box may show neither)
// and, where the binding shows it, the text (labels, edits, buttons with a caption; a list's
// text is the index of its selection, a date picker's its time in seconds since 1970; a list
// of rows shows the table's rows and selection). Take copies the other way, for a window
// whose logic reads the user's values when it acts (on OK).
// Outside texts are never read as markup. A widget's signals are held while it is set, so
// only the user's actions reach the logic. Shared by the dialogs and the pages of a sheet.
#include <map>
#include <string>

#include "common/DialogControls.h"

class QTreeWidget;
class QWidget;

class ControlBinding
{
public:
    // textToo: the control's text is shown.
    void Bind(int id, QWidget* widget, bool textToo = true);
    QWidget* Control(int id) const;
    void Show(const DialogControls& controls) const;
    // The values the user can change (check marks, edits' texts, list selections, dates)
    // into the table; captions, labels and lists of rows stay as the table has them.
    void Take(DialogControls& controls) const;

private:
    struct Binding
    {
        QWidget* widget;
        bool text;
    };
    static void ShowText(QWidget* widget, const std::string& text);
    static void ShowCheck(QWidget* widget, const ControlState& state);
    static void TakeValue(QWidget* widget, bool text, ControlState& state);
    // Rows and selection without echoing the selection back as a user's change.
    static void ShowRows(QTreeWidget* list, const ControlState& state);

    std::map<int, Binding> bindings_;
};
