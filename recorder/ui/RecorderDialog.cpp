/*
 * Builds the recorder window over a CRecorderDlg logic object and hands each user action to that
 * logic. The constructor puts two boxes above what the framed layout already holds: one with the
 * level meter, the transport buttons and the call-time row, and one with the caller, importance,
 * predefined comments and notes. Widgets are tied to the logic's ids through Bind, and user edits
 * pass through Act. Open runs the logic's initialisation before it fills the comment list.
 */
#include "recorder/ui/RecorderDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "recorder/RecorderStrings.h"
#include "recorder/ui/ScopeWidget.h"
#include "ui/Icons.h"

using zyr::ui::Glyph;
using R = CRecorderDlg;

namespace {

// Caps the caller field at 100 characters through setMaxLength.
constexpr int kCallerMax = 100;
// Caps the notes at 1000 characters through CappedTextEdit.
constexpr int kNotesMax = 1000;

} // namespace

RecorderDialog::RecorderDialog(CRecorderDlg& logic, RecorderControl& control, QWidget* parent)
    : LogicDialog(logic, "Recorder", parent), logic_(logic)
{
    // Inserting at positions 0 and 1 puts both boxes above the framed layout's own contents, in
    // that order.
    QVBoxLayout* layout = FramedLayout([this] { logic_.OnClose(); });
    layout->insertWidget(0, BuildRecorderBox(control));
    layout->insertWidget(1, BuildNotesBox());
}

QWidget* RecorderDialog::BuildRecorderBox(RecorderControl& control)
{
    auto* box = new QGroupBox("Recorder");
    auto* grid = new QGridLayout(box);
    // The control is captured by reference, so it must outlive this window. Each repaint asks
    // CInputScope::Paint for a picture at the widget's current size.
    meter_ = new ScopeWidget([&control](int w, int h) { return CInputScope::Paint(w, h, control); });
    grid->addWidget(meter_, 0, 0, 1, 6);
    // Buttons that share a column share a grid cell: Record and Pause both sit in column 0 and
    // call the same OnRecordOrPause. Monitor on and off both sit in column 3.
    AddIconButtons(
        grid, 1,
        {
            {R::kRecord, Glyph::Record, RecorderText(2007), 0, [this] { logic_.OnRecordOrPause(); }},
            {R::kPause, Glyph::Pause, RecorderText(2008), 0, [this] { logic_.OnRecordOrPause(); }},
            {R::kStop, Glyph::Stop, RecorderText(2009), 1, [this] { logic_.OnStop(); }},
            {R::kSnapshot, Glyph::Snapshot, RecorderText(2010), 2, [this] { logic_.OnSnapshot(); }},
            {R::kMonitorOn, Glyph::Monitor, RecorderText(2011), 3, [this] { logic_.OnLiveMonitor(true); }},
            {R::kMonitorOff, Glyph::MonitorOff, RecorderText(2012), 3,
             [this] { logic_.OnLiveMonitor(false); }},
            {R::kSave, Glyph::Save, RecorderText(2002), 4, [this] { logic_.OnSave(); }},
            {R::kErase, Glyph::Erase, RecorderText(2003), 5, [this] { logic_.OnErase(); }},
        });
    // A row of its own, not the buttons' columns: the label keeps its whole width when the
    // call's start time fills in beside it.
    auto* times = new QHBoxLayout;
    times->addWidget(new QLabel("Date and Time of call:"));
    auto* start = new QLabel;
    times->addWidget(start, 1);
    Bind(R::kStartTime, start);
    auto* clock = new QLabel("00:00:00");
    times->addWidget(clock);
    Bind(R::kClock, clock);
    grid->addLayout(times, 2, 0, 1, 6);
    return box;
}

QWidget* RecorderDialog::BuildNotesBox()
{
    auto* box = new QGroupBox("Notes");
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel("Caller ID:"), 0, 0);
    auto* caller = new QLineEdit;
    caller->setMaxLength(kCallerMax);
    // textEdited fires only on user typing, not on setText, so the logic's own updates of the
    // field are not echoed back to it.
    connect(caller, &QLineEdit::textEdited, this,
            [this](const QString& text) { Act([&] { logic_.OnCallerChanged(text.toStdString()); }); });
    grid->addWidget(caller, 0, 1);
    Bind(R::kCaller, caller);
    grid->addWidget(IconButtonFor(R::kImportant, Glyph::Important, RecorderText(2000),
                                  [this] { logic_.OnImportant(true); }),
                    0, 2);
    // Sits in the same cell, (0, 2), as the Important button above.
    grid->addWidget(IconButtonFor(R::kNotImportant, Glyph::NotImportant, RecorderText(2001),
                                  [this] { logic_.OnImportant(false); }),
                    0, 2);
    auto* label = new QLabel("Predefined comments:");
    grid->addWidget(label, 1, 0);
    Bind(R::kCommentsLabel, label, false);
    comments_ = new QComboBox;
    // activated fires only on a user's pick, not on setCurrentIndex, so Open's reset below reaches
    // no logic handler.
    connect(comments_, &QComboBox::activated, this,
            [this](int index) { Act([&] { logic_.OnCommentSelected(index); }); });
    grid->addWidget(comments_, 1, 1, 1, 2);
    Bind(R::kComments, comments_, false);
    auto* notes = CappedTextEdit(kNotesMax, [this](const std::string& text) { logic_.OnNotesChanged(text); });
    grid->addWidget(notes, 2, 0, 1, 3);
    Bind(R::kNotes, notes);
    return box;
}

void RecorderDialog::Open()
{
    Act([this] { logic_.OnInitDialog(); });
    // Clearing first keeps a reopened window from listing each comment twice.
    comments_->clear();
    for (const std::string& comment : logic_.Comments())
        comments_->addItem(QString::fromStdString(comment));
    // An index of -1 leaves the box showing no comment until the user picks one.
    comments_->setCurrentIndex(-1);
}

void RecorderDialog::OnTimer(int id)
{
    // Only the meter's timer repaints the meter here; every other timer id goes to the logic.
    if (id == R::kMeterTimer)
        meter_->update();
    else
        logic_.OnTimer(id);
}

void RecorderDialog::reject()
{
    // The close box; Escape never reaches here.
    Act([this] { logic_.OnClose(); });
}
