#include "recorder/CallInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "platform/UniqueFd.h"
#include "recorder/RecorderStrings.h"
#include "recorder/TransferCopy.h"

namespace {

constexpr int kBuiltInComments[] = {195, 196, 197, 198, 199, 210, 211, 212,
                                    213, 214, 215, 216, 217, 218, 219, 220};

} // namespace

std::vector<std::string> LoadComments(const std::string& configFolder)
{
    std::vector<std::string> comments;
    std::ifstream in(configFolder + "Comments.txt", std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            comments.push_back(line);
    }
    if (comments.empty()) {
        for (int id : kBuiltInComments)
            comments.push_back(RecorderText(id));
    }
    return comments;
}

std::string FormatHHMMSS(long long seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::string FormatStartTime(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    if (std::strftime(text, sizeof text, "%H:%M %x", &local) == 0)
        return {};
    return text;
}

namespace {

// A second descriptor of the held file: closing it leaves the lock with the hold.
FILE* StreamOf(const RecordingHold& hold)
{
    return platform::FdOpen(platform::UniqueFd(dup(hold.Fd())), "r+b");
}

// Opens the existing recording under its exclusive lock, the one its writer and the transfer
// take, so that the header is never rewritten while the file is written or copied; a
// recording that has gone is never created again as a header alone.
FILE* OpenLocked(RecordingHold& hold, const std::string& path)
{
    const int error = path.empty() ? ENOENT : hold.Take(path, true);
    if (error != 0) {
        AppLog().Printf("The call details could not be written into %s: %s\n", path.c_str(),
                        error == EWOULDBLOCK ? "the recording is in use" : std::strerror(error));
        return nullptr;
    }
    return StreamOf(hold);
}

// The held file is still the one the name names (not moved away, not replaced by a link).
bool StillNamed(const RecordingHold& held, const std::string& path)
{
    struct stat st, named;
    return fstat(held.Fd(), &st) == 0 && st.st_nlink > 0 && lstat(path.c_str(), &named) == 0 &&
           named.st_ino == st.st_ino && named.st_dev == st.st_dev;
}

bool WriteLocked(FILE* file, CQVRecordFileHdr& header, const CallInfo& info, const std::string& path)
{
    LegacyHeader::SetText(header.hdr.callerId, info.caller);
    LegacyHeader::SetText(header.hdr.comment, info.comment);
    header.hdr.important = info.important ? 1 : 0;
    bool ok = header.Write(file) == 1 && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        AppLog().Printf("The call details could not be written into %s\n", path.c_str());
    return ok;
}

} // namespace

bool WriteCallInfo(CQVRecordFileHdr& header, const std::string& path, const CallInfo& info)
{
    RecordingHold hold;
    FILE* file = OpenLocked(hold, path);
    return file && WriteLocked(file, header, info, path);
}

bool WriteCallInfo(CQVRecordFileHdr& header, const RecordingHold& held, const std::string& path,
                   const CallInfo& info)
{
    if (held.Fd() < 0)
        return WriteCallInfo(header, path, info);
    if (!StillNamed(held, path)) {
        AppLog().Printf("The call details could not be written into %s: the recording has been moved\n",
                        path.c_str());
        return false;
    }
    FILE* file = StreamOf(held);
    return file && WriteLocked(file, header, info, path);
}

bool WriteCallInfo(const std::string& path, const CallInfo& info)
{
    RecordingHold hold;
    FILE* file = OpenLocked(hold, path);
    if (!file)
        return false;
    // Read under the lock too: what is written back is what the file holds now.
    CQVRecordFileHdr header;
    if (header.Read(file, "") <= 0) {
        AppLog().Printf("The call details could not be written into %s: its header does not read\n",
                        path.c_str());
        std::fclose(file);
        return false;
    }
    return WriteLocked(file, header, info, path);
}
