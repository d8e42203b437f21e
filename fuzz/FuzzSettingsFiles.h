#pragma once
// The check the settings targets share: every file a program reads is given one part of
// the input (or left absent), the program loads and stores its settings, and each file
// that exists but does not parse must then hold exactly what it held: it is kept for the
// user to mend, never replaced.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/XMLSettings.h"
#include "fuzz/FuzzFolders.h"

struct FuzzSettingsFiles
{
    std::vector<std::string> files;
    // Files a program writes whole whatever they held, which the check leaves out.
    std::vector<std::string> rewritten;
    std::vector<std::optional<std::string>> unreadable; // the text of each file that does not parse

    // False when a file cannot be written.
    bool Put(const uint8_t* data, size_t size)
    {
        const std::vector<std::string_view> parts = FuzzParts(data, size, files.size());
        unreadable.assign(files.size(), std::nullopt);
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string_view* part = i < parts.size() ? &parts[i] : nullptr;
            if (!PutFuzzFile(files[i], part))
                return false;
            if (part && !XMLSettings(files[i]).Loaded() &&
                std::find(rewritten.begin(), rewritten.end(), files[i]) == rewritten.end())
                unreadable[i] = std::string(*part);
        }
        return true;
    }

    void CheckUnreadableKept() const
    {
        for (size_t i = 0; i < files.size(); ++i)
            if (unreadable[i] && FuzzFileText(files[i]) != *unreadable[i]) {
                std::fprintf(stderr, "%s does not parse and was changed\n", files[i].c_str());
                std::abort();
            }
    }
};
