/*
 * Builds the after-call window over CAfterCallDlg. Each edit to the caller, the predefined-comment
 * choice and the comment text is passed to the logic as it happens, and four icon buttons toggle
 * importance, save or erase. Open starts the logic and only then refills the predefined-comment
 * list from it.
 */
#include "recorder/ui/AfterCallDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "recorder/RecorderStrings.h"
#include "ui/Icons.h"

using zyr::ui::Glyph;
using A = CAfterCallDlg;

AfterCallDialog::AfterCallDialog(CAfterCallDlg& logic, QWidget* parent)
    : LogicDialog(logic, "Enter last call details", parent), logic_(logic)
{
    // CustomizeWindowHint with only WindowTitleHint leaves a title bar with no close, minimise or
    // maximise buttons, and the window stays above others.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    WhiteBackground();
    SwallowEnterAndEscape();
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Caller from:"), 0, 0);
    auto* caller = new QLineEdit;
    // The caller text is capped at 100 characters by the edit itself.
    caller->setMaxLength(100);
    connect(caller, &QLineEdit::textEdited, this,
            [this](const QString& text) { Act([&] { logic_.OnCallerChanged(text.toStdString()); }); });
    grid->addWidget(caller, 0, 1, 1, 3);
    Bind(A::kCaller, caller);
    auto* start = new QLabel("time & date");
    grid->addWidget(start, 1, 1, 1, 3);
    Bind(A::kStartTime, start);
    grid->addWidget(new QLabel("Predefined comments:"), 2, 0);
    comments_ = new QComboBox;
    // activated fires only on a user's choice, not on setCurrentIndex, so the reset in Open sends
    // no selection to the logic.
    connect(comments_, &QComboBox::activated, this,
            [this](int i) { Act([&] { logic_.OnCommentSelected(i); }); });
    grid->addWidget(comments_, 2, 1, 1, 3);
    grid->addWidget(new QLabel("Comments"), 3, 0);
    auto* comment = new QPlainTextEdit;
    connect(comment, &QPlainTextEdit::textChanged, this, [this, comment] {
        QString text = comment->toPlainText();
        // Caps the comment at 1000 characters. setPlainText fires this handler again; the nested
        // run sees exactly 1000 characters and does not truncate, so it goes only one level deep.
        if (text.size() > 1000) {
            text.truncate(1000);
            comment->setPlainText(text);
        }
        Act([&] { logic_.OnCommentChanged(text.toStdString()); });
    });
    grid->addWidget(comment, 4, 0, 1, 4);
    Bind(A::kComment, comment);
    // Both importance buttons call the same toggle.
    AddIconButtons(
        grid, 5,
        {
            {A::kImportant, Glyph::Important, RecorderText(2000), 1, [this] { logic_.OnToggleImportant(); }},
            {A::kNotImportant, Glyph::NotImportant, RecorderText(2001), 1,
             [this] { logic_.OnToggleImportant(); }},
            {A::kSave, Glyph::Save, RecorderText(2002), 2, [this] { logic_.OnSave(); }},
            {A::kErase, Glyph::Erase, RecorderText(2003), 3, [this] { logic_.OnErase(); }},
        },
        // The focus follows the importance pair, as the logic says.
        [this] {
            // Control may return null for the logic's focus id; the focus is then left where it
            // is.
            if (QWidget* focus = Control(logic_.Focus()))
                focus->setFocus();
        });
}

void AfterCallDialog::Open()
{
    Act([this] { logic_.OnInitDialog(); });
    comments_->clear();
    // Cleared and refilled on each open so the list matches the logic's Comments after
    // OnInitDialog; index -1 leaves no entry chosen.
    for (const std::string& comment : logic_.Comments())
        comments_->addItem(QString::fromStdString(comment));
    comments_->setCurrentIndex(-1);
}
