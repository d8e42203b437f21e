/*
 * Stages file writes and registry numbers and applies them together on Commit. Each staged file is
 * written to a synced temporary file beside its target. Commit first stores every registry value,
 * putting back the ones already stored if one fails, and only then renames each temporary file
 * over its target. A transaction becomes the thread's active one when constructed and restores the
 * previous one when destroyed, so transactions nest. Discarding deletes any temporary file not yet
 * renamed.
 */
#include "config/SaveTransaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/QVLogger.h"
#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/UniqueFd.h"

namespace zyrconfig {

namespace {

// The innermost live transaction on this thread; outer_ links each one to the one it hides.
thread_local SaveTransaction* g_active = nullptr;

// A temporary file beside `path` holding the text, synced; its name, or the errno.
std::pair<std::string, int> WriteAside(const std::string& path, const std::string& text, unsigned mode)
{
    const std::filesystem::path target(path);
    platform::CreateFolders(target.parent_path());
    // "dir/a.conf" gives "dir/.a.conf.XXXXXX", in the same folder as the target, which the later
    // rename needs to stay within one file system.
    std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the XXXXXX in name with a unique suffix and creates and opens that file.
    platform::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return {{}, errno};
    // A file that exists keeps its mode: a private settings file must stay private.
    struct stat st
    {
    };
    // Only an existing regular file lends its permission bits; otherwise the mode comes from
    // SharedFileMode.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 0777;
    else
        mode = platform::SharedFileMode(target, mode);
    int err = 0;
    if (::fchmod(fd.get(), mode) != 0 || !platform::WriteFully(fd.get(), text.data(), text.size()) ||
        ::fsync(fd.get()) != 0)
        err = errno ? errno : EIO;
    // A failing close also counts, but an earlier error is kept.
    if (fd.close() != 0 && !err)
        err = errno;
    if (err) {
        ::unlink(name.c_str());
        return {{}, err};
    }
    return {name, 0};
}

} // namespace

SaveTransaction::SaveTransaction() : outer_(g_active)
{
    g_active = this;
}

SaveTransaction::~SaveTransaction()
{
    Discard();
    g_active = outer_;
}

SaveTransaction* SaveTransaction::Active()
{
    return g_active;
}

SaveTransaction::File* SaveTransaction::Find(const std::string& path)
{
    for (File& f : files_)
        if (f.path == path)
            return &f;
    return nullptr;
}

const SaveTransaction::File* SaveTransaction::Find(const std::string& path) const
{
    return const_cast<SaveTransaction*>(this)->Find(path);
}

std::string SaveTransaction::StageFile(const std::string& path, const std::string& text, unsigned mode)
{
    auto [temporary, err] = WriteAside(path, text, mode);
    if (temporary.empty()) {
        AppLog().Printf("ZyRConfig - *** ERROR *** Cannot write '%s': %s\n", path.c_str(),
                        std::strerror(err));
        return "Cannot write " + path + ": " + std::strerror(err);
    }
    // Staging the same path again keeps one entry: the earlier temporary file is deleted and the
    // latest text wins.
    if (File* staged = Find(path)) {
        ::unlink(staged->temporary.c_str());
        staged->temporary = std::move(temporary);
        staged->text = text;
    } else {
        files_.push_back({path, std::move(temporary), text});
    }
    return {};
}

// The text last staged for path; nothing when path has not been staged.
std::optional<std::string> SaveTransaction::StagedText(const std::string& path) const
{
    if (const File* f = Find(path))
        return f->text;
    return std::nullopt;
}

std::optional<std::string> SaveTransaction::StagedFile(const std::string& path) const
{
    if (const File* f = Find(path))
        return f->temporary;
    return std::nullopt;
}

void SaveTransaction::StageRegistryNumber(const std::string& keyPath, const std::string& name, uint32_t value)
{
    // A value with the same key path and name is overwritten, so each one is stored once.
    for (Value& v : values_) {
        if (v.keyPath == keyPath && v.name == name) {
            v.value = value;
            return;
        }
    }
    values_.push_back({keyPath, name, value});
}

// Each value as it was is kept, so that a failure part-way puts the stored ones back.
std::vector<std::string> SaveTransaction::StoreRegistry()
{
    struct Stored
    {
        platform::RegistryKey* key;
        std::string name;
        std::optional<platform::RegistryValue> before;
    };
    // Each key is opened once and reused for later values under the same path.
    std::vector<std::pair<std::string, platform::RegistryKey>> keys;
    // values_.size() bounds the number of distinct keys, so emplace_back never reallocates and the
    // key pointers kept in stored stay valid.
    keys.reserve(values_.size()); // `stored` points into it
    std::vector<Stored> stored;
    std::vector<std::string> errors;
    for (const Value& v : values_) {
        platform::RegistryKey* key = nullptr;
        for (auto& [path, open] : keys)
            if (path == v.keyPath)
                key = &open;
        if (!key) {
            if (auto opened = platform::RegistryKey::Open(v.keyPath, true)) {
                keys.emplace_back(v.keyPath, std::move(*opened));
                key = &keys.back().second;
            }
        }
        // The old value is read before it is overwritten; when it is absent, rollback deletes the
        // value instead of restoring it.
        auto before = key ? key->QueryValue(v.name) : std::nullopt;
        if (!key || !key->SetNumber(v.name, v.value)) {
            AppLog().Printf("ZyRSettings - *** ERROR *** Cannot store the registry value %s.\n",
                            v.name.c_str());
            errors.push_back("Cannot store the registry value " + v.name + ".");
            // Stops at the first failure; the failing value is not in stored, so it is not rolled
            // back.
            break;
        }
        stored.push_back({key, v.name, before});
    }
    if (errors.empty())
        return errors;
    // Undoes the stored values in reverse order, restoring each by its old type.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        const bool restored = !it->before ? it->key->DeleteValue(it->name)
                              : it->before->type == platform::RegistryType::String
                                  ? it->key->SetString(it->name, it->before->text)
                                  : it->key->SetNumber(it->name, it->before->number);
        if (!restored)
            errors.push_back("The registry value " + it->name + " could not be put back as it was.");
    }
    return errors;
}

std::vector<std::string> SaveTransaction::Commit()
{
    // Registry values go first, so if they fail no file is moved.
    std::vector<std::string> errors = StoreRegistry();
    if (!errors.empty()) {
        Discard();
        return errors;
    }
    for (File& f : files_) {
        // A failed rename is reported and the remaining files are still tried; Discard deletes its
        // temporary file.
        if (std::rename(f.temporary.c_str(), f.path.c_str()) != 0) {
            const int err = errno;
            AppLog().Printf("ZyRConfig - *** ERROR *** Cannot write '%s': %s\n", f.path.c_str(),
                            std::strerror(err));
            errors.push_back("Cannot write " + f.path + ": " + std::strerror(err));
            continue;
        }
        // An empty name marks the file as moved, so Discard does not unlink it.
        f.temporary.clear();
        AppLog().Printf("ZyRConfig - Saved file '%s'.\n", f.path.c_str());
    }
    Discard();
    return errors;
}

void SaveTransaction::Discard()
{
    for (const File& f : files_)
        if (!f.temporary.empty())
            ::unlink(f.temporary.c_str());
    // Once emptied, the transaction holds nothing and can stage again.
    files_.clear();
    values_.clear();
}

} // namespace zyrconfig
