/*
 * Builds the query dialog's controls, ties each to its QueryDlg control id through LogicBinding,
 * and hands every user action to QueryDlg. Actions that depend on what the user entered go through
 * ActOnValues, which first copies the widgets' values into the binding with Take and then runs the
 * logic step with Act. The folder picker and the warning box are callbacks that can be injected,
 * with real dialogs as defaults, and the start time can be fixed. OK closes the dialog only when
 * QueryDlg::OnOK accepts.
 */
#include "player/ui/QueryDialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <ctime>

#include "player/ui/FolderPickerDialog.h"

namespace {

// Puts inner in a titled box with stretch 1, so it takes the row's spare width while an optional
// second widget, such as the ".zyr" suffix label, keeps its natural size.
QGroupBox* Group(const char* title, QWidget* inner, QWidget* parent, QWidget* second = nullptr)
{
    auto* box = new QGroupBox(title, parent);
    auto* row = new QHBoxLayout(box);
    row->addWidget(inner, 1);
    if (second)
        row->addWidget(second);
    return box;
}

// Date editor that shows dates in the current locale's short format and opens a calendar on
// request.
QDateTimeEdit* DatePicker(QWidget* parent)
{
    auto* picker = new QDateTimeEdit(parent);
    picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    picker->setCalendarPopup(true);
    picker->setAlignment(Qt::AlignRight);
    return picker;
}

} // namespace

QueryDialog::QueryDialog(QueryDlg& logic, QWidget* parent, FolderChooser pickFolder, Warning warn,
                         int64_t now)
    : WhiteDialog(QueryDlg::kCaption, parent), logic_(logic), binding_(logic),
      pickFolder_(std::move(pickFolder)), warn_(std::move(warn))
{
    // Without an injected picker the folder dialog opens with no owner; the warning default below
    // shows a message box with the query dialog's caption.
    if (!pickFolder_)
        pickFolder_ = [] { return FolderPickerDialog::Pick(nullptr); };
    if (!warn_)
        warn_ = [](QWidget* owner, const QString& text) {
            QMessageBox::warning(owner, QueryDlg::kCaption, text);
        };
    auto* layout = new QVBoxLayout(this);

    auto* locations = new QGroupBox("Search Locations", this);
    auto* grid = new QGridLayout(locations);
    location_ = new QLineEdit(locations);
    // The user cannot type a location; Browse is the way to set it.
    location_->setReadOnly(true);
    auto* browse = new QPushButton("&Browse...", locations);
    connect(browse, &QPushButton::clicked, this, &QueryDialog::Browse);
    subfolders_ = new QCheckBox("Include subfolders", locations);
    makeHome_ = new QCheckBox("Make Home", locations);
    grid->addWidget(location_, 0, 0, 1, 2);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(subfolders_, 1, 0);
    grid->addWidget(makeHome_, 1, 1);
    layout->addWidget(locations);

    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    layout->addWidget(Group("Password", password_, this));
    fileName_ = new QLineEdit(this);
    layout->addWidget(Group("File Name", fileName_, this, new QLabel(".zyr", this)));
    callerId_ = new QLineEdit(this);
    layout->addWidget(Group("Caller ID", callerId_, this));
    extension_ = new QLineEdit(this);
    layout->addWidget(Group("Extension", extension_, this));

    auto* dates = new QGroupBox("Time and Date", this);
    auto* dateGrid = new QGridLayout(dates);
    dateLimit_ = new QComboBox(dates);
    for (const auto& choice : QueryDlg::DateChoices())
        dateLimit_->addItem(choice.text, choice.code);
    // The filter lets the dialog see the combo box gaining focus; see eventFilter.
    dateLimit_->installEventFilter(this);
    afterLabel_ = new QLabel("After:", dates);
    beforeLabel_ = new QLabel("Before:", dates);
    after_ = DatePicker(dates);
    before_ = DatePicker(dates);
    dateGrid->addWidget(dateLimit_, 0, 0, 1, 2);
    dateGrid->addWidget(afterLabel_, 1, 0);
    dateGrid->addWidget(after_, 1, 1);
    dateGrid->addWidget(beforeLabel_, 2, 0);
    dateGrid->addWidget(before_, 2, 1);
    layout->addWidget(dates);
    // activated fires only when the user picks an item, not on a change made in code.
    connect(dateLimit_, &QComboBox::activated, this,
            [this](int index) { ActOnValues([&] { logic_.OnDateLimitChanged(index); }); });

    auto* other = new QGroupBox("Other", this);
    auto* otherRow = new QHBoxLayout(other);
    // The three tri-state boxes are created in one loop through pointers to their members; the
    // caption is picked by which member is being filled.
    for (QCheckBox** box : {&important_, &encrypted_, &comment_}) {
        const char* text = box == &important_ ? "Important" : (box == &encrypted_ ? "Encrypted" : "Comment");
        *box = new QCheckBox(text, other);
        (*box)->setTristate(true);
        otherRow->addWidget(*box);
    }
    layout->addWidget(other);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    BindControls();
    // Act runs here without Take, so the blank new widgets are not read into the table before
    // OnInitDialog. A negative now means the current time.
    binding_.Act([&] { logic_.OnInitDialog(now < 0 ? static_cast<int64_t>(std::time(nullptr)) : now); });
}

void QueryDialog::BindControls()
{
    using Q = QueryDlg;
    const std::pair<int, QWidget*> controls[] = {
        {Q::kLocation, location_},   {Q::kSubfolders, subfolders_}, {Q::kMakeHome, makeHome_},
        {Q::kPassword, password_},   {Q::kFileName, fileName_},     {Q::kCallerId, callerId_},
        {Q::kExtension, extension_}, {Q::kDateLimit, dateLimit_},   {Q::kAfter, after_},
        {Q::kBefore, before_},       {Q::kImportant, important_},   {Q::kEncrypted, encrypted_},
        {Q::kComment, comment_},
    };
    for (const auto& [id, widget] : controls)
        binding_.Bind(id, widget, !qobject_cast<QCheckBox*>(widget)); // check boxes keep their captions
    binding_.Bind(Q::kAfterLabel, afterLabel_, false);
    binding_.Bind(Q::kBeforeLabel, beforeLabel_, false);
}

void QueryDialog::ActOnValues(const std::function<void()>& action)
{
    binding_.Take();
    binding_.Act(action);
}

QCheckBox& QueryDialog::TriState(QueryDlg::Control id)
{
    // Any id other than kImportant or kEncrypted yields the Comment box.
    return id == QueryDlg::kImportant ? *important_ : (id == QueryDlg::kEncrypted ? *encrypted_ : *comment_);
}

bool QueryDialog::DateControlsShown() const
{
    // isHidden reflects an explicit hide even before the dialog itself is shown, when isVisible
    // would still be false.
    return !after_->isHidden();
}

void QueryDialog::Browse()
{
    ActOnValues([this] { logic_.OnBrowse(pickFolder_); });
}

bool QueryDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == dateLimit_ && event->type() == QEvent::FocusIn)
        ActOnValues([this] { logic_.OnDateLimitFocus(); });
    // The event is passed on, not consumed, so the combo box still takes focus as usual.
    return WhiteDialog::eventFilter(watched, event);
}

void QueryDialog::accept()
{
    // The values go into the table before OnOK checks them.
    binding_.Take();
    switch (logic_.OnOK()) {
    case QueryDlg::OkResult::kAccepted:
        WhiteDialog::accept();
        return;
    case QueryDlg::OkResult::kDatesOutOfOrder:
        warn_(this, QueryDlg::kDatesOutOfOrder);
        // The dialog stays open with focus on the After date so the user can correct the order.
        after_->setFocus();
        return;
    case QueryDlg::OkResult::kNoLocation:
        warn_(this, QueryDlg::kNoLocation);
        return;
    }
}
