#include "common/FileStamp.h"

#include <sys/stat.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>

std::optional<FileStamp> FileStamp::Of(const std::string& path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Past the year 2262 (or before 1678) the time in nanoseconds does not fit: it wraps, as
    // unsigned arithmetic does, where the signed product was undefined. Whoever may write the
    // folder sets the file's time; a stamp of any time in range is what it always was.
    const uint64_t modifiedNs =
        static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size), static_cast<int64_t>(modifiedNs)};
}

std::string FileStamp::ToText() const
{
    char text[96];
    std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 "\n", device, inode, size,
                  modifiedNs);
    return text;
}

std::optional<FileStamp> FileStamp::FromText(const std::string& text)
{
    FileStamp stamp;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    if (end > at && end[-1] == '\n')
        --end;
    auto field = [&](auto& value, char after) {
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || next == at || (after ? next == end || *next != after : next != end))
            return false;
        at = after ? next + 1 : next;
        return true;
    };
    if (field(stamp.device, ' ') && field(stamp.inode, ' ') && field(stamp.size, ' ') &&
        field(stamp.modifiedNs, 0))
        return stamp;
    return std::nullopt;
}
