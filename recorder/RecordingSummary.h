#pragma once
// What a user sees of a recording in a listing: read back through the recording-file
// classes, as the player reads it.
#include <optional>
#include <string>
#include <vector>

struct RecordingSummary
{
    std::string path;
    std::string callerId;
    std::string direction; // "incoming", "outgoing" or empty
    int durationSeconds = 0;
    int format = 0;
};

// Nothing when the file is not a recording that opens.
std::optional<RecordingSummary> SummariseRecording(const std::string& path);
// Why SummariseRecording gave nothing for the path, in words for the user.
std::string WhyNotSummarised(const std::string& path);
// The kept recordings (*.zyr) of a folder, by name.
std::vector<std::string> RecordingsIn(const std::string& folder);
// "path  caller ID  direction  m:ss".
std::string FormatSummary(const RecordingSummary& s);
