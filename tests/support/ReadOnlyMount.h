#pragma once
// Runs a piece of a test in a child process that sees a folder through a read-only bind
// mount, in a mount namespace of its own (as root; otherwise inside a user namespace where
// the kernel allows one), so that nothing outside the child ever sees the mount.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/ChildBody.h"

namespace romount {

constexpr int kCannotMount = 77;

inline bool WriteText(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A mount namespace of our own: directly as root, else as root of a new user namespace.
inline bool OwnMountNamespace()
{
    if (geteuid() == 0)
        return unshare(CLONE_NEWNS) == 0;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && WriteText("/proc/self/setgroups", "deny") &&
           WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

inline bool MountReadOnly(const std::filesystem::path& folder)
{
    return OwnMountNamespace() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// The body's result as the child's exit code; kCannotMount when no such mount can be made.
inline int RunWithReadOnlyFolder(const std::filesystem::path& folder, const std::function<int()>& body)
{
    return childbody::Run([&folder] { return MountReadOnly(folder); }, kCannotMount, body);
}

} // namespace romount
