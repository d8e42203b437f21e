#include "setup/ui/WizardPages.h"

#include <algorithm>
#include <vector>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "setup/ui/AddressEdit.h"
#include "ui/WhiteBackground.h"

namespace zyrsetup::ui {

namespace {

QTreeWidget* MakeList(const QStringList& headings, QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection); // several rows, as the design's list allows
    list->setHeaderLabels(headings);
    return list;
}

// Column widths as parts of the list's width, rounded down, widened where a column's texts
// or heading (an address with its port, a MAC address) need more, the room taken from the
// columns that have more than they need: every heading and text shows whole in the list as
// it opens. Only when the columns need more than the whole width does the list scroll
// sideways instead of cutting them.
void SizeColumns(QTreeWidget* list, std::initializer_list<int> parts, int whole)
{
    QHeaderView* header = list->header();
    const int width = list->viewport()->width();
    std::vector<int> need, size;
    int column = 0;
    for (int part : parts) {
        list->resizeColumnToContents(column);
        need.push_back(std::max(header->sectionSize(column), header->sectionSizeHint(column)));
        size.push_back(std::max(width * part / whole, need.back()));
        ++column;
    }
    int excess = 0, spare = 0;
    for (size_t i = 0; i < size.size(); ++i) {
        excess += size[i];
        spare += size[i] - need[i];
    }
    excess -= width;
    for (size_t i = 0; i < size.size() && excess > 0 && spare > 0; ++i) {
        const int room = size[i] - need[i];
        const int cut = std::min(room, (room * excess + spare - 1) / spare);
        size[i] -= cut;
    }
    for (size_t i = 0; i < size.size(); ++i)
        header->resizeSection(static_cast<int>(i), size[i]);
}

std::set<int> SelectedRows(QTreeWidget* list)
{
    std::set<int> rows;
    for (QTreeWidgetItem* item : list->selectedItems())
        rows.insert(list->indexOfTopLevelItem(item));
    return rows;
}

} // namespace

PageView::PageView(PropertyPage& logic, const QString& heading, QWidget* parent)
    : QWizardPage(parent), logic_(logic), binding_(logic,
                                                   [this] {
                                                       AfterSync();
                                                       emit completeChanged();
                                                   }),
      body_(new QVBoxLayout(this))
{
    QLabel* title = AddText(heading);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    title->setFont(bold);
    // The pages are painted white, as the design's pages are.
    zyr::ui::PaintWhite(*this);
}

QLabel* PageView::AddText(const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    body_->addWidget(label);
    return label;
}

void PageView::Refresh()
{
    logic_.UpdateControls();
    binding_.Sync();
}

bool PageView::isComplete() const
{
    return (logic_.GetButtons() & (PSWIZB_NEXT | PSWIZB_FINISH)) != 0;
}

NICPageView::NICPageView(NICPPage& logic, QWidget* parent)
    : PageView(logic, "Select the Ethernet adapter connected to your VoIP network from the list below.",
               parent),
      nic_(logic), list_(MakeList({"Adapter Name", "System ID"}, this))
{
    Body()->addWidget(list_);
    AddText("Press 'Next' when done.");
    SetFirst(list_);
    Bind(NICPPage::kAdapterList, list_);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &NICPageView::OnSelectionChanged);
}

void NICPageView::AfterSync()
{
    SizeColumns(list_, {3, 2}, 5);
}

void NICPageView::OnSelectionChanged()
{
    Act([this] { nic_.Select(SelectedRows(list_)); });
}

ServerPageView::ServerPageView(ServerPPage& logic, QWidget* parent)
    : PageView(logic, "Enter the IP address of your PBX or VoIP provider in the box below.", parent),
      server_(logic), address_(new AddressEdit(this))
{
    address_->setMaximumWidth(180);
    Body()->addWidget(address_);
    SetFirst(address_);
    Bind(ServerPPage::kAddress, address_);
    AddText("Leave the address blank if you are receiviong calls from a remote PBX or internet provider.");
    AddText("Press 'Next' when done.");
    connect(address_, &QLineEdit::textEdited, this,
            // What is typed stays as typed: the logic keeps the text and shows it again only
            // when the page is entered again, so no copy follows a keystroke. The field's
            // text, not the edit's: the field may have made the zero address what was put in.
            [this](const QString&) { server_.SetText(address_->text().toStdString()); });
}

void ServerPageView::AfterSync()
{
    // The address shown again while the field has the keyboard (the page entered with the
    // field focused already) is typed over whole, as on entering the field.
    if (address_->hasFocus())
        address_->selectAll();
}

TerminalPageView::TerminalPageView(TerminalPPage& logic, QWidget* parent)
    : PageView(logic, "Select your VoIP terminal from the list below.", parent), terminal_(logic),
      list_(MakeList({"Extension", "IP Address", "MAC Address", "VLAN", "Encoding"}, this)),
      record_(new QPushButton("Record Session", this))
{
    Body()->addWidget(list_);
    Body()->addWidget(record_, 0, Qt::AlignLeft);
    AddText("Press 'Next' when done.");
    SetFirst(list_);
    Bind(TerminalPPage::kTerminalList, list_);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &TerminalPageView::OnSelectionChanged);
    connect(record_, &QPushButton::clicked, this, [this] { Act([this] { terminal_.OnRecordSession(); }); });
    // The plug-in's thread only queues; the rows are filled here, on the window's thread.
    terminal_.SetWake([this] {
        QMetaObject::invokeMethod(
            this, [this] { terminal_.DrainEvents(); }, Qt::QueuedConnection);
    });
}

void TerminalPageView::AfterSync()
{
    SizeColumns(list_, {2, 2, 2, 1, 1}, 8);
}

void TerminalPageView::OnSelectionChanged()
{
    Act([this] { terminal_.Select(SelectedRows(list_)); });
}

} // namespace zyrsetup::ui
