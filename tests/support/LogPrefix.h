#pragma once
// The time prefix a log entry made at a given time must carry: local time, milliseconds cut.
// Prefixes sort as their times do, so an entry's can be checked against times taken around it.
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <string>

inline std::string LogPrefixAt(const timeval& tv)
{
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d : ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    return text;
}

inline std::string LogPrefixNow()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return LogPrefixAt(tv);
}
