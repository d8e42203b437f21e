#pragma once
// The folder of the programs' single-instance locks and sockets and of the open-recording
// pipe: one per user id, private to it, and short enough for a socket's path.
#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

// Room kept for the longest name the programs put in the runtime folder ("ZyRecorder.sock").
constexpr std::size_t kRuntimeNameRoom = 32;

// The first of these that is the user's own and leaves room for a socket's path:
// $XDG_RUNTIME_DIR; where that is unset, /run/user/<uid> when it exists with mode 0700 (the
// base is $ZYR_USER_RUNTIME_BASE where set, for tests); then the lasting folder below. An XDG
// variable holding a relative path counts as unset. Empty when none is left, and then `why`
// says what is wrong; `passedOver` (when given) says which candidates were not used and why.
std::filesystem::path RuntimeFolder(std::string* why = nullptr, std::string* passedOver = nullptr);

// The same without the session's folders, so that it outlives the session:
// <user cache folder>/zyr-runtime-<host> where that cache folder is the user's own;
// /tmp/zyr-<uid>; a folder /tmp/zyr-<uid>-XXXXXX of the user's (made when there is none),
// where another user made /tmp/zyr-<uid> first. Folders it makes are 0700, and one that
// another user made or may enter is never used.
std::filesystem::path LastingRuntimeFolder(std::string* why = nullptr, std::string* passedOver = nullptr);

} // namespace platform
