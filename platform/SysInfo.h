#pragma once
// System information from /proc, uname and /etc/os-release, and the user's name.
#include <cstdint>
#include <string>

namespace platform {

// One line describing the running system, e.g. "Debian GNU/Linux 12 (bookworm)
// (kernel 6.1.0-18-amd64), 64-bit". Empty when nothing can be read.
std::string OSDescription();
// The same from given inputs, for tests: uname's sysname, release and machine, and the
// text of an os-release file.
std::string OSDescriptionFrom(const std::string& sysname, const std::string& release,
                              const std::string& machine, const std::string& osRelease);

// Seconds since boot from /proc/uptime; -1 when unreadable.
double UptimeSeconds();
// Busy share of all CPUs between two calls, 0..100, from /proc/stat; the first call gives 0.
double CpuUsagePercent();

// The user's login name from the password database (empty when there is none).
std::string UserName();
// The name reduced to [A-Za-z0-9._-] and at most 64 characters, safe inside a file name.
std::string SafeUserName();
std::string SanitizeFileNamePart(const std::string& text, size_t maxLength = 64);

} // namespace platform
