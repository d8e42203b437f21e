#pragma once
// Takes every free file descriptor of the process for the lifetime of the object, so that
// whatever is built meanwhile cannot open one (an event, a file, a socket). The soft limit
// is lowered first so that only a few hundred descriptors need taking; both are restored.
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

class FdExhaustion
{
public:
    FdExhaustion()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        if (low.rlim_cur > 256)
            low.rlim_cur = 256;
        lowered_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
        for (int fd; (fd = dup(0)) >= 0;)
            fds_.push_back(fd);
    }
    ~FdExhaustion()
    {
        for (int fd : fds_)
            close(fd);
        if (lowered_)
            setrlimit(RLIMIT_NOFILE, &saved_);
    }
    FdExhaustion(const FdExhaustion&) = delete;
    FdExhaustion& operator=(const FdExhaustion&) = delete;

private:
    rlimit saved_{};
    bool lowered_ = false;
    std::vector<int> fds_;
};
