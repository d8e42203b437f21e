#pragma once
// The folder picker's behaviour: a folder tree in which OK is enabled only while the
// selected node is an existing folder; OK returns that folder's path.
#include <string>

#include "player/DirTree.h"

class FolderPicker
{
public:
    enum Control { kLabel = 1033, kTree = 1034, kOk = 1 };
    static constexpr const char* kCaption = "Select Calls Folder";

    void OnInitDialog();
    // Tests give their own top nodes.
    void OnInitDialog(const std::vector<std::pair<std::string, std::string>>& places);
    DirTree& Tree() { return tree_; }
    void OnSelectionChanged(const DirTree::Node* node);
    bool OkEnabled() const { return okEnabled_; }
    // True when the dialog closes with OK.
    bool OnOK();
    // The chosen folder after OK; empty otherwise.
    std::string GetSelectedPath() const { return selectedPath_; }

private:
    DirTree tree_;
    const DirTree::Node* selected_ = nullptr;
    bool okEnabled_ = false;
    std::string selectedPath_;
};
