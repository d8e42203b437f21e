#pragma once
// Runs a piece of a test as a user who cannot bypass file modes: in a child process that,
// when it runs as root, gives up CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH first (CI runs
// the tests as root, where a folder of mode 000 would still be listed).
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/support/ChildBody.h"

namespace nobypass {

constexpr int kCannotDrop = 77;

inline bool DropFileModeBypass()
{
    if (geteuid() != 0)
        return true;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[0].effective &= ~(1u << cap);
        data[0].permitted &= ~(1u << cap);
        data[0].inheritable &= ~(1u << cap);
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// The body's result as the child's exit code; kCannotDrop when the bypass stays (probe: a
// folder of mode 000 must refuse a listing).
inline int RunWithoutFileModeBypass(const std::filesystem::path& probeFolder,
                                    const std::function<int()>& body)
{
    std::filesystem::create_directories(probeFolder);
    ::chmod(probeFolder.c_str(), 0);
    const int code = childbody::Run(
        [&probeFolder] { return DropFileModeBypass() && access(probeFolder.c_str(), R_OK) != 0; },
        kCannotDrop, body);
    ::chmod(probeFolder.c_str(), 0700);
    return code;
}

} // namespace nobypass
