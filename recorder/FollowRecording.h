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

// Gives the finished recording, on the disk and still open as file at path, its final name (the
// folder of path + title + ".zyr", or title + "-n" when taken) while it is open: its folder taken
// away again just before (deleted or renamed, or replaced by a file, or the file deleted; the user's act
// landing right at the end) is followed as above, a few times at most, and each copy is on the disk before it
// is named. Returns 0 with final set; otherwise the errno. why, when given, is set when the recording was
// deleted and cannot be written again (file, path and title are then the last ones followed); empty
// otherwise, when the file stays unfinished where path says, for the recovery.
int NameOpenRecording(RecordingFile& file, std::string& path, std::string& title, const char* who,
                      const char* what, std::string& final, std::string* why = nullptr);
