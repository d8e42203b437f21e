#pragma once
// The processes of a program that a test's programs started, found by what they run and by a
// mark in their environment: a program the test ended can leave one behind that the test
// never saw start (the setup wizard's or the editor's "stop" start of the recorder, when the
// session ends it), and a case must not end, and its tree go, before that one has.
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

// The processes of the program at `exe` with exactly these arguments (separated by spaces)
// whose environment holds the entry `marker` (this test's own, among other tests' at the same
// time), by id.
inline std::vector<pid_t> ProcessesOf(const std::string& exe, const std::string& args,
                                      const std::string& marker)
{
    namespace fs = std::filesystem;
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code missing;
        if (fs::read_symlink(entry.path() / "exe", missing) != fs::path(exe))
            continue;
        std::string cmdline = TempTree::ReadAll(entry.path() / "cmdline");
        const size_t first = cmdline.find('\0');
        std::string rest = first == std::string::npos ? std::string() : cmdline.substr(first + 1);
        std::replace(rest.begin(), rest.end(), '\0', ' ');
        while (!rest.empty() && rest.back() == ' ')
            rest.pop_back();
        std::string environment = TempTree::ReadAll(entry.path() / "environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (rest == args && (environment + "\n").find(marker + "\n") != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Whether every "stop" start of the recorder at `exe` that carries `marker` has ended, waited
// for: the stop's own wait for a running recorder (60 s) bounds it.
inline bool StopStartsEnded(const std::string& exe, const std::string& marker)
{
    return WaitUntil([&] { return ProcessesOf(exe, "stop", marker).empty(); }, std::chrono::seconds(70));
}
