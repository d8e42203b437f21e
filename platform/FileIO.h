#pragma once
// Whole writes to a file descriptor: a short write or EINTR is not an end.
#include <cstddef>
#include <cstdint>

namespace platform {

// Writes all count bytes at the current position; false on an error (errno tells).
bool WriteFully(int fd, const void* data, size_t count);
// The same at the given offset (pwrite), leaving the file position alone.
bool WriteFullyAt(int fd, const void* data, size_t count, int64_t offset);

} // namespace platform
