/*
 * Builds two Qt windows over logic objects: the about box over CAboutDlg and the first-run choice
 * over CChooseDefaultDlg. Labels and buttons whose content comes from the logic are registered
 * with Bind under the logic's ids, and each user action is passed to a logic handler through Act.
 * The about box shows the product name, its version and interface type, and CAboutDlg::Links()
 * spread over three group boxes. The first-run dialog shows three bound texts and two radio
 * choices. Link and Heavy are local helpers that both dialogs use.
 */
#include "recorder/ui/AboutDialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "recorder/RecorderStrings.h"
#include "ui/Icons.h"
#include "ui/PlainText.h"

namespace {

// Makes a label that shows one link as an HTML anchor in a fixed link colour. The target and the
// text are escaped separately before they go into the markup.
QLabel* Link(const AboutLink& link)
{
    // The text is ours, the target too; both escaped all the same.
    auto* label =
        new QLabel(QString("<a href=\"%1\" style=\"color:#0000EE\">%2</a>")
                       .arg(zyr::ui::EscapeForMarkup(link.target), zyr::ui::EscapeForMarkup(link.text)));
    // Forces rich text so the anchor is drawn as a link rather than left to Qt's guess about the
    // format.
    label->setTextFormat(Qt::RichText);
    // Without this, Qt only emits linkActivated on a click and no browser opens.
    label->setOpenExternalLinks(true);
    return label;
}

// Title font shared by both dialogs: a fixed 13-pixel size with extra-bold weight, used for the
// product name, the thank-you text and the two choices.
QFont Heavy()
{
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::ExtraBold);
    return font;
}

} // namespace

AboutDialog::AboutDialog(CAboutDlg& logic, QWidget* parent)
    : LogicDialog(logic, QString::fromStdString("About " + RecorderText(text::kProductName)), parent),
      logic_(logic)
{
    WhiteBackground();
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QString::fromStdString(RecorderText(text::kProductName)));
    title->setFont(Heavy());
    layout->addWidget(title);
    auto* app = new QGroupBox("Application Information");
    auto* grid = new QGridLayout(app);
    // Left empty here; its text arrives through the binding to kVersion.
    auto* version = new QLabel;
    grid->addWidget(version, 0, 0, 1, 2);
    Bind(CAboutDlg::kVersion, version);
    grid->addWidget(new QLabel("Interface type:"), 1, 0);
    auto* interface = new QLabel;
    grid->addWidget(interface, 1, 1);
    Bind(CAboutDlg::kInterface, interface);
    layout->addWidget(app);
    const char* groups[] = {"Vendor Information", "Support Information", "Service Information"};
    const auto& links = CAboutDlg::Links();
    // Links are split by index into three near-equal runs, one per box: group g takes [g*n/3,
    // (g+1)*n/3). With n = 7 that gives 0–1, 2–3 and 4–6, so later boxes take the remainder and
    // every link appears exactly once; with n = 0 all three boxes are empty.
    for (int g = 0; g < 3; ++g) {
        auto* box = new QGroupBox(groups[g]);
        auto* column = new QVBoxLayout(box);
        // The maker's name appears only in the vendor box, above its links.
        if (g == 0)
            column->addWidget(new QLabel(QString::fromStdString(RecorderText(text::kMakerName))));
        for (size_t i = g * links.size() / 3; i < (g + 1) * links.size() / 3; ++i)
            column->addWidget(Link(links[i]));
        layout->addWidget(box);
    }
    auto* close = new QPushButton("Close");
    // Close asks the logic through OnClose; the dialog does not close itself here.
    connect(close, &QPushButton::clicked, this, [this] { Act([this] { logic_.OnClose(); }); });
    layout->addWidget(close, 0, Qt::AlignRight);
}

ChooseDefaultDialog::ChooseDefaultDialog(CChooseDefaultDlg& logic, QWidget* parent)
    : LogicDialog(logic, QString::fromStdString(logic.Caption()), parent), logic_(logic)
{
    // Shown before the tray program is up, maybe before the application has an icon.
    setWindowIcon(zyr::ui::DrawIcon(zyr::ui::Glyph::Tray));
    WhiteBackground();
    auto* layout = new QVBoxLayout(this);
    using C = CChooseDefaultDlg;
    // The three texts come from the logic; only the thank-you line uses the heavy font.
    for (int id : {C::kThankYou, C::kTellUs, C::kChangeLater}) {
        auto* label = new QLabel;
        label->setWordWrap(true);
        if (id == C::kThankYou)
            label->setFont(Heavy());
        layout->addWidget(label);
        Bind(id, label);
    }
    struct Choice
    {
        int id;
        const char* explanation;
    };
    for (const Choice& c :
         {Choice{C::kRecordAll,
                 "Automatically record every call I make, and save it forever.\nThis will use a large "
                 "amount of disk space. I will manually delete surplus files."},
          Choice{
              C::kPromptAfter,
              "Prompt me at the end of every call to decide whether I wish to keep or delete that call."}}) {
        auto* radio = new QRadioButton;
        radio->setFont(Heavy());
        // Both radios share one parent, so Qt would make them exclusive by itself; switching that
        // off leaves which one is checked to the logic through Bind.
        radio->setAutoExclusive(false);
        // Copied out so the click handler keeps the id by value; c refers into the loop's
        // initializer list, which is gone once the loop ends.
        const int id = c.id;
        connect(radio, &QRadioButton::clicked, this, [this, id] {
            Act([&] { id == C::kRecordAll ? logic_.OnRecordAll() : logic_.OnPromptAfterCall(); });
        });
        layout->addWidget(radio);
        Bind(c.id, radio);
        auto* explanation = new QLabel(c.explanation);
        explanation->setWordWrap(true);
        explanation->setContentsMargins(24, 0, 0, 8);
        layout->addWidget(explanation);
    }
    auto* ok = new QPushButton("OK");
    // As the default button, OK is pressed when the user hits Enter.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { Act([this] { logic_.OnOK(); }); });
    layout->addWidget(ok, 0, Qt::AlignRight);
}

// Escape and the title-bar close both arrive here; the logic's OnCancel is asked in place of
// QDialog's own reject.
void ChooseDefaultDialog::reject()
{
    Act([this] { logic_.OnCancel(); });
}
