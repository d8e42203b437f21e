/*
 * Builds the options window over COptionsDlg from six group boxes and a settings checkbox. Small
 * helpers make check boxes, radios, labels and edit-with-arrows pairs. Each one registers its
 * widget under the logic's id and passes each click, typed text, arrow press or list choice to the
 * logic with that id. Folder paths change only through a window-modal picker or the clear button.
 * OK asks the logic through OnOK and shows its Error when that fails.
 */
#include "recorder/ui/OptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "recorder/RecorderStrings.h"
#include "ui/Icons.h"

using O = COptionsDlg;

OptionsDialog::OptionsDialog(COptionsDlg& logic, QWidget* parent)
    : LogicDialog(logic, "Options", parent), logic_(logic)
{
    WhiteBackground();
    // Left column: record, format and call boxes. Right column: the level box, then the delete box
    // spanning rows 1–2. Files and the all-users checkbox span both columns.
    auto* layout = new QGridLayout(this);
    layout->addWidget(RecordBox(), 0, 0);
    layout->addWidget(FormatBox(), 1, 0);
    layout->addWidget(CallBox(), 2, 0);
    layout->addWidget(LevelBox(), 0, 1);
    layout->addWidget(DeleteBox(), 1, 1, 2, 1);
    layout->addWidget(FilesBox(), 3, 0, 1, 2);
    layout->addWidget(
        Check(O::kGlobalSettings, "Apply these settings to all users. (Only Administrators can change them)"),
        4, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK goes to the accept override below, which checks with the logic first.
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { Act([this] { logic_.OnCancel(); }); });
    layout->addWidget(buttons, 5, 0, 1, 2);
}

// Makes a checkbox whose every click sends its id to OnCheck; the checked state comes back through
// the binding.
QWidget* OptionsDialog::Check(int id, const char* text)
{
    auto* box = new QCheckBox(text);
    connect(box, &QCheckBox::clicked, this, [this, id] { Act([&] { logic_.OnCheck(id); }); });
    Bind(id, box, false);
    return box;
}

QWidget* OptionsDialog::Radio(int id, const char* text)
{
    auto* radio = new QRadioButton(text);
    radio->setAutoExclusive(false); // the logic checks the group
    connect(radio, &QRadioButton::clicked, this, [this, id] { Act([&] { logic_.OnCheck(id); }); });
    Bind(id, radio, false);
    return radio;
}

QWidget* OptionsDialog::Label(int id, const char* text)
{
    auto* label = new QLabel(text);
    Bind(id, label, false);
    return label;
}

// Makes an edit with up and down arrows. The edit is bound under `edit`, and the arrow column is
// bound as one widget under `spin`. The edit is read-only unless `typed`, and only then is each
// keystroke sent to OnTextTyped. Each arrow sends OnSpin(spin, up).
QWidget* OptionsDialog::SpinEdit(int edit, int spin, bool typed)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    // No margins, so the pair lines up with the plain labels in the surrounding grid.
    row->setContentsMargins(0, 0, 0, 0);
    auto* line = new QLineEdit;
    line->setReadOnly(!typed);
    line->setMaximumWidth(90);
    if (typed)
        connect(line, &QLineEdit::textEdited, this, [this, edit](const QString& text) {
            Act([&] { logic_.OnTextTyped(edit, text.toStdString()); });
        });
    row->addWidget(line);
    Bind(edit, line);
    auto* arrows = new QWidget;
    auto* column = new QVBoxLayout(arrows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The up arrow is added first, so it sits above the down arrow.
    for (bool up : {true, false}) {
        auto* arrow = new QToolButton;
        arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
        arrow->setFixedSize(18, 12);
        connect(arrow, &QToolButton::clicked, this,
                [this, spin, up] { Act([&] { logic_.OnSpin(spin, up); }); });
        column->addWidget(arrow);
    }
    row->addWidget(arrows);
    row->addStretch();
    Bind(spin, arrows, false);
    return holder;
}

QWidget* OptionsDialog::RecordBox()
{
    auto* box = new QGroupBox("Automatically Record Calls");
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(" Record calls:"), 0, 0);
    auto* autoRecord = new QComboBox;
    // Six entries, from texts 225 to 230. The logic receives the row index, so index 0 stands for
    // text 225.
    for (int id = 225; id <= 230; ++id)
        autoRecord->addItem(QString::fromStdString(RecorderText(id)));
    connect(autoRecord, &QComboBox::activated, this,
            [this](int i) { Act([&] { logic_.OnListSelected(O::kAutoRecord, i); }); });
    Bind(O::kAutoRecord, autoRecord); // the table's text is the selection
    grid->addWidget(autoRecord, 0, 1);
    grid->addWidget(Check(O::kTagDirection, "Prefix call direction to Caller ID"), 1, 0, 1, 2);
    grid->addWidget(Check(O::kWindowAtStart, "Show player when Recorder starts"), 3, 0, 1, 2);
    grid->addWidget(new QLabel("Call selection:"), 4, 0);
    grid->addWidget(Radio(O::kSaveAll, "Save all calls"), 4, 1);
    grid->addWidget(Radio(O::kSaveLonger, "Only save calls longer than"), 5, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(SpinEdit(O::kDiscardLength, O::kDiscardSpin, false));
    row->addWidget(Label(O::kSecondsLabel, "seconds"));
    grid->addLayout(row, 6, 1);
    return box;
}

QWidget* OptionsDialog::FormatBox()
{
    auto* box = new QGroupBox("Recorder Format");
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel("Record format:"), 0, 0);
    auto* format = new QComboBox;
    // Two formats: index 0 is text 231, index 1 is text 232.
    format->addItem(QString::fromStdString(RecorderText(231)));
    format->addItem(QString::fromStdString(RecorderText(232)));
    connect(format, &QComboBox::activated, this,
            [this](int i) { Act([&] { logic_.OnListSelected(O::kFormat, i); }); });
    Bind(O::kFormat, format);
    grid->addWidget(format, 0, 1);
    return box;
}

QWidget* OptionsDialog::CallBox()
{
    auto* box = new QGroupBox("Call Information");
    auto* grid = new QGridLayout(box);
    grid->addWidget(Check(O::kPromptBefore, "Prompt me for call information at the start of each call"), 0, 0,
                    1, 3);
    grid->addWidget(new QLabel("Remove call information"), 1, 0);
    grid->addWidget(SpinEdit(O::kPromptBeforeTime, O::kPromptBeforeSpin, false), 1, 1);
    grid->addWidget(new QLabel("seconds after the call has finished."), 1, 2);
    grid->addWidget(Check(O::kPromptAfter, "Prompt me for call information at the end of each call"), 2, 0, 1,
                    3);
    grid->addWidget(Label(O::kAfterLabel, "Remove end-of-call prompt after"), 3, 0);
    grid->addWidget(SpinEdit(O::kPromptAfterTime, O::kPromptAfterSpin, false), 3, 1);
    // The label's text says that 0 in the edit beside it means never.
    grid->addWidget(Label(O::kAfterLabel2, "seconds.   (0=never)"), 3, 2);
    return box;
}

QWidget* OptionsDialog::LevelBox()
{
    auto* box = new QGroupBox("Record Levels");
    auto* grid = new QGridLayout(box);
    grid->addWidget(Label(O::kLocalLabel, "Local volume (%)"), 0, 0);
    grid->addWidget(SpinEdit(O::kLocalGain, O::kLocalSpin, false), 0, 1);
    grid->addWidget(Label(O::kRemoteLabel, "Remote volume (%)"), 1, 0);
    grid->addWidget(SpinEdit(O::kRemoteGain, O::kRemoteSpin, false), 1, 1);
    auto* warning = new QLabel;
    warning->setAlignment(Qt::AlignCenter);
    warning->setWordWrap(true);
    grid->addWidget(warning, 2, 0, 1, 2);
    Bind(O::kGainWarning, warning);
    return box;
}

QWidget* OptionsDialog::FilesBox()
{
    auto* box = new QGroupBox("File Management");
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel("Store calls at:"), 0, 0);
    grid->addWidget(new QLabel("Buffer locally at:"), 1, 0);
    // Both path fields are read-only; they change only through the folder picker or the clear
    // button, with text from the bindings.
    for (auto [edit, row] : {std::pair{O::kPath, 0}, std::pair{O::kBuffer, 1}}) {
        auto* line = new QLineEdit;
        line->setReadOnly(true);
        grid->addWidget(line, row, 1);
        Bind(edit, line);
    }
    grid->addWidget(IconButtonFor(O::kPickPath, zyr::ui::Glyph::Folder, RecorderText(2004),
                                  [this] { PickFolder(O::kPickPath); }),
                    0, 2);
    grid->addWidget(IconButtonFor(O::kPickBuffer, zyr::ui::Glyph::Folder, RecorderText(2005),
                                  [this] { PickFolder(O::kPickBuffer); }),
                    1, 2);
    grid->addWidget(IconButtonFor(O::kClearBuffer, zyr::ui::Glyph::Clear, RecorderText(2006),
                                  [this] { logic_.OnClearBuffer(); }),
                    1, 3);
    auto* note = new QLabel("If you are writing calls to a network location, a temporary local buffer can "
                            "protect against network problems.");
    note->setWordWrap(true);
    grid->addWidget(note, 2, 0, 1, 4);
    return box;
}

QWidget* OptionsDialog::DeleteBox()
{
    auto* box = new QGroupBox("Auto Delete Un-Important Calls");
    auto* grid = new QGridLayout(box);
    grid->addWidget(Radio(O::kDeleteNever, "Never"), 0, 0);
    grid->addWidget(Radio(O::kDeleteBySize, "After using"), 1, 0);
    // Size and age are the only typed edits, so their values can come from the keyboard as well as
    // the arrows.
    grid->addWidget(SpinEdit(O::kSize, O::kSizeSpin, true), 1, 1);
    grid->addWidget(Label(O::kSizeLabel, "Megabytes of disk space"), 1, 2);
    grid->addWidget(Radio(O::kDeleteByAge, "When the calls are"), 2, 0);
    grid->addWidget(SpinEdit(O::kAge, O::kAgeSpin, true), 2, 1);
    grid->addWidget(Label(O::kAgeLabel, "days old"), 2, 2);
    auto* star = new QLabel;
    star->setPixmap(zyr::ui::DrawIcon(zyr::ui::Glyph::Important).pixmap(24, 24));
    star->setObjectName("importantNoteIcon");
    grid->addWidget(star, 3, 0, Qt::AlignRight | Qt::AlignTop);
    auto* note = new QLabel("Calls marked as important are never deleted automatically.");
    note->setWordWrap(true);
    grid->addWidget(note, 3, 1, 1, 2);
    return box;
}

// Opens one folder picker at a time. A second click while it is up does nothing, because
// pickerOpen_ is cleared only when the picker finishes.
void OptionsDialog::PickFolder(int button)
{
    if (pickerOpen_)
        return;
    pickerOpen_ = true;
    // Above the options dialog and blocking only it: the tray and other windows go on.
    auto* picker = new QFileDialog(this, "Select a folder");
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    // The picker deletes itself on close, so no pointer to it is kept.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    connect(picker, &QFileDialog::fileSelected, this, [this, button](const QString& folder) {
        // fileSelected comes only on acceptance; an empty folder is still not passed on.
        if (!folder.isEmpty())
            Act([&] { logic_.OnFolderPicked(button, folder.toStdString()); });
    });
    // finished fires on both acceptance and cancel, so either one lets the button open a picker
    // again.
    connect(picker, &QDialog::finished, this, [this] { pickerOpen_ = false; });
    picker->open();
}

// Does not call QDialog::accept itself. When OnOK refuses, a warning with the logic's Error opens
// without blocking, deletes itself on close, and the options stay open for correction.
void OptionsDialog::accept()
{
    Act([this] {
        if (!logic_.OnOK()) {
            auto* box = new QMessageBox(QMessageBox::Warning, "Options",
                                        QString::fromStdString(logic_.Error()), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    });
}
