#pragma once
// A query of the player (ZyRFilterConfig: what the query dialog or the Home button chose)
// and the filter built from it (ZyRFilter), whose Match decides for one catalogue entry
// whether it belongs to the result. Three-state flags: -1 any, 0 must be false, else true.
// Folder paths are normalised (absolute, no trailing '/') and compared case-sensitively.
// Times are seconds since 1970; date ranges are local calendar days.
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

class ZyRCacheEntry;

class ZyRFilterConfig
{
public:
    virtual ~ZyRFilterConfig() = default;

    // Time codes: 0 any time, 1 the last hour, 2 today, 3 yesterday, 4 this week, 5 last
    // week, 6 this month, 7 last month, 8 this month and the two before it, 9 none (an
    // error), 10 from the start time's day up to the end time's day, 11 since the start
    // time's day, 12 before the end time's day, 13 the start time's day only.
    int32_t timeCode = 0;
    int64_t startTime = -1;
    int64_t endTime = -1;
    std::string extension;   // the terminal ID, matched exactly
    std::string callerId;    // matched on its last digits (see ZyRFilter)
    std::string calledParty; // likewise
    int32_t ringTimeMin = -1, ringTimeMax = -1;
    int32_t durationMin = -1, durationMax = -1;
    std::vector<std::string> folders;
    bool includeSubfolders = false;
    std::string fileName; // a wildcard on the file name (*, ?, [..]), without regard to case
    int32_t important = -1;
    int32_t encrypted = -1;
    int32_t withNotes = -1; // the recording has a comment
    int32_t silenced = -1;

    void SetFolder(const std::string& folder, bool includeSubfolders);
};

class ZyRFilter
{
public:
    virtual ~ZyRFilter() = default;

    virtual bool Match(const ZyRCacheEntry& entry) const;
    // Throws std::invalid_argument for time code 9 and std::out_of_range for a date that
    // has no local calendar day; the filter is then left as a new one.
    void SetConfig(const ZyRFilterConfig& config);
    void SetConfig(const ZyRFilterConfig& config, int64_t now);
    void SetFolder(const std::string& folder, bool includeSubfolders);
    // The first folder (without the trailing '/'), empty when there is none.
    std::string FirstFolder() const;
    bool IncludesSubfolders() const { return includeSubfolders_; }
    // The time range directly (a bound <= 0 is no bound), for callers that have one.
    void SetTimeRange(int64_t from, int64_t to) { from_ = from, to_ = to; }
    int64_t From() const { return from_; }
    int64_t To() const { return to_; }

    // Criteria, public so that callers may fill the ones no configuration sets.
    std::string terminalId;
    std::string callerId;
    std::string calledParty;
    std::string fileName;

private:
    bool MatchFolder(const std::string& path) const;
    bool MatchHeader(const ZyRCacheEntry& entry) const;

    std::vector<std::string> folders_; // each ending "/"
    bool includeSubfolders_ = true;
    int64_t from_ = -1, to_ = -1;
    int32_t durationMin_ = -1, durationMax_ = -1;
    int32_t ringTimeMin_ = -1, ringTimeMax_ = -1;
    int32_t important_ = -1, withNotes_ = -1, encrypted_ = -1, silenced_ = -1;
};

// Number match: the last n bytes of both texts are equal, n the shorter length (> 0).
bool NumberMatch(const std::string& entryText, const std::string& filterText);

// Local calendar helpers; each throws std::out_of_range when the day cannot be formed.
int64_t LocalMidnight(int64_t time);
int64_t StartOfWeek(int64_t time); // Monday 00:00 of the time's week
int64_t StartOfMonth(int64_t time);
// DaysHoursToSeconds comes with the recording classes (common/ZyRFile.h).
