#pragma once
// The folder tree of the folder picker, without its window: the user's places at the top
// (Home, Documents, the file system's root), each folder's subfolders read the first time
// it is expanded. Hidden folders and folders whose name contains ".zip" are not shown. A
// folder not yet read has one placeholder child, so that it shows an expand button; a
// folder without subfolders loses it when expanded.
#include <memory>
#include <string>
#include <vector>

class DirTree
{
public:
    struct Node
    {
        std::string displayName;
        std::string pathPart; // the node's name in its parent; a top node's whole path
        Node* parent = nullptr;
        bool placeholder = false; // stands for the subfolders not read yet
        std::vector<std::unique_ptr<Node>> children;

        bool HasPlaceholder() const { return children.size() == 1 && children[0]->placeholder; }
    };

    // Fills the top level and reads the first top node's subfolders.
    void Initialise();
    // Top nodes of one's own (tests); each gets its placeholder.
    void Initialise(const std::vector<std::pair<std::string, std::string>>& places);
    const std::vector<std::unique_ptr<Node>>& Top() const { return top_; }

    // Reads the subfolders of a node that still has its placeholder; true when it read.
    bool Expand(Node& node);
    // The node's whole path; the file-system path is the same when it names an existing
    // folder, else empty.
    static std::string PathOf(const Node& node);
    static std::string FileSystemPath(const Node& node);

private:
    static void AddPlaceholder(Node& node);
    std::vector<std::unique_ptr<Node>> top_;
};
