/*
 * Turns a ZyRFilterConfig into a ZyRFilter and tests catalogue entries against it. SetConfig
 * resets the filter, maps the time code to local-midnight bounds with the calendar helpers, and
 * copies the other criteria. Match checks folder, file name, and the encrypted and silenced flags,
 * then MatchHeader checks the recorded fields; every test stops at the first miss.
 */
#include "player/ZyRFilter.h"

#include <fnmatch.h>

#include "common/QVSysUtils.h"
#include "common/ZyRFile.h"
#include "player/ZyRCacheEntry.h"

namespace {

// -1 accepts either value, 0 requires have false, and any other value requires it true, so want 2
// with have true matches.
bool ThreeState(int32_t want, bool have)
{
    return want < 0 || (want != 0) == have;
}

// Negative times, a failed conversion and a year before 1900 (tm_year < 0) all throw.
std::tm LocalDay(int64_t time)
{
    std::tm tm = {};
    const std::time_t t = static_cast<std::time_t>(time);
    if (time < 0 || !localtime_r(&t, &tm) || tm.tm_year < 0)
        throw std::out_of_range("invalid time");
    return tm;
}

// With tm_isdst -1, mktime decides daylight saving itself, so the midnight is right on either side
// of a change.
int64_t MakeLocal(std::tm tm)
{
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const std::time_t t = mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        throw std::out_of_range("invalid time");
    return t;
}

std::string FolderWithSlash(const std::string& folder)
{
    const std::string f = QVSysUtils::StripTrailingBackslash(folder);
    return !f.empty() && f.back() == '/' ? f : f + "/";
}

} // namespace

int64_t LocalMidnight(int64_t time)
{
    return MakeLocal(LocalDay(time));
}

int64_t StartOfWeek(int64_t time)
{
    const int64_t m = LocalMidnight(time);
    // tm_wday counts from Sunday = 0, so Sunday steps back 6 days to Monday and Wednesday 2. Going
    // to noon of that Monday before taking its midnight absorbs a 23 or 25 hour day.
    const int fromMonday = (LocalDay(m).tm_wday + 6) % 7;
    return LocalMidnight(m - fromMonday * 86400 + 43200);
}

int64_t StartOfMonth(int64_t time)
{
    std::tm tm = LocalDay(LocalMidnight(time));
    tm.tm_mday = 1;
    return MakeLocal(tm);
}

// Example: entry "0123456789" and filter "6789" give n = 4 and match; an empty text on either side
// never matches.
bool NumberMatch(const std::string& entryText, const std::string& filterText)
{
    const size_t n = std::min(entryText.size(), filterText.size());
    return n != 0 && entryText.compare(entryText.size() - n, n, filterText, filterText.size() - n, n) == 0;
}

void ZyRFilterConfig::SetFolder(const std::string& folder, bool include)
{
    folders = {QVSysUtils::StripTrailingBackslash(folder)};
    includeSubfolders = include;
}

void ZyRFilter::SetFolder(const std::string& folder, bool include)
{
    folders_ = {FolderWithSlash(folder)};
    includeSubfolders_ = include;
}

std::string ZyRFilter::FirstFolder() const
{
    if (folders_.empty())
        return {};
    return QVSysUtils::StripTrailingBackslash(folders_.front());
}

void ZyRFilter::SetConfig(const ZyRFilterConfig& config)
{
    SetConfig(config, std::time(nullptr));
}

void ZyRFilter::SetConfig(const ZyRFilterConfig& c, int64_t now)
{
    *this = ZyRFilter();
    // localtime_r need not read the time zone setting itself, so tzset picks up the current zone
    // first.
    tzset();
    int64_t from = -1, to = -1;
    switch (c.timeCode) {
    case 1:
        from = now - DaysHoursToSeconds(0, 1);
        break;
    case 2:
        from = LocalMidnight(now);
        break;
    case 3:
        // Twelve hours before today's midnight lies inside yesterday whatever its length. Last
        // week and last month step back the same way, by 6 days 12 hours and by 15 days.
        to = LocalMidnight(now), from = LocalMidnight(to - DaysHoursToSeconds(0, 12));
        break;
    case 4:
        from = StartOfWeek(now);
        break;
    case 5:
        to = StartOfWeek(now), from = LocalMidnight(to - DaysHoursToSeconds(6, 12));
        break;
    case 6:
        from = StartOfMonth(now);
        break;
    case 7:
        to = StartOfMonth(now), from = StartOfMonth(to - DaysHoursToSeconds(15, 0));
        break;
    case 8:
        // From the first of this month, 45 days back falls in the month two before, so in March
        // from is 1 January.
        from = StartOfMonth(StartOfMonth(now) - DaysHoursToSeconds(45, 0));
        break;
    case 9:
        throw std::invalid_argument("time code 9 has no date range");
    case 10:
        from = LocalMidnight(c.startTime), to = LocalMidnight(c.endTime);
        break;
    case 11:
        from = LocalMidnight(c.startTime);
        break;
    case 12:
        to = LocalMidnight(c.endTime);
        break;
    case 13:
        from = LocalMidnight(c.startTime), to = LocalMidnight(from + DaysHoursToSeconds(1, 12));
        break;
    default:
        break;
    }
    from_ = from;
    to_ = to;
    for (const auto& f : c.folders)
        folders_.push_back(FolderWithSlash(f));
    includeSubfolders_ = c.includeSubfolders;
    durationMin_ = c.durationMin, durationMax_ = c.durationMax;
    ringTimeMin_ = c.ringTimeMin, ringTimeMax_ = c.ringTimeMax;
    callerId = c.callerId;
    calledParty = c.calledParty;
    terminalId = c.extension;
    fileName = c.fileName;
    important_ = c.important;
    encrypted_ = c.encrypted;
    silenced_ = c.silenced;
    if (c.withNotes >= 0)
        withNotes_ = c.withNotes != 0 ? 1 : 0;
}

bool ZyRFilter::MatchFolder(const std::string& path) const
{
    if (folders_.empty())
        return true;
    for (const auto& f : folders_) {
        // A path must start with the folder and be at least two characters longer. Without
        // subfolders no further '/' may follow: for "/rec/", "/rec/a.wav" matches, but
        // "/rec/d/a.wav" only with subfolders.
        if (path.size() < f.size() + 2 || path.compare(0, f.size(), f) != 0)
            continue;
        if (includeSubfolders_ || path.find('/', f.size()) == std::string::npos)
            return true;
    }
    return false;
}

bool ZyRFilter::Match(const ZyRCacheEntry& entry) const
{
    const std::string path = entry.GetPath();
    if (!MatchFolder(path))
        return false;
    if (!fileName.empty() &&
        fnmatch(fileName.c_str(), QVSysUtils::GetFileTitle(path, false).c_str(), FNM_CASEFOLD) != 0)
        return false;
    if (!ThreeState(encrypted_, entry.IsEncrypted()))
        return false;
    if (!ThreeState(silenced_, entry.GetSilenced()))
        return false;
    return MatchHeader(entry);
}

bool ZyRFilter::MatchHeader(const ZyRCacheEntry& entry) const
{
    // The range applies when either bound is positive; a to_ of 0 or less leaves the end open.
    if (from_ > 0 || to_ > 0) {
        const int64_t t = entry.GetTime();
        if (t < from_ || (to_ > 0 && t > to_))
            return false;
    }
    // Duration and ring time are tested only when both of their bounds are set.
    if (durationMin_ >= 0 && durationMax_ >= 0) {
        const int32_t d = entry.GetDuration();
        if (d < durationMin_ || d > durationMax_)
            return false;
    }
    if (ringTimeMin_ >= 0 && ringTimeMax_ >= 0) {
        const int32_t r = entry.GetRingTime();
        if (r < ringTimeMin_ || r > ringTimeMax_)
            return false;
    }
    if (!terminalId.empty() && entry.GetTerminalId() != terminalId)
        return false;
    if (!callerId.empty() && !NumberMatch(entry.GetCallerId(), callerId))
        return false;
    if (!calledParty.empty() && !NumberMatch(entry.GetCalledParty(), calledParty))
        return false;
    if (!ThreeState(important_, entry.GetImportant()))
        return false;
    return ThreeState(withNotes_, !entry.GetComment().empty());
}
