#pragma once
// A recording whose folder was taken away while it was written (renamed, or deleted with
// everything in it): the open file still holds it whole, so it ends where the file now is,
// or is written again into its folder made anew, instead of being lost at its close.
#include <string>

#include "recorder/RecordingFile.h"

// Follows the open recording file that was made as path (folder + title + ".zyr.tmp"). Its
// folder renamed: path becomes where it now is. Deleted: the folder is made again, the whole
// file is copied into a new recording there (title, or title + "-n" when taken), and file,
// path and title become that one's. Said in the log as `who`, the recording called `what`
// ("call"). True when path changed; false when nothing moved, or when it cannot be followed:
// then why, when given, says why (empty otherwise), error is its errno (0 otherwise), and file,
// path and title stay as they were.
bool FollowOpenRecording(RecordingFile& file, std::string& path, std::string& title, const char* who,
                         const char* what, std::string* why = nullptr, int* error = nullptr);
