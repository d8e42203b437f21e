#pragma once
// The check the settings targets share: every file a program reads is given one part of
// the input (or left absent), the program loads and stores its settings, and each file
// that exists but does not parse must then hold exactly what it held: it is kept for the
// user to mend, never replaced.
// The files are texts in memory (SettingsTexts, and RegistryTexts for a registry key's
// file), read and written through the programs' own parser and writer, where the program
// can be given them so; one input in kDiskEvery goes through real files instead (in a
// private folder, see FuzzFolders.h), so the file system's side stays covered too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/SettingsFiles.h"
#include "common/XMLSettings.h"
#include "fuzz/FuzzFolders.h"
#include "platform/RegistryStore.h"

struct FuzzSettingsFiles
{
    std::vector<std::string> files;
    // Files a program writes whole whatever they held, which the check leaves out.
    std::vector<std::string> rewritten;
    // Each file's text, when it has one: a part of the input, which outlives the check.
    std::vector<std::optional<std::string_view>> given;
    static constexpr unsigned kDiskEvery = 64;
    SettingsTexts memory;
    platform::RegistryTexts registry{memory.texts}; // key files among the texts
    unsigned count = 0;

    explicit FuzzSettingsFiles(std::vector<std::string> paths) : files(std::move(paths)) {}
    FuzzSettingsFiles(const FuzzSettingsFiles&) = delete; // registry refers to memory
    FuzzSettingsFiles& operator=(const FuzzSettingsFiles&) = delete;

    // The registry that goes with this input's files.
    platform::RegistryStore& Registry(const SettingsFiles* where)
    {
        return where == &memory ? static_cast<platform::RegistryStore&>(registry)
                                : platform::RegistryStore::Files();
    }

    // Where this input's files are: in memory, or (one input in kDiskEvery) on disk. Null
    // when a file cannot be written.
    SettingsFiles* Put(const uint8_t* data, size_t size)
    {
        const std::vector<std::string_view> parts = FuzzParts(data, size, files.size());
        const bool disk = ++count % kDiskEvery == 0;
        given.assign(files.size(), std::nullopt);
        memory.texts.clear();
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string_view* part = i < parts.size() ? &parts[i] : nullptr;
            if (part) {
                given[i] = *part;
                memory.texts[files[i]] = std::string(*part);
            }
            if (disk && !PutFuzzFile(files[i], part))
                return nullptr;
        }
        return disk ? &SettingsFiles::Disk() : &memory;
    }

    // A file that changed must have parsed (or be one the program rewrites whole). Then
    // frees this input's texts: what an input leaves allocated makes libFuzzer run it again
    // under the leak checker.
    void CheckUnreadableKept(const SettingsFiles* where)
    {
        for (size_t i = 0; i < files.size(); ++i) {
            if (!given[i] || std::find(rewritten.begin(), rewritten.end(), files[i]) != rewritten.end())
                continue;
            const std::string now = where == &memory ? memory.texts.at(files[i]) : FuzzFileText(files[i]);
            if (now == *given[i])
                continue;
            XMLSettings doc;
            doc.LoadText(*given[i]);
            if (!doc.Loaded()) {
                std::fprintf(stderr, "%s does not parse and was changed\n", files[i].c_str());
                std::abort();
            }
        }
        memory.texts.clear();
        for (auto& text : given)
            text.reset();
    }
};
