/*
 * Builds a yes/no box over a CMessageBoxDlg held in the CountdownLogic base. That base is listed
 * first, so box_ is constructed before LogicDialog receives it. The message and both button texts
 * arrive through Bind; clicks go to OnYes and OnNo.
 */
#include "recorder/ui/CountdownBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Icons.h"

CountdownBox::CountdownBox(const std::string& message, QWidget* parent)
    : LogicDialog(box_, "ZyrRecorder", parent)
{
    // The message goes to the logic; the label shows it through the binding to kMessage.
    box_.SetMessage(message);
    WhiteBackground();
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(zyr::ui::DrawIcon(zyr::ui::Glyph::Erase).pixmap(32, 32));
    top->addWidget(picture);
    auto* text = new QLabel;
    top->addWidget(text, 1);
    layout->addLayout(top);
    Bind(CMessageBoxDlg::kMessage, text);
    auto* row = new QHBoxLayout;
    auto* yes = new QPushButton;
    auto* no = new QPushButton;
    connect(yes, &QPushButton::clicked, this, [this] { Act([this] { box_.OnYes(); }); });
    connect(no, &QPushButton::clicked, this, [this] { Act([this] { box_.OnNo(); }); });
    row->addStretch();
    row->addWidget(yes);
    row->addWidget(no);
    layout->addLayout(row);
    // The buttons start blank; their captions come from the logic through the IDOK and IDCANCEL
    // bindings.
    Bind(CMessageBoxDlg::IDOK, yes);
    Bind(CMessageBoxDlg::IDCANCEL, no);
}
