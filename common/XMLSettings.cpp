/*
 * Holds one XML settings document in a case-insensitive tree. Loading reads the whole file, parses
 * it into a fresh tree and records path_, named_ and loaded_; a missing or malformed file leaves
 * an empty tree that is not loaded. Saving serialises with Text and replaces the file through
 * WriteFileAtomically. That function writes a hidden temporary file in the same folder, syncs it,
 * then renames it over the target, so readers never see a half-written file. Separate helpers find
 * the settings section under the root element, build an empty profile, and read or write a node's
 * value as text.
 */
#include "common/XMLSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/UniqueFd.h"
#include "platform/XmlText.h"

namespace pt = boost::property_tree;

void WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode)
{
    WriteFileAtomically(
        path,
        [&content](int fd) {
            if (!platform::WriteFully(fd, content.data(), content.size()))
                throw std::runtime_error(std::string("Cannot write file: ") + std::strerror(errno));
        },
        mode);
}

void WriteFileAtomically(const std::string& path, const std::function<void(int fd)>& writer, unsigned mode)
{
    if (path.empty())
        throw std::runtime_error("No file name");
    std::string folder = QVSysUtils::GetParentFolder(path);
    // The temporary file sits in the target's folder, using "." when there is no folder, so the
    // rename stays within one file system. mkostemp replaces the XXXXXX.
    std::string tmpl = (folder.empty() ? std::string(".") : folder) + "/." +
                       QVSysUtils::GetFileTitle(path, false) + ".XXXXXX";
    platform::UniqueFd fd(mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd)
        throw std::runtime_error(std::string("Cannot create temporary file: ") + std::strerror(errno));
    // A file that exists keeps its mode: a private settings file must stay private. A new
    // one in the machine-wide tree is written by every member of its group.
    struct stat st = {};
    // stat follows links. An existing regular file keeps its permission bits; otherwise
    // SharedFileMode derives the mode from the path and the requested mode.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 0777;
    else
        mode = platform::SharedFileMode(path, mode);
    fchmod(fd.get(), mode);
    try {
        writer(fd.get());
    } catch (...) {
        // The descriptor is closed before the temporary file is removed, and the target is left
        // untouched.
        fd.reset();
        unlink(tmpl.c_str());
        throw;
    }
    bool ok = true;
    int err = 0;
    // The data reaches the disk before the name points to it. Only the first failure's errno is
    // kept.
    if (fsync(fd.get()) != 0) {
        ok = false;
        err = errno;
    }
    if (fd.close() != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(tmpl.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // The temporary file is removed and the target keeps its old content. EIO is used when errno
    // was 0.
    if (!ok) {
        unlink(tmpl.c_str());
        throw std::runtime_error(std::string("Cannot write file: ") + std::strerror(err ? err : EIO));
    }
}

XMLSettings::XMLSettings(const std::string& path)
{
    // An empty path leaves an unnamed, empty document.
    if (!path.empty())
        XMLSettings::Load(path);
}

void XMLSettings::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Any failure to open, such as a denied permission, is logged as "File not found".
    if (!in) {
        LoadMissing(path);
        return;
    }
    AppLog().Printf("XMLSettings - Loading file '%s'.\n", path.c_str());
    std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    LoadText(text, path);
}

void XMLSettings::LoadMissing(const std::string& path)
{
    named_ = true;
    path_ = path;
    loaded_ = false;
    tree_.clear();
    AppLog().Printf("XMLSettings - *** ERROR *** Error 'File not found' while loading file '%s'.\n",
                    path.c_str());
}

void XMLSettings::LoadText(std::string_view text, const std::string& path)
{
    named_ = true;
    path_ = path;
    // The old content is cleared first, so a failed parse leaves an empty tree, not the previous
    // file.
    loaded_ = false;
    tree_.clear();
    try {
        // Parsing into a separate tree and swapping means a half-parsed tree is never kept.
        Tree fresh;
        platform::ReadXmlText(text, fresh, pt::xml_parser::trim_whitespace);
        tree_.swap(fresh);
        loaded_ = true;
    } catch (const std::exception& e) {
        AppLog().Printf("XMLSettings - *** ERROR *** Error '%s' while loading file '%s'.\n", e.what(),
                        path.c_str());
    } catch (...) {
        AppLog().Printf("XMLSettings - *** ERROR *** While loading file '%s'.\n", path.c_str());
    }
}

void XMLSettings::Save(const std::string& path)
{
    // An empty argument saves to the path of the last load.
    SaveTo(path.empty() ? path_ : path);
}

std::string XMLSettings::Text() const
{
    std::ostringstream out;
    // Indents with two spaces and declares the utf-8 encoding.
    pt::write_xml(out, tree_, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
    if (!out)
        throw pt::ptree_error("Cannot serialise settings");
    return out.str();
}

void XMLSettings::SaveTo(const std::string& target) const
{
    try {
        // ptree_error is a std::exception, so it is logged below and then rethrown.
        if (target.empty())
            throw pt::ptree_error("No file name");
        WriteFileAtomically(target, Text());
        AppLog().Printf("XMLSettings - Saved file '%s'.\n", target.c_str());
    } catch (const std::exception& e) {
        AppLog().Printf("XMLSettings - *** ERROR *** Error '%s' while saving file '%s'.\n", e.what(),
                        target.c_str());
        throw;
    } catch (...) {
        AppLog().Printf("XMLSettings - *** ERROR *** While saving file '%s'.\n", target.c_str());
        throw;
    }
}

void XMLSettings::Clear()
{
    named_ = false;
    loaded_ = false;
    path_.clear();
    tree_.clear();
}

void XMLSettings::SetPath(const std::string& text)
{
    // put finds the first "profile" and then its first "section", creating each one that is
    // missing.
    tree_.put("profile.section.Path", text);
}

std::string XMLSettings::GetWideString(const std::string& path, const std::string& defaultValue) const
{
    auto v = tree_.get_optional<std::string>(path);
    return v ? *v : defaultValue;
}

const XMLSettings::Tree* FindSettingsSection(const XMLSettings::Tree& tree)
{
    // Skips names that are empty or start with '<', such as attribute or comment nodes. The first
    // remaining node is the root, and only that root is searched; for example, <profile><section
    // name="settings"> is found.
    for (const auto& [rootName, root] : tree) {
        if (rootName.empty() || rootName[0] == '<')
            continue;
        for (const auto& [name, child] : root) {
            if (name == "section" && child.get<std::string>("<xmlattr>.name", "") == "settings")
                return &child;
        }
        return nullptr;
    }
    return nullptr;
}

XMLSettings::Tree* FindSettingsSection(XMLSettings::Tree& tree)
{
    return const_cast<XMLSettings::Tree*>(FindSettingsSection(static_cast<const XMLSettings::Tree&>(tree)));
}

void AddEmptySettingsProfile(XMLSettings::Tree& tree)
{
    // Node by node: put() would parse each path and write each value through a stream.
    using Tree = XMLSettings::Tree;
    // Builds <profile version="1"><section name="settings"/></profile>, appending it after any
    // nodes already present.
    Tree& profile = tree.push_back({"profile", Tree()})->second;
    profile.push_back({"<xmlattr>", Tree()})->second.push_back({"version", Tree("1")});
    Tree& section = profile.push_back({"section", Tree()})->second;
    section.push_back({"<xmlattr>", Tree()})->second.push_back({"name", Tree("settings")});
}

void PtreePutWideString(XMLSettings::Tree& node, const std::string& text)
{
    // put_value stores the text as the node's value, replacing the old one.
    node.put_value(text);
}

std::string PtreeGetWideString(const XMLSettings::Tree& node)
{
    return node.get_value<std::string>();
}
