/*
 * Builds the About tab as one column: a bold title from the product name, then four group boxes
 * filled from the link table of player::CAboutDlg, which is split into slices by fixed start
 * indices. Each link becomes a rich-text label. Activating it passes the target through
 * CAboutDlg::MayOpen before open_ runs. Each label is kept in links_ under its link id so that
 * LinkLabel can find it later.
 */
#include "player/ui/AboutPage.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "common/QVSysUtils.h"
#include "ui/PlainText.h"
#include "ui/WhiteBackground.h"

AboutPage::AboutPage(const std::string& product, const std::string& maker, QWidget* parent,
                     std::function<void(const QString&)> open)
    : QWidget(parent), logic_(QVSysUtils::GetModuleVersion()), open_(std::move(open)),
      version_(new QLabel(this))
{
    // With no opener from the caller, activation falls back to the desktop's URL handler.
    if (!open_)
        open_ = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
    zyr::ui::PaintWhite(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* title = new QLabel(this);
    zyr::ui::SetPlainText(*title, QString::fromStdString(product));
    QFont heavy = title->font();
    heavy.setBold(true);
    // The title is four points larger than the label's default font, e.g. 9 pt becomes 13 pt.
    heavy.setPointSize(heavy.pointSize() + 4);
    title->setFont(heavy);
    layout->addWidget(title);
    // version_ is created in the initializer list, so it exists before it is placed in the first
    // group box; its text comes from logic_, which is built from the module version.
    zyr::ui::SetPlainText(*version_, QString::fromStdString(logic_.VersionText()));

    const char* groups[] = {"Application Information", "Vendor Information", "Sales and Support",
                            "Web Sites"};
    const auto& links = player::CAboutDlg::Links();
    // Group g shows links firstOf[g] up to firstOf[g + 1] - 1. With 10 links, Application
    // Information gets 0–1, Vendor 2–4, Sales 5–7 and Web Sites 8–9, so the table needs at least
    // eight entries.
    const size_t firstOf[] = {0, 2, 5, 8, links.size()};
    for (int g = 0; g < 4; ++g) {
        auto* box = new QGroupBox(groups[g], this);
        auto* column = new QVBoxLayout(box);
        if (g == 0)
            column->addWidget(version_);
        if (g == 1) {
            auto* makerLabel = new QLabel(box);
            zyr::ui::SetPlainText(*makerLabel, QString::fromStdString(maker));
            column->addWidget(makerLabel);
        }
        for (size_t i = firstOf[g]; i < firstOf[g + 1]; ++i) {
            const player::CAboutDlg::Link& link = links[i];
            const QString address = QString::fromStdString(player::CAboutDlg::AddressOf(link));
            // Both the address and the visible text are escaped before they go into the anchor
            // markup, so a < or " in either cannot break the tag.
            auto* label = new QLabel(QString("<a href=\"%1\" style=\"color:#0000EE\">%2</a>")
                                         .arg(zyr::ui::EscapeForMarkup(address),
                                              zyr::ui::EscapeForMarkup(QString::fromStdString(link.text))),
                                     box);
            label->setTextFormat(Qt::RichText);
            label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            // The target is checked again at activation rather than trusted from the label, so
            // only addresses the logic allows reach open_.
            connect(label, &QLabel::linkActivated, this, [this](const QString& target) {
                if (player::CAboutDlg::MayOpen(target.toStdString()))
                    open_(target);
            });
            column->addWidget(label);
            // Ids are stored in table order, so LinkLabel returns the first label with a matching
            // id.
            links_.emplace_back(link.id, label);
        }
        layout->addWidget(box);
    }
    layout->addStretch(1);
}

QLabel* AboutPage::LinkLabel(int id) const
{
    // A linear search; an id not in the table gives nullptr.
    for (const auto& [linkId, label] : links_)
        if (linkId == id)
            return label;
    return nullptr;
}

void AboutPage::keyPressEvent(QKeyEvent* event)
{
    // These keys are accepted and stop here, so they never reach a parent as a default-button or
    // close key; every other key goes to QWidget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
