/*
 * Builds the room recorder window over a CRoomRecorderDlg logic object. It shows a meter, record
 * and importance buttons, a gain box and a comment box. The meter paints through the logic's
 * Meter, reading the room level from the RecorderControl. The gain slider reports to the logic
 * only when a drag ends. AfterSync puts the logic's level back on the slider with the slider's
 * signals blocked.
 */
#include "recorder/ui/RoomRecorderDialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "recorder/RecorderControl.h"
#include "recorder/RecorderStrings.h"
#include "recorder/ui/ScopeWidget.h"
#include "ui/Icons.h"

using zyr::ui::Glyph;
using R = CRoomRecorderDlg;

namespace {

// Caps the comment at 1000 characters through CappedTextEdit.
constexpr int kCommentMax = 1000;

// Word wrap lets the long explanations fold within their grid column instead of widening the
// window.
QLabel* Explanation(const char* text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

RoomRecorderDialog::RoomRecorderDialog(CRoomRecorderDlg& logic, RecorderControl& control, QWidget* parent)
    : LogicDialog(logic, "Room Recorder", parent), logic_(logic)
{
    QVBoxLayout* layout = FramedLayout([this] { logic_.OnClose(); });
    layout->insertWidget(0, BuildRecorderBox(control));
    layout->insertWidget(1, BuildCommentBox());
}

QWidget* RoomRecorderDialog::BuildRecorderBox(RecorderControl& control)
{
    auto* box = new QGroupBox("Room Recorder");
    auto* grid = new QGridLayout(box);
    grid->addWidget(Explanation("Record interviews, dictation or memos through this computer's microphone. "
                                "Place the microphone close to the speakers and away from noise."),
                    0, 0, 1, 4);
    // Both this window's logic and the control are captured, so both must outlive the widget. The
    // read callback passes the meter's byte buffer and its size to ReadRoomLevel.
    meter_ = new ScopeWidget([this, &control](int w, int h) {
        return logic_.Meter().Paint(
            w, h, control, [&control](uint8_t* bytes, int n) { return control.ReadRoomLevel(bytes, n); });
    });
    // Taller than the widget's own 240 by 70 minimum.
    meter_->setMinimumSize(240, 90);
    grid->addWidget(meter_, 1, 0, 1, 3);
    // The level box spans rows 1 and 2 of column 3, beside both the meter and the button row.
    grid->addWidget(BuildLevelBox(), 1, 3, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(
        IconButtonFor(R::kRecord, Glyph::Record, RecorderText(2007), [this] { logic_.OnRecord(); }));
    buttons->addWidget(
        IconButtonFor(R::kPause, Glyph::Pause, RecorderText(2008), [this] { logic_.OnPause(); }));
    buttons->addWidget(IconButtonFor(R::kStop, Glyph::Stop, RecorderText(2009), [this] { logic_.OnStop(); }));
    buttons->addWidget(IconButtonFor(R::kImportant, Glyph::Important, RecorderText(2000),
                                     [this] { logic_.OnImportant(true); }));
    buttons->addWidget(IconButtonFor(R::kNotImportant, Glyph::NotImportant, RecorderText(2001),
                                     [this] { logic_.OnImportant(false); }));
    // The stretch keeps the buttons packed at the left of their row.
    buttons->addStretch();
    grid->addLayout(buttons, 2, 0, 1, 3);
    return box;
}

QWidget* RoomRecorderDialog::BuildLevelBox()
{
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel("Max"), 0, 0, Qt::AlignHCenter);
    level_ = new QSlider(Qt::Vertical);
    // Position 1 is the top ("Max", level 32): the slider runs downward.
    level_->setRange(R::kMinLevel, R::kMaxLevel);
    level_->setInvertedAppearance(true);
    level_->setTickPosition(QSlider::TicksBothSides);
    level_->setMinimumHeight(120);
    // sliderReleased fires once at the end of a drag, so the logic gets only the final position.
    connect(level_, &QSlider::sliderReleased, this,
            [this] { Act([this] { logic_.OnLevelReleased(level_->value()); }); });
    grid->addWidget(level_, 1, 0, Qt::AlignHCenter);
    Bind(R::kLevel, level_, false);
    grid->addWidget(new QLabel("Min"), 2, 0, Qt::AlignHCenter);
    // Both radio buttons share one parent widget, so Qt makes them exclusive: checking one
    // unchecks the other.
    auto* automatic = new QRadioButton("Auto Gain");
    connect(automatic, &QRadioButton::clicked, this, [this] { Act([this] { logic_.OnAutoGain(); }); });
    Bind(R::kAutoGain, automatic, false);
    grid->addWidget(automatic, 0, 1);
    grid->addWidget(Explanation("Automatically adjusts volume based on level of conversation"), 1, 1);
    auto* manual = new QRadioButton("Manual Gain");
    connect(manual, &QRadioButton::clicked, this, [this] { Act([this] { logic_.OnManualGain(); }); });
    Bind(R::kManualGain, manual, false);
    grid->addWidget(manual, 2, 1);
    grid->addWidget(Explanation("Allows you to manually set the level of recording"), 3, 1);
    return box;
}

QWidget* RoomRecorderDialog::BuildCommentBox()
{
    auto* box = new QGroupBox("Comments");
    auto* layout = new QVBoxLayout(box);
    auto* comment =
        CappedTextEdit(kCommentMax, [this](const std::string& text) { logic_.OnCommentChanged(text); });
    layout->addWidget(comment);
    Bind(R::kComment, comment);
    return box;
}

void RoomRecorderDialog::Open()
{
    Act([this] { logic_.OnInitDialog(); });
}

void RoomRecorderDialog::AfterSync()
{
    // With the signals blocked, this programmatic setValue does not look like a user's move.
    QSignalBlocker quiet(level_);
    level_->setValue(logic_.LevelPosition());
}

void RoomRecorderDialog::OnTimer(int id)
{
    // The meter's timer repaints the meter; other timer ids go to the logic.
    if (id == R::kMeterTimer)
        meter_->update();
    else
        logic_.OnTimer(id);
}

// The close box goes to the logic's OnClose rather than rejecting the dialog directly.
void RoomRecorderDialog::reject()
{
    // The close box; Escape never reaches here.
    Act([this] { logic_.OnClose(); });
}
