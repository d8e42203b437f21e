#pragma once
// Folders, paths and small text services of every program. Paths are UTF-8 with '/';
// composed folders end with '/'. The Windows long-path prefix has no meaning here, so the
// "long" and plain full paths are the same absolute, normalised path.
#include <cstdint>
#include <ctime>
#include <string>

namespace QVSysUtils {

void SetCompanyAndProduct(const std::string& company, const std::string& product);
std::string GetCompany();
std::string GetProduct();

// Folder types 0..15 as the design numbers them; false and path unchanged otherwise.
bool GetSpecialFolder(std::string& path, int type);

std::string GetLogFolder();    // {common}/{company}[/{product}]/Log/
std::string GetConfigFolder(); // {common}/{company}[/{product}]/Configuration/
std::string GetConfigFolderFor(bool common, const std::string& company, const std::string& product);
// The same folder's name, without making it: for a reader that makes it only when it writes.
std::string ConfigFolderNameFor(bool common, const std::string& company, const std::string& product);
std::string GetDefaultCallsFolder(); // {documents}/My Calls/

std::string GetLongFullPath(const std::string& path);
inline std::string StripTrailingBackslash(const std::string& path)
{
    return GetLongFullPath(path);
}
std::string GetFullPath(const std::string& path);
inline std::string StripLongPathPrefix(const std::string& path)
{
    return GetFullPath(path);
}
std::string GetParentFolder(const std::string& path);
std::string GetFileTitle(const std::string& path, bool withoutExtension);
// Creates a new empty file (mode 0600) in the temporary folder; empty on failure.
std::string MakeTempFileName(const std::string& prefix);

// The product version compiled into every module, "a.b.c.d".
std::string GetModuleVersion(const void* module = nullptr);
std::string GetFileVersionText();
std::string GetOSDescription();

std::string FormatDuration(int64_t samples, bool withTenths);
std::string FormatTimeW(std::time_t seconds, const char* format);

// Legacy 8-bit text to UTF-8: kept when it is valid UTF-8, else read as Windows-1252.
std::string NarrowToWide(const std::string& text);
// UTF-8 to UTF-16 and back; invalid sequences are skipped.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
// A file name's bytes as UTF-16 and back without loss: a byte that is no part of valid
// UTF-8 (a Latin-1 name) stands as the lone low surrogate U+DC00 + byte, which no valid text
// holds, so the name read back opens the same file.
std::u16string PathBytesToWide(const std::string& bytes);
std::string WideToPathBytes(const std::u16string& wide);
bool IsValidUtf8(const std::string& text);

} // namespace QVSysUtils
