#pragma once
// The folder picker on screen: a tree of folders, read as they are expanded; OK only while
// an existing folder is selected.
#include <QTreeWidget>
#include <optional>
#include <string>

#include "player/FolderPicker.h"
#include "player/ui/WhiteDialog.h"

class QPushButton;

class FolderPickerDialog : public WhiteDialog
{
public:
    // places empty: the user's own (Home, Documents, the file system).
    explicit FolderPickerDialog(QWidget* parent = nullptr,
                                const std::vector<std::pair<std::string, std::string>>& places = {});

    FolderPicker& Logic() { return logic_; }
    QTreeWidget& Tree() { return *tree_; }
    QPushButton& OkButton() { return *ok_; }
    // The item of a node path below the top ("Place/calls/2024"), expanding on the way.
    QTreeWidgetItem* FindItem(const QStringList& names);

    void accept() override;

    // Runs the picker; the chosen folder, or nothing on Cancel.
    static std::optional<std::string> Pick(QWidget* parent);

private:
    void AddChildren(QTreeWidgetItem* item, DirTree::Node& node);
    void OnExpanded(QTreeWidgetItem* item);
    static DirTree::Node* NodeOf(QTreeWidgetItem* item);

    FolderPicker logic_;
    QTreeWidget* tree_;
    QPushButton* ok_;
};
