#pragma once
// Points every folder the programs use into one test tree: build/test-home, which CTest names
// in ZYR_TEST_HOME, or else a temporary tree of the process's own, removed when it exits.
// Nothing a test or a fuzz replay logs or saves lands in the real user's or machine's
// folders, no sound reaches the card and nothing reaches the system bus or udev.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testfolders {

namespace detail {

inline std::filesystem::path& OwnTree()
{
    static std::filesystem::path tree;
    return tree;
}

inline pid_t& OwnTreeMaker()
{
    static pid_t maker = 0;
    return maker;
}

// Only the process that made the tree removes it: a forked child that exits must not take
// it from under its parent.
inline void RemoveOwnTree()
{
    if (OwnTree().empty() || getpid() != OwnTreeMaker())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(OwnTree(), ignored);
}

inline std::filesystem::path Root()
{
    if (const char* home = getenv("ZYR_TEST_HOME"); home && *home)
        return home;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyr-tests-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        return {};
    OwnTree() = tmpl;
    OwnTreeMaker() = getpid();
    atexit(RemoveOwnTree);
    return tmpl;
}

// Private to this account, as a session's runtime folder is (Qt and the programs refuse any
// other). Root takes back its own, which the root pass's end gives to the build's owner.
inline std::filesystem::path OwnRuntimeFolder(const std::filesystem::path& root)
{
    const std::filesystem::path run = root / ("run-" + std::to_string(geteuid()));
    ::mkdir(run.c_str(), 0700);
    struct stat st
    {
    };
    if (::lstat(run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return run;
    if (st.st_uid != geteuid() && geteuid() == 0 && ::lchown(run.c_str(), 0, 0) != 0)
        return run;
    ::chmod(run.c_str(), 0700);
    return run;
}

} // namespace detail

inline void Use()
{
    const std::filesystem::path root = detail::Root();
    if (root.empty())
        return;
    const std::pair<const char*, const char*> folders[] = {
        {"ZYR_COMMON_APPDATA", "common"},        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},     {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_DOCUMENTS_DIR", "home/Documents"}, {"XDG_CACHE_HOME", "home/.cache"},
    };
    for (const auto& [name, rel] : folders) {
        std::error_code ignored;
        std::filesystem::create_directories(root / rel, ignored);
        setenv(name, (root / rel).c_str(), 1);
    }
    // Nor the login manager's runtime folder of the account (/run/user/<uid>), where the
    // user's own programs keep their locks: a test that wants one makes it in the tree.
    setenv("ZYR_USER_RUNTIME_BASE", (root / "run-user").c_str(), 1);
    // Nor the session's runtime folder: without one (a CI account, cron), Qt would make and
    // leave its own fallback, /tmp/runtime-<user>. One for each account, as the root pass
    // runs in the tree the account's run made.
    setenv("XDG_RUNTIME_DIR", detail::OwnRuntimeFolder(root).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No test plays on or records from the machine's sound card: ALSA's device that
    // discards what it is given and captures silence, unless a test names another.
    setenv("ZYR_ALSA_PCM", "null", 0);
    // Nor do they reach the machine's system bus: a test that needs one starts its own.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "no-system-bus").string()).c_str(), 1);
    // An install by root puts the tap's udev rule here and has no udev to reload (a test that
    // watches udev's calls names its own stand-in).
    setenv("ZYR_UDEV_RULES_DIR", (root / "udev/rules.d").c_str(), 1);
    setenv("ZYR_UDEVADM", (root / "no-udevadm").c_str(), 1);
}

} // namespace testfolders
