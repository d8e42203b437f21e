// The header accessors of ZyRFile: typed reads with defaults, and setters that change the
// tree (and mark it modified) only when the value really differs.
#include <ctime>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/ZyRFile.h"

namespace {

// Builds a header path by putting kAttr in front of name; every attribute accessor below goes
// through it, so they all share one prefix.
std::string Attr(const char* name)
{
    return std::string(ZyRFile::kAttr) + name;
}

} // namespace

// The four getters take the recursive lock and return the type's default (empty text, 0 or false)
// when the path is missing or its text does not convert to the type, so an absent value and a
// stored default read the same.
std::string ZyRFile::GetHeaderString(const std::string& path) const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return header_.get<std::string>(path, "");
}

int ZyRFile::GetHeaderInt(const std::string& path) const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return header_.get<int>(path, 0);
}

int64_t ZyRFile::GetHeaderInt64(const std::string& path) const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return header_.get<int64_t>(path, 0);
}

bool ZyRFile::GetHeaderBool(const std::string& path) const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return header_.get<bool>(path, false);
}

// Only the typed setters call this, and they hold lock_ when they do. current is what the getter
// returns, so a value equal to the default on a missing path returns true without creating a node
// or setting headerModified_: SetHeaderInt("x", 0) on a header with no "x" adds nothing. A put
// that throws is logged and reported as false, and headerModified_ stays as it was.
template <class T> bool ZyRFile::SetHeaderValue(const std::string& path, const T& value, const T& current)
{
    if (value == current)
        return true;
    try {
        header_.put(path, value);
        headerModified_ = true;
        return true;
    } catch (const boost::property_tree::ptree_error& e) {
        AppLog().Printf("*** ERROR *** ZyRFileV6: Ptree error: %s.\n", e.what());
        return false;
    }
}

// Each setter locks and then calls its getter, which takes the same recursive mutex again, so the
// read and the write happen under one hold of the lock.
bool ZyRFile::SetHeaderString(const std::string& path, const std::string& value)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return SetHeaderValue(path, value, GetHeaderString(path));
}

bool ZyRFile::SetHeaderInt(const std::string& path, int value)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return SetHeaderValue(path, value, GetHeaderInt(path));
}

bool ZyRFile::SetHeaderInt64(const std::string& path, int64_t value)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return SetHeaderValue(path, value, GetHeaderInt64(path));
}

bool ZyRFile::SetHeaderBool(const std::string& path, bool value)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return SetHeaderValue(path, value, GetHeaderBool(path));
}

// Replaces the whole tree without touching headerModified_; LoadHeader installs each freshly
// parsed header this way.
void ZyRFile::SetHeaderTree(const Tree& tree)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    header_ = tree;
}

// Returns a copy taken under the lock, so the caller can read it without holding lock_.
ZyRFile::Tree ZyRFile::GetHeaderTree() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return header_;
}

// The codec is made before the value is stored, so an unsupported format changes nothing.
void ZyRFile::SetFormat(int format)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    CreateCodecFor(format);
    SetHeaderInt(Attr("format"), format);
}

int ZyRFile::GetFormat() const
{
    return GetHeaderInt(Attr("format"));
}
bool ZyRFile::SetTerminalId(const std::string& text)
{
    return SetHeaderString(Attr("terminal_id"), text);
}
bool ZyRFile::SetCallerId(const std::string& text)
{
    return SetHeaderString(Attr("caller_id"), text);
}
bool ZyRFile::SetTime(int64_t time)
{
    return SetHeaderInt64(Attr("time"), time);
}
int64_t ZyRFile::GetTime() const
{
    return GetHeaderInt64(Attr("time"));
}
bool ZyRFile::SetDuration(int seconds)
{
    return SetHeaderInt(Attr("duration"), seconds);
}
bool ZyRFile::SetRingTime(int seconds)
{
    return SetHeaderInt(Attr("ring_time"), seconds);
}
bool ZyRFile::SetCallType(int callType)
{
    return SetHeaderInt(Attr("call_type"), callType);
}
bool ZyRFile::SetImportant(int important)
{
    return SetHeaderInt(Attr("important"), important);
}
int ZyRFile::GetImportant() const
{
    return GetHeaderInt(Attr("important"));
}
// Part 0 is stored as complete = true; any other value is stored as false.
bool ZyRFile::SetPartFlag(int part)
{
    return SetHeaderBool(Attr("complete"), part == 0);
}
bool ZyRFile::SetSilenced(bool silenced)
{
    return SetHeaderBool(Attr("silenced"), silenced);
}
bool ZyRFile::SetIncoming()
{
    return SetHeaderString(Attr("direction"), "incoming");
}
bool ZyRFile::SetOutgoing()
{
    return SetHeaderString(Attr("direction"), "outgoing");
}
// When a direction exists, its node stays and holds empty text. A header with no direction is left
// unchanged, because the new value equals the getter's default.
bool ZyRFile::ClearDirection()
{
    return SetHeaderString(Attr("direction"), "");
}

// Replaces any existing Bookmarks child with a fresh one, so the stored list is exactly the
// entries given minus those with start >= end (an entry from 10 to 10 is dropped). The header is
// marked modified even when the list is unchanged; an empty vector leaves an empty Bookmarks node.
bool ZyRFile::SetBookmarks(const std::vector<Bookmark>& bookmarks)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    try {
        Tree& list = header_.put_child("Bookmarks", Tree());
        for (const auto& b : bookmarks) {
            if (b.start >= b.end)
                continue;
            Tree& node = list.add_child("Bookmark", Tree());
            node.put("<xmlattr>.name", b.name);
            node.put("<xmlattr>.start", b.start);
            node.put("<xmlattr>.end", b.end);
        }
        headerModified_ = true;
        return true;
    } catch (const boost::property_tree::ptree_error& e) {
        AppLog().Printf("*** ERROR *** ZyRFileV6: Ptree error: %s.\n", e.what());
        return false;
    }
}

// Only children keyed Bookmark are read, in stored order. Missing attributes read as empty text or
// 0, and no start < end check is made here.
std::vector<ZyRFile::Bookmark> ZyRFile::GetBookmarks() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::vector<Bookmark> out;
    const auto list = header_.get_child_optional("Bookmarks");
    if (!list)
        return out;
    for (const auto& [key, node] : *list) {
        if (key != "Bookmark")
            continue;
        out.push_back({node.get<std::string>("<xmlattr>.name", ""), node.get<int>("<xmlattr>.start", 0),
                       node.get<int>("<xmlattr>.end", 0)});
    }
    return out;
}

// These read a tree passed in, such as one from GetHeaderTree, and take no lock. A missing
// direction is neither incoming nor outgoing.
bool IsIncoming(const ZyRFile::Tree& header)
{
    return header.get<std::string>(Attr("direction"), "") == "incoming";
}
bool IsOutgoing(const ZyRFile::Tree& header)
{
    return header.get<std::string>(Attr("direction"), "") == "outgoing";
}

// Times before 1970 have no text, as on the system the recordings come from.
std::string FormatTimeW(const char* format, int64_t time)
{
    // A null format also gives empty text. The int64 value is narrowed to std::time_t before
    // formatting.
    if (!format || time < 0)
        return {};
    return QVSysUtils::FormatTimeW(static_cast<std::time_t>(time), format);
}

std::string FormatTime64(int64_t time)
{
    // %x %X gives the locale's date followed by its time.
    return FormatTimeW("%x %X", time);
}

// Example: 2 days and 3 hours give (48 + 3) * 3600 = 183600 seconds. No overflow check is made.
int64_t DaysHoursToSeconds(int64_t days, int64_t hours)
{
    return (days * 24 + hours) * 3600;
}
