/*
 * Initialising resets the tree and disables OK. Each selection change checks again whether the
 * node is an existing folder. OnOK checks once more, because the folder may have gone since, and
 * stores the path only on success.
 */
#include "player/FolderPicker.h"

void FolderPicker::OnInitDialog()
{
    tree_.Initialise();
    okEnabled_ = false;
}

void FolderPicker::OnInitDialog(const std::vector<std::pair<std::string, std::string>>& places)
{
    tree_.Initialise(places);
    okEnabled_ = false;
}

void FolderPicker::OnSelectionChanged(const DirTree::Node* node)
{
    selected_ = node;
    okEnabled_ = node && !DirTree::FileSystemPath(*node).empty();
}

bool FolderPicker::OnOK()
{
    if (!selected_)
        return false;
    const std::string path = DirTree::FileSystemPath(*selected_);
    if (path.empty())
        return false;
    selectedPath_ = path;
    return true;
}
