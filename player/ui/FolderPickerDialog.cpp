/*
 * Mirrors the folder tree held by the FolderPicker logic in a QTreeWidget. Each item carries a raw
 * pointer to its DirTree node, and a folder's children are read only when its item is first
 * expanded, through OnExpanded. Selection changes go to the logic, which decides whether OK is
 * enabled. OK itself passes through the logic's OnOK before the dialog closes. The logic must have
 * built its tree before any item is made.
 */
#include "player/ui/FolderPickerDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

FolderPickerDialog::FolderPickerDialog(QWidget* parent,
                                       const std::vector<std::pair<std::string, std::string>>& places)
    : WhiteDialog(FolderPicker::kCaption, parent), tree_(new QTreeWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(this));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    layout->addWidget(tree_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setSizeGripEnabled(false);
    resize(360, 420);

    // OnInitDialog fills the tree that the loop below copies, so it must run first; the wait
    // cursor covers that reading.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (places.empty())
        logic_.OnInitDialog();
    else
        logic_.OnInitDialog(places);
    QApplication::restoreOverrideCursor();
    for (auto& node : logic_.Tree().Top()) {
        auto* item = new QTreeWidgetItem(tree_, QStringList(QString::fromStdString(node->displayName)));
        // NodeOf reads this pointer back, so an item is usable only while the logic's tree still
        // holds its node.
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(node.get())));
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        AddChildren(item, *node);
    }
    // The first top item opens before the expand handler is connected; its children already exist
    // from AddChildren above.
    if (tree_->topLevelItemCount() > 0)
        tree_->topLevelItem(0)->setExpanded(true);
    connect(tree_, &QTreeWidget::itemExpanded, this, &FolderPickerDialog::OnExpanded);
    // current can be null, and NodeOf then hands a null node to the logic.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        logic_.OnSelectionChanged(NodeOf(current));
        ok_->setEnabled(logic_.OkEnabled());
    });
    ok_->setEnabled(false);
}

DirTree::Node* FolderPickerDialog::NodeOf(QTreeWidgetItem* item)
{
    return item ? static_cast<DirTree::Node*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

void FolderPickerDialog::AddChildren(QTreeWidgetItem* item, DirTree::Node& node)
{
    // Removing and deleting the old children first makes a second call replace the placeholder
    // item instead of adding beside it.
    qDeleteAll(item->takeChildren());
    for (auto& child : node.children) {
        auto* childItem = new QTreeWidgetItem(item, QStringList(QString::fromStdString(child->displayName)));
        childItem->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(child.get())));
        // A placeholder node is listed with neither an icon nor a child item of its own.
        if (!child->placeholder) {
            childItem->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
            // An unread folder shows an expand button through its placeholder.
            if (child->HasPlaceholder())
                new QTreeWidgetItem(childItem);
        }
    }
}

void FolderPickerDialog::OnExpanded(QTreeWidgetItem* item)
{
    DirTree::Node* node = NodeOf(item);
    // A node already read has no placeholder, so expanding it again keeps its items as they are.
    if (!node || !node->HasPlaceholder())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    logic_.Tree().Expand(*node);
    QApplication::restoreOverrideCursor();
    // Expand must finish first, since AddChildren rebuilds the items from the node's new children.
    AddChildren(item, *node);
}

QTreeWidgetItem* FolderPickerDialog::FindItem(const QStringList& names)
{
    QTreeWidgetItem* at = nullptr;
    for (const QString& name : names) {
        QTreeWidgetItem* next = nullptr;
        const int count = at ? at->childCount() : tree_->topLevelItemCount();
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* candidate = at ? at->child(i) : tree_->topLevelItem(i);
            // A name must match the display text exactly; among equal names the first item wins.
            if (candidate->text(0) == name)
                next = candidate;
        }
        if (!next)
            return nullptr;
        // Expanding fires OnExpanded, which reads the folder so that the next name can be found
        // among its children. For ("Home", "calls"), Home is found at the top and opened, then
        // calls is searched below it. An empty list returns null.
        next->setExpanded(true);
        at = next;
    }
    return at;
}

void FolderPickerDialog::accept()
{
    // When OnOK refuses, the dialog stays open.
    if (logic_.OnOK())
        QDialog::accept();
}

std::optional<std::string> FolderPickerDialog::Pick(QWidget* parent)
{
    FolderPickerDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Logic().GetSelectedPath();
}
