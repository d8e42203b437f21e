#pragma once
// Whole writes and reads of a file descriptor: a short transfer or EINTR is not an end. Opening a file
// that may be made by this call with the mode its place asks for.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Writes all count bytes at the current position; false on an error (errno tells).
bool WriteFully(int fd, const void* data, size_t count);
// The same at the given offset (pwrite), leaving the file position alone.
bool WriteFullyAt(int fd, const void* data, size_t count, int64_t offset);
// Reads all count bytes at the given offset (pread); false on an error or when the file
// ends first (errno EIO then).
bool ReadFullyAt(int fd, void* data, size_t count, int64_t offset);

// At most `limit` bytes from the start of the regular file at `path`; nullopt for a link, a pipe,
// a device or a folder in its place, which is neither followed nor waited on (a file in a folder
// that others may write), and on an error. `owner` (when given) gets the file's uid.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, size_t limit,
                                           uid_t* owner = nullptr);

// open(2) with O_CREAT added: a file this call makes gets exactly SharedFileMode(path, mode)
// (Folders.h), past the umask, so that inside the machine-wide tree the group can write it.
// -1 with errno on failure.
int OpenCreating(const std::filesystem::path& path, int flags, unsigned mode);

} // namespace platform
