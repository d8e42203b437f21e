#pragma once
// A disk that stops taking writes (a pulled stick, a share gone away) as the program syncs a
// file: while Refuse() is set, each fdatasync fails with EIO. Takes effect in a test program one
// of whose source files includes NoReplaceRefusal.h, whose fdatasync asks Refused().
#include <atomic>

namespace syncrefusal {

inline std::atomic<bool>& Refuse()
{
    static std::atomic<bool> refuse{false};
    return refuse;
}

inline bool Refused()
{
    return Refuse().load();
}

} // namespace syncrefusal
