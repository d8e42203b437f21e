/*
 * Lists the kept recordings of a folder and turns each one into a one-line summary.
 * SummariseRecording reads caller ID, direction and duration through ZyRFile's header attributes,
 * and WhyNotSummarised explains afterwards why a path gave nothing.
 */
#include "recorder/RecordingSummary.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/ZyRFile.h"

std::optional<RecordingSummary> SummariseRecording(const std::string& path)
{
    ZyRFile file;
    if (!file.Open(path))
        return std::nullopt;
    // Each attribute name is ZyRFile::kAttr followed by the key.
    const std::string attr = ZyRFile::kAttr;
    RecordingSummary s;
    s.path = path;
    s.callerId = file.GetHeaderString(attr + "caller_id");
    s.direction = file.GetHeaderString(attr + "direction");
    s.durationSeconds = file.GetHeaderInt(attr + "duration");
    s.format = file.GetFormat();
    file.Close(false);
    return s;
}

std::string WhyNotSummarised(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return "no such file";
    // Reached only for a path that exists; the errno shown is the one access set.
    if (::access(path.c_str(), R_OK) != 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    return "not a recording that opens (damaged, or encrypted with a passphrase)";
}

std::vector<std::string> RecordingsIn(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    // An unreadable folder sets ec and ends the loop at once, so the list comes back empty rather
    // than throwing.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file(ec) && e.path().extension() == ".zyr")
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string FormatSummary(const RecordingSummary& s)
{
    char duration[32];
    // 125 seconds prints as "2:05".
    std::snprintf(duration, sizeof duration, "%d:%02d", s.durationSeconds / 60, s.durationSeconds % 60);
    return s.path + "  caller ID: " + (s.callerId.empty() ? "-" : s.callerId) +
           "  direction: " + (s.direction.empty() ? "-" : s.direction) + "  duration: " + duration;
}
