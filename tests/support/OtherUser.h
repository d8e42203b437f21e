#pragma once
// Runs a piece of a test as a user other than root: in a child process that, when the test
// runs as root (as in CI), takes the uid and gid 65534 (nobody) with no supplementary
// groups first; a test run by an ordinary user stays that user. Give() hands a path to that
// user beforehand, so the child can use the test's tree.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/support/ChildBody.h"

namespace otheruser {

constexpr uid_t kId = 65534;
constexpr int kCannotSwitch = 78;

// The uid the child runs as.
inline uid_t Uid()
{
    return geteuid() == 0 ? kId : geteuid();
}

// Chowns the path (and everything below a folder) to the child's user and group.
inline void Give(const std::filesystem::path& path, gid_t group = kId)
{
    if (geteuid() != 0)
        return;
    if (::lchown(path.c_str(), kId, group) != 0)
        std::perror(path.c_str());
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
        for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec))
            if (::lchown(e.path().c_str(), kId, group) != 0)
                std::perror(e.path().c_str());
}

// The body's result as the child's exit code; kCannotSwitch when the user cannot be taken.
inline int Run(const std::function<int()>& body)
{
    return childbody::Run(
        [] {
            return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setresgid(kId, kId, kId) == 0 &&
                                      setresuid(kId, kId, kId) == 0);
        },
        kCannotSwitch, body);
}

} // namespace otheruser
