#pragma once
// A move-only owner of one file descriptor: the descriptor is closed when its owner goes,
// so a function with several ways out closes it once, and a descriptor handed on with
// release() is closed by nobody here. -1 means "owns nothing".
#include <cstdio>

namespace platform {

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor held (if any) and takes fd in its place.
    void reset(int fd = -1) noexcept;

    // Closes now and returns what close returned (-1 with errno set, or 0; 0 when nothing
    // was held): a file written learns of a failed delayed write only here. Owns nothing
    // afterwards, whatever the result.
    int close() noexcept;

private:
    int fd_ = -1;
};

// fdopen that takes the owner: the stream owns the descriptor from then on; when no stream
// can be made, the descriptor is closed here. Null for an empty owner.
std::FILE* FdOpen(UniqueFd fd, const char* mode) noexcept;

} // namespace platform
