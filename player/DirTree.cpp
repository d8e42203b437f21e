/*
 * Builds the folder tree and fills it lazily. Initialise makes one top node per place, gives each
 * a placeholder child, and expands the first. Expand swaps a node's placeholder for its sorted
 * subfolders, and each of those gets a placeholder of its own. PathOf rebuilds a path by walking
 * parent pointers up to a top node, whose pathPart is already a whole path. FileSystemPath accepts
 * that path only while it is a folder on disk.
 */
#include "player/DirTree.h"

#include <algorithm>
#include <filesystem>

#include "platform/Folders.h"

namespace fs = std::filesystem;

void DirTree::AddPlaceholder(Node& node)
{
    auto child = std::make_unique<Node>();
    child->placeholder = true;
    child->parent = &node;
    node.children.push_back(std::move(child));
}

void DirTree::Initialise()
{
    // Documents is added only when it is a folder and differs from Home, so Home is never listed
    // twice; the file system's root always comes last.
    std::vector<std::pair<std::string, std::string>> places = {{"Home", platform::HomeFolder().string()}};
    const fs::path documents = platform::DocumentsFolder();
    std::error_code ec;
    if (fs::is_directory(documents, ec) && documents != platform::HomeFolder())
        places.emplace_back("Documents", documents.string());
    places.emplace_back("File System", "/");
    Initialise(places);
}

void DirTree::Initialise(const std::vector<std::pair<std::string, std::string>>& places)
{
    // Clearing top_ destroys every earlier node, so Node pointers taken from the previous tree no
    // longer point to live nodes.
    top_.clear();
    for (const auto& [name, path] : places) {
        auto node = std::make_unique<Node>();
        node->displayName = name;
        node->pathPart = path;
        AddPlaceholder(*node);
        top_.push_back(std::move(node));
    }
    if (!top_.empty())
        Expand(*top_.front());
}

bool DirTree::Expand(Node& node)
{
    // Only a node with exactly one placeholder child is read. A folder whose expansion found no
    // subfolders has no children and is never read again.
    if (!node.HasPlaceholder())
        return false;
    std::vector<std::string> names;
    std::error_code ec;
    // If the folder cannot be opened, or the walk fails, ec ends the loop. The names gathered so
    // far still replace the placeholder, so an unreadable folder becomes a leaf.
    for (fs::directory_iterator it(PathOf(node), fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // Skips hidden names and any name containing ".zip" anywhere, such as "a.zip.d".
        if (name.empty() || name[0] == '.' || name.find(".zip") != std::string::npos)
            continue;
        // directory_entry::is_directory follows links, so a link to a folder is listed. A status
        // error counts as not a folder.
        if (it->is_directory(typeError))
            names.push_back(name);
    }
    // Plain byte order, so "Zeta" sorts before "alpha".
    std::sort(names.begin(), names.end());
    node.children.clear();
    for (const std::string& name : names) {
        auto child = std::make_unique<Node>();
        child->displayName = name;
        child->pathPart = name;
        child->parent = &node;
        AddPlaceholder(*child);
        node.children.push_back(std::move(child));
    }
    return true;
}

std::string DirTree::PathOf(const Node& node)
{
    if (!node.parent)
        return node.pathPart;
    const std::string parent = PathOf(*node.parent);
    // Avoids a doubled slash: top "/" with child "usr" gives "/usr", and top "/home/me" with child
    // "x" gives "/home/me/x".
    return parent.ends_with('/') ? parent + node.pathPart : parent + "/" + node.pathPart;
}

std::string DirTree::FileSystemPath(const Node& node)
{
    // A placeholder's pathPart is empty, so PathOf would give its parent's path plus "/".
    // Returning empty keeps placeholders from being chosen.
    if (node.placeholder)
        return {};
    const std::string path = PathOf(node);
    std::error_code ec;
    return fs::is_directory(path, ec) ? path : std::string();
}
