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

// The text that says why calls cannot be recorded into folder.
std::string RecordFolderProblem(const std::string& folder, const std::string& why);

// One text per folder the recorder cannot write, with its path and the reason: the shared
// log folder and the folder calls are recorded into (recordFolder).
std::vector<std::string> RecorderFolderProblems(const std::string& logFolder,
                                                const std::string& recordFolder);
