#pragma once
// The careful copy of the transfer: a recording is copied under a temporary name in the
// destination folder, synced with its folder, read back for its CRC-32 and only then
// renamed into place. An existing destination is never replaced: a byte-identical one
// counts as the copy (a pass cut short after its rename), a different one keeps its name
// and the copy takes the next free "-N" name.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/UniqueFd.h"

// An exclusive flock on a recording, held while open. Writers hold it on the file they
// write; the transfer takes it on what it moves, so neither touches a file the other has.
class RecordingHold
{
public:
    RecordingHold() = default;
    ~RecordingHold() { Release(); }
    RecordingHold(const RecordingHold&) = delete;
    RecordingHold& operator=(const RecordingHold&) = delete;

    // Opens an existing regular file (never following a link) read-only, or with
    // forWriting read-write, and locks it without waiting: 0, EWOULDBLOCK when someone holds
    // it, ENOENT when it was moved away before the lock was taken, or the errno.
    int Take(const std::string& path, bool forWriting = false);
    void Release();
    int Fd() const { return fd_.get(); }

private:
    platform::UniqueFd fd_;
};

// True when another descriptor holds the file's exclusive lock.
bool IsRecordingHeld(const std::string& path);
// Locks an open descriptor of a file being written (without waiting); false when held.
bool HoldOpenFile(int fd);

enum class CopyOutcome {
    Placed,   // the verified copy lies at `placed`
    Failed,   // it could not be written (full disk, no folder, ...); nothing left behind
    Mismatch, // it was written but read back differently or not at all; nothing left behind
};

// Copies the open source whose CRC is known to `dest` (or a free variant of its name).
// `adjust`, when given, may rewrite the verified temporary copy before it is placed (the
// recovered header); `placed` receives the final path.
// error, when given, receives the errno of a failure (0 for a copy that read back differently).
CopyOutcome CopyVerified(int sourceFd, uint32_t sourceCrc, const std::string& dest, std::string& placed,
                         const std::function<void(int fd)>& adjust = {}, int* error = nullptr);

// Copies the whole of the open file from (read from its start, wherever its position is) to
// to's position; false on any failure.
bool CopyContent(int from, int to);

// Renames a finished temporary file to dest or a free "-N" variant, keeping an existing
// different file; an identical one takes the place of the rename. 0 or the errno.
int PlaceFile(const std::string& temp, const std::string& dest, std::string& placed);

// A temporary name beside dest, opened exclusively and locked; -1 with errno on failure.
int CreateTempBeside(const std::string& dest, std::string& tempPath);
// Removes temporary copies that a killed pass left in the folder (and no one holds).
void RemoveStaleCopies(const std::string& folder);
// Byte-for-byte equality of two regular files.
bool SameContent(const std::string& a, const std::string& b);
