/*
 * Gathers system facts and builds text that is safe inside a file name. OSDescriptionFrom combines
 * os-release values with uname's fields into one line, and OSDescription feeds it the running
 * system's values. CpuUsagePercent keeps the previous /proc/stat totals in statics shared by every
 * caller, so each result covers the time since the last call from any thread.
 */
#include "platform/SysInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

std::string OsReleaseValue(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A prefix test on key plus '=': the key NAME does not match a PRETTY_NAME line, and the
        // first matching line wins.
        if (line.rfind(key + "=", 0) != 0)
            continue;
        std::string v = line.substr(key.size() + 1);
        // One pair of matching quotes is stripped: "Debian" loses its quotes, while a lone or
        // mismatched quote stays.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// A file that cannot be opened yields empty text, which callers treat as no os-release.
std::string ReadFile(const char* path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

std::string OSDescriptionFrom(const std::string& sysname, const std::string& release,
                              const std::string& machine, const std::string& osRelease)
{
    std::string name = OsReleaseValue(osRelease, "PRETTY_NAME");
    if (name.empty())
        name = OsReleaseValue(osRelease, "NAME");
    if (name.empty())
        name = sysname;
    if (name.empty())
        return {};
    std::string text = name;
    // With sysname Linux and release 6.1 this adds " (Linux 6.1)"; an empty sysname is shown as
    // "kernel".
    if (!release.empty())
        text += " (" + (sysname.empty() ? std::string("kernel") : sysname) + " " + release + ")";
    if (machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "riscv64" ||
        machine == "s390x")
        text += ", 64-bit";
    else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
        text += ", 32-bit";
    return text;
}

std::string OSDescription()
{
    utsname u{};
    if (uname(&u) != 0)
        return {};
    std::string osRelease = ReadFile("/etc/os-release");
    if (osRelease.empty())
        osRelease = ReadFile("/usr/lib/os-release");
    return OSDescriptionFrom(u.sysname, u.release, u.machine, osRelease);
}

double UptimeSeconds()
{
    std::ifstream in("/proc/uptime");
    double up = -1;
    // The first field is the uptime; the second field, idle time, is not read.
    if (!(in >> up))
        return -1;
    return up;
}

double CpuUsagePercent()
{
    static std::mutex lock;
    static unsigned long long lastBusy = 0, lastTotal = 0;
    std::ifstream in("/proc/stat");
    std::string cpu;
    // The first eight counters of the aggregate line. Idle time is the fourth plus the fifth (idle
    // and iowait), and busy time is the total minus idle.
    unsigned long long v[8] = {};
    if (!(in >> cpu) || cpu != "cpu")
        return 0;
    for (auto& x : v)
        in >> x;
    unsigned long long idle = v[3] + v[4];
    unsigned long long total = 0;
    for (auto x : v)
        total += x;
    unsigned long long busy = total - idle;
    std::lock_guard<std::mutex> g(lock);
    double pct = 0;
    // On the first call, and when the counters have not advanced, the result is 0. Totals of 1000
    // then 1200 with busy 300 then 350 give 50/200, which is 25%.
    if (lastTotal != 0 && total > lastTotal)
        pct = 100.0 * static_cast<double>(busy - lastBusy) / static_cast<double>(total - lastTotal);
    lastBusy = busy;
    lastTotal = total;
    return pct;
}

std::string UserName()
{
    struct passwd pw
    {
    };
    struct passwd* result = nullptr;
    char buf[4096];
    // Any lookup error, or a user with no entry, gives an empty name.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) != 0 || !result || !pw.pw_name)
        return {};
    return pw.pw_name;
}

std::string SanitizeFileNamePart(const std::string& text, size_t maxLength)
{
    std::string out;
    for (char c : text) {
        // The limit counts kept characters, so dropped characters do not use it up.
        if (out.size() >= maxLength)
            break;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (ok)
            out += c;
    }
    // A name of dots alone would read as the current or parent folder.
    if (out.find_first_not_of('.') == std::string::npos)
        out.clear();
    return out;
}

std::string SafeUserName()
{
    return SanitizeFileNamePart(UserName());
}

} // namespace platform
