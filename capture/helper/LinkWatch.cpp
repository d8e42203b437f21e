#include "LinkWatch.h"

#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

LinkWatch::UpTeller LinkWatch::ForAdapter(const std::string& name)
{
    return [name] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return true;
        ifreq request = {};
        strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
        const bool known = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        close(fd);
        // An adapter that went away ends the capture by itself: only one that is there and
        // down is down here.
        return !known || (request.ifr_flags & IFF_UP) != 0;
    };
}

bool LinkWatch::StayedDown(int64_t nowMs)
{
    // The grace's end is judged on a look taken then: an adapter taken away since the last
    // look (set down and deleted, as ifdown takes a bridge away) is no set-down, and its
    // capture's failure says so.
    const bool graceUp = downSince_ >= 0 && nowMs - downSince_ >= kGraceMs;
    if (graceUp || nowMs - lookedAt_ >= kLookMs) {
        lookedAt_ = nowMs;
        if (up_())
            downSince_ = -1;
        else if (downSince_ < 0)
            downSince_ = nowMs;
    }
    return downSince_ >= 0 && nowMs - downSince_ >= kGraceMs;
}

int64_t LinkWatch::WaitMs(int64_t nowMs) const
{
    if (downSince_ < 0)
        return INT64_MAX;
    return std::max<int64_t>(0, std::min(lookedAt_ + kLookMs, downSince_ + kGraceMs) - nowMs);
}
