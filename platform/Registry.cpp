#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

// A held flock on the key's lock file; released when the owner goes. The lock is never
// written, and flock needs no write access: a lock file another member made, even one a
// restrictive umask left read-only to the group, still serves.
class FileLock
{
public:
    // flock blocks until the lock is free; if it fails the descriptor is dropped, Held reports
    // false and Change gives up.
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

std::optional<RegistryDocument> ReadDocument(const std::filesystem::path& file)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // A missing file fails here through ec; the bound keeps an oversized file from being read
    // whole.
    if (ec || size > RegistryKey::kMaxFileBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    return RegistryDocument::Parse(text);
}

bool WriteAtomically(const std::filesystem::path& file, const std::string& text)
{
    std::string tmpl = file.string() + ".XXXXXX";
    // The temporary sits beside the key file, so rename stays within one filesystem and swaps the
    // file in one step.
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
    // fsync before rename keeps the new name from pointing at unwritten data; on any failure the
    // temporary is removed and the old file stays.
    bool ok = done == text.size() && ::fsync(fd.get()) == 0;
    ok = fd.close() == 0 && ok;
    if (ok && ::rename(tmpl.c_str(), file.c_str()) == 0)
        return true;
    ::unlink(tmpl.c_str());
    return false;
}

// The pieces std::getline gives: the text cut at each separator, with no empty piece after
// a final one.
std::vector<std::string_view> Pieces(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    // With '/', "a//b" gives "a", "" and "b"; "/a" gives "" and "a"; "a/" gives only "a".
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

} // namespace

std::filesystem::path RegistryKey::RootFolder()
{
    return CommonAppDataFolder() / "Quorvane" / "Registry";
}

std::filesystem::path RegistryKey::KeyFile(const std::string& keyPath)
{
    // A trailing separator is refused here because Pieces would drop the empty piece after it.
    if (keyPath.empty() || keyPath.back() == '\\' || keyPath.back() == '/')
        return {};
    // Joined as text, and made a path once: a key's file is found on every open.
    std::string relative;
    // Separators may be mixed: "HKEY_LOCAL_MACHINE\Software/MultiZyR" becomes
    // HKEY_LOCAL_MACHINE/Software/MultiZyR.xml under RootFolder.
    for (std::string_view part : Pieces(keyPath, '\\')) {
        if (part.empty())
            return {};
        for (std::string_view piece : Pieces(part, '/')) {
            if (piece.empty() || piece == "." || piece == "..")
                return {};
            if (!relative.empty())
                relative += '/';
            relative += piece;
        }
    }
    if (relative.empty())
        return {};
    return RootFolder() / (relative + ".xml");
}

std::optional<RegistryKey> RegistryKey::Open(const std::string& keyPath, bool create)
{
    std::filesystem::path file = KeyFile(keyPath);
    if (file.empty())
        return std::nullopt;
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec))
        return RegistryKey(file);
    // With create only the folders are made; the file appears at the first successful change.
    if (!create || !CreateFolders(file.parent_path()))
        return std::nullopt;
    return RegistryKey(file);
}

std::optional<RegistryValue> RegistryKey::QueryValue(const std::string& name) const
{
    auto document = Read();
    return document ? document->QueryValue(name) : std::nullopt;
}

std::optional<RegistryDocument> RegistryKey::Read() const
{
    return ReadDocument(file_);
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
    // A missing file starts from an empty document; an existing one that cannot be read gives
    // nothing.
    auto document = exists ? ReadDocument(file_) : std::optional<RegistryDocument>(RegistryDocument());
    if (!document)
        return false; // an existing file that does not parse is never replaced
    // False also when deleting a name that is not there, so nothing is written.
    if (!document->Change(name, value))
        return false;
    return WriteAtomically(file_, document->Text());
}

} // namespace platform
