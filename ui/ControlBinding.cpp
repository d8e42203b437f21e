/*
 * Copies a table of control states onto bound Qt widgets and reads the user's values back. Show
 * walks the bindings in id order and sets each widget's visibility, enabled state and check mark.
 * It then shows either a tree's rows or, if the binding asks for it, the text, with the widget's
 * signals blocked. Take walks the same bindings and writes check marks, edit texts, date seconds
 * and list indexes into the table. The map keeps raw widget pointers and never deletes them.
 */
#include "ui/ControlBinding.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <cstdlib>
#include <string>

void ControlBinding::Bind(int id, QWidget* widget, bool textToo)
{
    // Binding an id again replaces the earlier widget and flag.
    bindings_[id] = {widget, textToo};
}

QWidget* ControlBinding::Control(int id) const
{
    auto it = bindings_.find(id);
    // Null for an id that was never bound.
    return it == bindings_.end() ? nullptr : it->second.widget;
}

void ControlBinding::ShowText(QWidget* widget, const std::string& text)
{
    const QString value = QString::fromStdString(text);
    // Outside texts (caller IDs, comments, interface names) are never read as markup.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        // The design's texts break lines with "\n\r"; a label shows a lone "\r" as a blank.
        QString shown = value;
        // "\r\n" is folded before "\n\r" and a lone "\r" is folded last, so "a\n\rb" becomes
        // "a\nb". Replacing every "\r" first would turn it into "a\n\nb", which shows a blank
        // line.
        shown.replace("\r\n", "\n").replace("\n\r", "\n").replace('\r', '\n');
        label->setTextFormat(Qt::PlainText);
        label->setText(shown);
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        // Setting only a differing text leaves the user's cursor alone when the table already
        // holds the same value.
        if (line->text() != value) {
            QSignalBlocker quiet(line);
            line->setText(value);
        }
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        if (edit->toPlainText() != value) {
            QSignalBlocker quiet(edit);
            edit->setPlainText(value);
        }
    } else if (auto* date = qobject_cast<QDateTimeEdit*>(widget)) {
        // An empty text keeps the shown date. "86400" shows 2 January 1970 UTC in local time, and
        // text that is not a number gives 0, which is 1970.
        if (!text.empty()) {
            QSignalBlocker quiet(date);
            date->setDateTime(QDateTime::fromSecsSinceEpoch(std::atoll(text.c_str())));
        }
    } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        if (!text.empty()) {
            QSignalBlocker quiet(list);
            // The text is an index: "2" selects the third entry.
            list->setCurrentIndex(std::atoi(text.c_str()));
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    }
}

void ControlBinding::ShowCheck(QWidget* widget, const ControlState& state)
{
    auto* button = qobject_cast<QAbstractButton*>(widget);
    // Widgets that are not checkable buttons keep their check state.
    if (!button || !button->isCheckable())
        return;
    QSignalBlocker quiet(button);
    if (auto* box = qobject_cast<QCheckBox*>(button); box && box->isTristate())
        box->setCheckState(state.indeterminate ? Qt::PartiallyChecked
                                               : (state.checked ? Qt::Checked : Qt::Unchecked));
    else
        button->setChecked(state.checked);
}

void ControlBinding::ShowRows(QTreeWidget* list, const ControlState& state)
{
    QSignalBlocker quiet(list);
    // Surplus items are taken from the top and the rest are reused by position. With 5 items and 3
    // rows, the first two are deleted and the last three are rewritten in place.
    while (list->topLevelItemCount() > static_cast<int>(state.rows.size()))
        delete list->takeTopLevelItem(0);
    for (size_t r = 0; r < state.rows.size(); ++r) {
        QTreeWidgetItem* item = list->topLevelItem(static_cast<int>(r));
        if (!item)
            item = new QTreeWidgetItem(list);
        for (size_t c = 0; c < state.rows[r].size(); ++c) {
            const QString text = QString::fromStdString(state.rows[r][c]);
            // Only cells whose text changed are set again.
            if (item->text(static_cast<int>(c)) != text)
                item->setText(static_cast<int>(c), text);
        }
        item->setSelected(state.selected.count(static_cast<int>(r)) > 0);
    }
}

void ControlBinding::Show(const DialogControls& controls) const
{
    for (const auto& [id, binding] : bindings_) {
        const ControlState& state = controls.Get(id);
        binding.widget->setVisible(state.visible);
        binding.widget->setEnabled(state.enabled);
        ShowCheck(binding.widget, state);
        // A tree shows rows whatever the text flag says, and never a text.
        if (auto* list = qobject_cast<QTreeWidget*>(binding.widget))
            ShowRows(list, state);
        else if (binding.text)
            ShowText(binding.widget, state.text);
    }
}

void ControlBinding::TakeValue(QWidget* widget, bool text, ControlState& state)
{
    // The tristate case comes first because a check box is also an abstract button. Partial sets
    // indeterminate and clears checked.
    if (auto* box = qobject_cast<QCheckBox*>(widget); box && box->isTristate()) {
        state.indeterminate = box->checkState() == Qt::PartiallyChecked;
        state.checked = box->checkState() == Qt::Checked;
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (button->isCheckable())
            state.checked = button->isChecked();
    } else if (!text) {
        return;
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        state.text = line->text().toStdString();
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        state.text = edit->toPlainText().toStdString();
    } else if (auto* date = qobject_cast<QDateTimeEdit*>(widget)) {
        state.text = std::to_string(date->dateTime().toSecsSinceEpoch());
    } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        state.text = std::to_string(list->currentIndex());
    }
}

void ControlBinding::Take(DialogControls& controls) const
{
    for (const auto& [id, binding] : bindings_)
        TakeValue(binding.widget, binding.text, controls[id]);
}
