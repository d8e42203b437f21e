#include "recorder/CallInfo.h"

#include <cstdio>
#include <fstream>

#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "recorder/RecorderStrings.h"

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

bool WriteCallInfo(CQVRecordFileHdr& header, const std::string& path, const CallInfo& info)
{
    LegacyHeader::SetText(header.hdr.callerId, info.caller);
    LegacyHeader::SetText(header.hdr.comment, info.comment);
    header.hdr.important = info.important ? 1 : 0;
    // "r+b" opens an existing file only, so a recording moved away meanwhile stays gone.
    FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file) {
        AppLog().Printf("The call details could not be written: %s is gone\n", path.c_str());
        return false;
    }
    bool ok = header.Write(file) == 1;
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        AppLog().Printf("The call details could not be written into %s\n", path.c_str());
    return ok;
}

bool WriteCallInfo(const std::string& path, const CallInfo& info)
{
    if (path.empty())
        return false;
    CQVRecordFileHdr header;
    if (header.Load(path, "") <= 0)
        return false;
    return WriteCallInfo(header, path, info);
}
