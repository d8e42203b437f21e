#pragma once
// Sets the time zone (TZ) for one scope and restores the one before it.
#include <stdlib.h>
#include <time.h>

#include <string>

class ZoneScope
{
public:
    explicit ZoneScope(const std::string& zone)
    {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool had_ = false;
    std::string old_;
};
