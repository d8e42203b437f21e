#include "platform/Registry.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

namespace pt = boost::property_tree;

// A held flock on the key's lock file; released when the owner goes. The lock is never
// written, and flock needs no write access: a lock file another member made, even one a
// restrictive umask left read-only to the group, still serves.
class FileLock
{
public:
    explicit FileLock(const std::filesystem::path& path)
        : fd_(platform::OpenCreating(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0640))
    {
        if (!fd_ && errno == EACCES)
            fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd_ && ::flock(fd_.get(), LOCK_EX) != 0)
            fd_.reset();
    }
    bool Held() const { return bool(fd_); }

private:
    UniqueFd fd_;
};

std::optional<pt::ptree> ReadTree(const std::filesystem::path& file)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size > RegistryKey::kMaxFileBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    try {
        pt::ptree tree;
        pt::read_xml(in, tree);
        return tree;
    } catch (const pt::ptree_error&) {
        return std::nullopt;
    }
}

bool WriteAtomically(const std::filesystem::path& file, const std::string& text)
{
    std::string tmpl = file.string() + ".XXXXXX";
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd)
        return false;
    ::fchmod(fd.get(), SharedFileMode(file, 0640));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == text.size() && ::fsync(fd.get()) == 0;
    ok = fd.close() == 0 && ok;
    if (ok && ::rename(tmpl.c_str(), file.c_str()) == 0)
        return true;
    ::unlink(tmpl.c_str());
    return false;
}

std::optional<RegistryValue> ToValue(const pt::ptree& node)
{
    std::string type = node.get<std::string>("<xmlattr>.type", "");
    std::string text = node.get_value<std::string>();
    RegistryValue value;
    if (type == "REG_SZ") {
        if (text.size() > RegistryKey::kMaxStringBytes)
            return std::nullopt;
        value.text = text;
        return value;
    }
    if (type != "REG_DWORD")
        return std::nullopt;
    uint32_t number = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (err != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    value.type = RegistryType::Number;
    value.number = number;
    return value;
}

bool SameName(const pt::ptree& node, const std::string& name)
{
    return strcasecmp(node.get<std::string>("<xmlattr>.name", "").c_str(), name.c_str()) == 0;
}

} // namespace

std::filesystem::path RegistryKey::RootFolder()
{
    return CommonAppDataFolder() / "Quorvane" / "Registry";
}

std::filesystem::path RegistryKey::KeyFile(const std::string& keyPath)
{
    if (keyPath.empty() || keyPath.back() == '\\' || keyPath.back() == '/')
        return {};
    std::filesystem::path relative;
    std::string part;
    std::istringstream in(keyPath);
    while (std::getline(in, part, '\\')) {
        if (part.empty())
            return {};
        std::istringstream slashes(part);
        std::string piece;
        while (std::getline(slashes, piece, '/')) {
            if (piece.empty() || piece == "." || piece == "..")
                return {};
            relative /= piece;
        }
    }
    if (relative.empty())
        return {};
    return RootFolder() / (relative.string() + ".xml");
}

std::optional<RegistryKey> RegistryKey::Open(const std::string& keyPath, bool create)
{
    std::filesystem::path file = KeyFile(keyPath);
    if (file.empty())
        return std::nullopt;
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec))
        return RegistryKey(file);
    if (!create || !CreateFolders(file.parent_path()))
        return std::nullopt;
    return RegistryKey(file);
}

std::optional<RegistryValue> RegistryKey::QueryValue(const std::string& name) const
{
    auto tree = ReadTree(file_);
    if (!tree)
        return std::nullopt;
    auto key = tree->get_child_optional("key");
    if (!key)
        return std::nullopt;
    for (const auto& [tag, node] : *key)
        if (tag == "value" && SameName(node, name))
            return ToValue(node);
    return std::nullopt;
}

bool RegistryKey::SetString(const std::string& name, const std::string& value)
{
    RegistryValue v;
    v.text = value;
    return Change(name, &v);
}

bool RegistryKey::SetNumber(const std::string& name, uint32_t value)
{
    RegistryValue v;
    v.type = RegistryType::Number;
    v.number = value;
    return Change(name, &v);
}

bool RegistryKey::DeleteValue(const std::string& name)
{
    return Change(name, nullptr);
}

bool RegistryKey::Change(const std::string& name, const RegistryValue* value)
{
    if (name.empty() || (value && value->text.size() > kMaxStringBytes))
        return false;
    FileLock lock(file_.string() + ".lock");
    if (!lock.Held())
        return false;
    std::error_code ec;
    bool exists = std::filesystem::exists(file_, ec);
    auto tree = exists ? ReadTree(file_) : std::optional<pt::ptree>(pt::ptree());
    if (!tree)
        return false; // an existing file that does not parse is never replaced
    if (!tree->get_child_optional("key"))
        tree->put_child("key", pt::ptree());
    pt::ptree& key = tree->get_child("key");
    bool found = false;
    for (auto it = key.begin(); it != key.end();) {
        if (it->first == "value" && SameName(it->second, name)) {
            found = true;
            it = key.erase(it);
        } else {
            ++it;
        }
    }
    if (!value && !found)
        return false;
    if (value) {
        pt::ptree& node = key.add("value", value->type == RegistryType::Number ? std::to_string(value->number)
                                                                               : value->text);
        node.put("<xmlattr>.name", name);
        node.put("<xmlattr>.type", value->type == RegistryType::Number ? "REG_DWORD" : "REG_SZ");
    }
    std::ostringstream out;
    pt::write_xml(out, *tree, pt::xml_writer_make_settings<std::string>(' ', 4));
    return WriteAtomically(file_, out.str());
}

} // namespace platform
