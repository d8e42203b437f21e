#pragma once
// Byte-level reading and writing of the catalogue file's records: little-endian fields,
// the absolute file position that the header scrambling depends on, and the bytes left in
// the file, against which every count is checked before anything is reserved or read.
// Errors throw CacheFormatError; nothing here trusts a count it has not checked.
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

class CacheFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads from a stream whose total size is known; Position() is the absolute file offset.
class CacheRecordReader
{
public:
    CacheRecordReader(std::istream& in, uint64_t totalSize, uint64_t position = 0);

    void Read(void* data, size_t count);
    uint8_t U8();
    uint32_t U32();
    int64_t I64();
    float F32();
    std::string Bytes(uint32_t count);
    // The next count bytes, valid until the next read (one buffer serves every record).
    std::string_view View(uint32_t count);
    // The next count bytes as header text, unscrambled, valid as View's.
    std::string_view HeaderText(uint32_t count);

    uint64_t Position() const { return position_; }
    uint64_t Remaining() const { return total_ > position_ ? total_ - position_ : 0; }
    bool AtEnd() const { return Remaining() == 0; }
    // Throws unless count items of at least itemSize bytes each can still follow.
    void Need(uint64_t count, uint64_t itemSize, const char* what) const;

private:
    char* Take(uint32_t count);

    std::istream& in_;
    std::string scratch_; // View's bytes
    uint64_t total_;
    uint64_t position_;
};

// Collects records in memory from a given absolute file position; the owner flushes the
// buffer to the file as it grows, and the position keeps counting.
class CacheRecordWriter
{
public:
    explicit CacheRecordWriter(uint64_t position = 0) : start_(position) {}

    void Write(const void* data, size_t count) { buffer_.append(static_cast<const char*>(data), count); }
    void U8(uint8_t v) { Write(&v, 1); }
    void U32(uint32_t v);
    void I64(int64_t v);
    void F32(float v);

    uint64_t Position() const { return start_ + buffer_.size(); }
    const std::string& Buffer() const { return buffer_; }
    // Writes the buffer to the descriptor and empties it; throws on a write error.
    void FlushTo(int fd);

private:
    uint64_t start_;
    std::string buffer_;
};

// The header text's scrambling: every whole 4-byte group XORed with (position ^ mask) as a
// little-endian word, the remaining bytes with its low byte. The same call undoes it.
void ScrambleHeaderText(std::string& text, uint32_t position);
void ScrambleHeaderText(char* text, size_t size, uint32_t position);
extern const uint32_t kHeaderTextMask;
