#pragma once
// Whole writes and reads of a file descriptor: a short transfer or EINTR is not an end. Opening a file
// that may be made by this call with the mode its place asks for.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace platform {

// Writes all count bytes at the current position; false on an error (errno tells).
bool WriteFully(int fd, const void* data, size_t count);
// The same at the given offset (pwrite), leaving the file position alone.
bool WriteFullyAt(int fd, const void* data, size_t count, int64_t offset);
// Reads all count bytes at the given offset (pread); false on an error or when the file
// ends first (errno EIO then).
bool ReadFullyAt(int fd, void* data, size_t count, int64_t offset);

// open(2) with O_CREAT added: a file this call makes gets exactly SharedFileMode(path, mode)
// (Folders.h), past the umask, so that inside the machine-wide tree the group can write it.
// -1 with errno on failure.
int OpenCreating(const std::filesystem::path& path, int flags, unsigned mode);

} // namespace platform
