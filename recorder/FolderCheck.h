#pragma once
// The folders the recorder writes, looked at as it starts: an account that may not write
// them (a user not yet in the group that shares the machine-wide tree, a system account
// whose home does not exist) would otherwise record nothing and have no log to say why.
#include <string>
#include <vector>

// Why the account may not make or write files in folder (looked at through its nearest
// existing parent while it does not exist yet); empty when it may. Names the folder's group
// when that is what keeps the account out.
std::string WhyFolderNotWritable(const std::string& folder);

// Whether two folder texts name one folder (as written, or the same folder on the disk).
bool SameFolder(const std::string& a, const std::string& b);

// Why the account may not write files in folder now: not writable, or no room left; empty
// when it may.
std::string WhyFolderCannotTakeFiles(const std::string& folder);

// Makes folder (with its missing parents) when it does not exist, and says so in the log as
// `who`; empty when it exists afterwards, else why it cannot be made.
std::string MakeMissingFolder(const std::string& folder, const char* who);

// The text that says why calls cannot be recorded into folder.
std::string RecordFolderProblem(const std::string& folder, const std::string& why);

// The text that says why recordings cannot be moved from the local buffer into folder.
std::string TransferFolderProblem(const std::string& folder, const std::string& buffer,
                                  const std::string& why);

// One text per folder the recorder cannot write, with its path and the reason: the shared
// log folder and the folder calls are recorded into (recordFolder).
std::vector<std::string> RecorderFolderProblems(const std::string& logFolder,
                                                const std::string& recordFolder);
