#pragma once
// What the user enters about a call (caller, comment, important mark), the list of
// predefined comments, and writing those into a recording's header.
#include <ctime>
#include <string>
#include <vector>

class CQVRecordFileHdr;
class RecordingHold;

struct CallInfo
{
    std::string caller;
    std::string comment;
    bool important = false;
};

// The predefined comments: the non-empty lines of "Comments.txt" in the given folder, or the
// sixteen built-in comments when the file is missing or has no such line.
std::vector<std::string> LoadComments(const std::string& configFolder);

// "01:02:03" for 3723 seconds; the hours are not limited ("100:00:00").
std::string FormatHHMMSS(long long seconds);

// A start time as the windows show it: local time without seconds, a blank, the date.
std::string FormatStartTime(std::time_t when);

// Puts the call's details into the header (caller at most 127 bytes, comment at most 1023)
// and writes it over the header of the recording at path, holding the recording's exclusive
// lock. Only an existing regular file is written; false (with a log line) when it has gone,
// is a link, is held by its writer or a transfer, or the write fails.
bool WriteCallInfo(CQVRecordFileHdr& header, const std::string& path, const CallInfo& info);
// The same on a header read afresh from the file; false when it cannot be read.
bool WriteCallInfo(const std::string& path, const CallInfo& info);
// The same through a lock the caller already holds on the recording (taken for writing);
// without one it takes its own.
bool WriteCallInfo(CQVRecordFileHdr& header, const RecordingHold& held, const std::string& path,
                   const CallInfo& info);
// What the windows tell the user when WriteCallInfo fails.
inline constexpr const char* kDetailsNotSaved =
    "The call details could not be saved: the recording is in use or has been moved.";
