#pragma once
// The open recording file of the engine: one descriptor, created exclusively (an existing
// file is never truncated), written with every result checked, and held with an exclusive
// flock while open so that recovery never takes a file that is being written. Move-only.
#include <cstdint>
#include <span>
#include <string>

#include "platform/UniqueFd.h"

class RecordingFile
{
public:
    RecordingFile() = default;
    RecordingFile(RecordingFile&&) noexcept = default;
    RecordingFile& operator=(RecordingFile&&) noexcept = default;

    // Creates a new file (mode 0640, never following a link); 0 or the errno.
    int Create(const std::string& path);
    // Opens an existing file for update, positioned at its end; 0 or the errno (EBUSY
    // when another descriptor holds its lock).
    int OpenForUpdate(const std::string& path);
    bool IsOpen() const { return bool(fd_); }
    // Appends at the end; false on any short or failed write.
    bool Append(std::span<const uint8_t> data);
    bool WriteAt(int64_t offset, std::span<const uint8_t> data);
    bool Sync();
    // The file's size, or -1 when it is not open or cannot be read.
    int64_t Size() const;
    // Cuts the file back to size (which needs no room on any disk).
    bool Truncate(int64_t size);
    // Closes; false when the close reported an error.
    bool Close();
    // Where the open file lies now (its folder may have been renamed since it was made): true
    // with path set, empty when the file has no name left (deleted, or gone with its folder);
    // false when that cannot be told.
    bool WhereNow(std::string& path) const;
    // True when path names this very file (through a link in a folder's path, say).
    bool IsAt(const std::string& path) const;
    // Writes the whole file into to, an empty new file; false on any failure.
    bool CopyTo(RecordingFile& to) const;

private:
    int CreateHeld(int folder, const std::string& name);

    platform::UniqueFd fd_;
    platform::UniqueFd folder_; // the file's folder (O_PATH), wherever it is moved
    std::string name_;          // the file's name in it
};

// errno of a failed file operation as the Windows error code the recorder's texts know.
int WindowsFileError(int error);
// Copies a file to a new name that must not exist yet (never overwrites); 0 or the errno.
int CopyFileExclusive(const std::string& from, const std::string& to);
// A new recording under folder + title + ".zyr.tmp", where title is base, or base + "-n" when
// that name (or its ".zyr") is taken: two recordings in one second, or a file left for
// recovery, never share a name. Returns 0 with title and path set, or the errno.
int CreateUniqueRecording(RecordingFile& file, const std::string& folder, const std::string& base,
                          std::string& title, std::string& path);
// Renames a finished recording to folder + title + ".zyr", or title + "-n" when taken (never
// overwriting). Returns 0 with final set, or the errno.
int RenameToUniqueName(const std::string& temp, const std::string& folder, const std::string& title,
                       std::string& final);
// Copies a recording to base + ".zyr" (or base + "-n.zyr" when that is taken) and clears
// the copy's important flag; returns the copy's path, or empty when no whole copy with a
// readable header could be made (nothing is left behind then).
std::string MakeSnapshotCopy(const std::string& from, const std::string& base);
