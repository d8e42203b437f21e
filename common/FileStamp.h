#pragma once
// One version of a file: its file system and inode, its size and its modification time. A mark
// kept for a file (a failure, a check made) holds while the file keeps its stamp; a file
// written again or replaced has another.
#include <cstdint>
#include <optional>
#include <string>

struct FileStamp
{
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;

    // nullopt when the file cannot be looked at.
    static std::optional<FileStamp> Of(const std::string& path);
    // One line of text, and back; nullopt for a text that is no stamp.
    std::string ToText() const;
    static std::optional<FileStamp> FromText(const std::string& text);

    bool operator==(const FileStamp&) const = default;
};
