#pragma once
// Widgets bound to the design's control ids, and the copy of a table of controls onto them:
// visible, enabled, checked (checkable buttons) and, where the binding shows it, the text
// (labels, edits, buttons with a caption; a list's text is the index of its selection; a
// list of rows shows the table's rows and selection).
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

private:
    struct Binding
    {
        QWidget* widget;
        bool text;
    };
    static void ShowText(QWidget* widget, const std::string& text);
    // Rows and selection without echoing the selection back as a user's change.
    static void ShowRows(QTreeWidget* list, const ControlState& state);

    std::map<int, Binding> bindings_;
};
