/*
 * Keeps the company and product names that shape the program's folders, builds and creates those
 * folders, and provides small helpers for paths, temporary files, version text and duration and
 * time formatting. The names live in function-local statics behind one mutex, and the getters
 * return copies. The log and configuration folders are composed from a base folder, the company,
 * the product when set, and a leaf. They are created on each call and returned with a trailing
 * '/'. The path helpers work on text and the current directory and do not check what exists.
 */
#include "common/QVSysUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/Folders.h"
#include "platform/SysInfo.h"

namespace fs = std::filesystem;

namespace QVSysUtils {
namespace {

// Function-local statics are built on first use, so the names exist even for callers running
// during static initialisation.
std::mutex& NamesLock()
{
    static std::mutex m;
    return m;
}
std::string& Company()
{
    static std::string c = "Quorvane";
    return c;
}
std::string& Product()
{
    static std::string p;
    return p;
}

// Adds '/' only when it is missing, so an empty path becomes "/".
std::string WithSlash(const fs::path& p)
{
    std::string s = p.string();
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

// An empty product is skipped. For example, base "/srv", company "A" and product "" give
// "/srv/A/Log/".
std::string Compose(const fs::path& base, const std::string& company, const std::string& product,
                    const char* leaf)
{
    fs::path p = base / company;
    if (!product.empty())
        p /= product;
    p /= leaf;
    platform::CreateFolders(p); // a failure shows in the owner's first file operation
    return WithSlash(p);
}

} // namespace

void SetCompanyAndProduct(const std::string& company, const std::string& product)
{
    std::lock_guard<std::mutex> g(NamesLock());
    Company() = company;
    Product() = product;
}

std::string GetCompany()
{
    std::lock_guard<std::mutex> g(NamesLock());
    return Company();
}

std::string GetProduct()
{
    std::lock_guard<std::mutex> g(NamesLock());
    return Product();
}

// The path is left unchanged when the type has no folder; the folder is created before it is
// returned.
bool GetSpecialFolder(std::string& path, int type)
{
    auto folder = platform::ShellFolder(type);
    if (!folder)
        return false;
    platform::CreateFolders(*folder);
    path = folder->string();
    return true;
}

std::string GetLogFolder()
{
    return Compose(platform::CommonAppDataFolder(), GetCompany(), GetProduct(), "Log");
}

std::string GetConfigFolder()
{
    return Compose(platform::CommonAppDataFolder(), GetCompany(), GetProduct(), "Configuration");
}

std::string GetConfigFolderFor(bool common, const std::string& company, const std::string& product)
{
    fs::path base = common ? platform::CommonAppDataFolder() : platform::UserAppDataFolder();
    return Compose(base, company, product, "Configuration");
}

// Empty parts are skipped and a separator is added only when missing. For example, base
// "/var/lib", company "A" and product "" give "/var/lib/A/Configuration/". Nothing is created.
std::string ConfigFolderNameFor(bool common, const std::string& company, const std::string& product)
{
    // Joined as text: a reader asks for it on every read of a settings file.
    std::string folder = (common ? platform::CommonAppDataFolder() : platform::UserAppDataFolder()).string();
    for (std::string_view part :
         {std::string_view(company), std::string_view(product), std::string_view("Configuration")}) {
        if (part.empty())
            continue;
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        folder += part;
    }
    return folder + '/';
}

std::string GetDefaultCallsFolder()
{
    fs::path p = platform::DocumentsFolder() / "My Calls";
    platform::CreateFolders(p);
    return WithSlash(p);
}

// Trailing slashes are stripped, except a lone "/". A relative path is made absolute against the
// current directory and normalised without resolving links. On error the stripped input comes
// back. For example, "x/.." with current directory "/home" becomes "/home/", and the second strip
// makes it "/home".
std::string GetLongFullPath(const std::string& path)
{
    std::string s = path;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (s.empty())
        return s;
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(s), ec);
    if (ec)
        return s;
    std::string out = abs.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::string GetFullPath(const std::string& path)
{
    return GetLongFullPath(path);
}

// With no slash, or only a leading one, this gives empty text, so "/a" has no parent; "/a/b/"
// gives "/a/b".
std::string GetParentFolder(const std::string& path)
{
    size_t pos = path.rfind('/');
    if (pos == std::string::npos || pos == 0)
        return {};
    return path.substr(0, pos);
}

// For example, "/x/report.tar.gz" without its extension gives "report.tar". A name whose only dot
// leads, such as ".profile", stays whole.
std::string GetFileTitle(const std::string& path, bool withoutExtension)
{
    std::string s = path;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    size_t slash = s.rfind('/');
    if (slash != std::string::npos)
        s = s.substr(slash + 1);
    if (withoutExtension) {
        size_t dot = s.rfind('.');
        if (dot != std::string::npos && dot > 0)
            s = s.substr(0, dot);
    }
    return s;
}

std::string MakeTempFileName(const std::string& prefix)
{
    fs::path dir = platform::TempFolder();
    std::string tmpl = (dir / (platform::SanitizeFileNamePart(prefix) + "XXXXXX")).string();
    // mkostemp replaces the six X characters and creates the file. Only the name is returned, so
    // the caller reopens it.
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    close(fd);
    return GetLongFullPath(tmpl);
}

std::string GetModuleVersion(const void*)
{
    return ZYR_VERSION_TEXT;
}
std::string GetFileVersionText()
{
    return ZYR_VERSION_TEXT;
}
std::string GetOSDescription()
{
    return platform::OSDescription();
}

// Negative counts become 0. At 8000 per second, tenths come from the remainder divided by 800. For
// example, 604000 samples give 75 s and 5 tenths, shown as "01:15.5". 29000000 samples give 3625
// s, shown as "1:00:25".
std::string FormatDuration(int64_t samples, bool withTenths)
{
    if (samples < 0)
        samples = 0;
    long long s = samples / 8000;
    int t = static_cast<int>((samples % 8000) / 800);
    char buf[64];
    if (s < 3600) {
        if (withTenths)
            std::snprintf(buf, sizeof buf, "%02lld:%02lld.%01d", s / 60, s % 60, t);
        else
            std::snprintf(buf, sizeof buf, "%02lld:%02lld", s / 60, s % 60);
    } else if (withTenths) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%01d", s / 3600, (s / 60) % 60, s % 60, t);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    }
    return buf;
}

std::string FormatTimeW(std::time_t seconds, const char* format)
{
    std::tm tm{};
    // localtime_r writes into the local tm, so concurrent calls share no buffer.
    if (!localtime_r(&seconds, &tm))
        return {};
    char buf[256];
    // strftime gives 0 when the result would not fit in 256 bytes, and so returns empty text.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

} // namespace QVSysUtils
