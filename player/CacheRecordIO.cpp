/*
 * Reads and writes the catalogue's little-endian records. The reader checks every count against
 * the bytes left before reserving or reading, and tracks the absolute position. The writer buffers
 * fields and advances its start position on each flush. Header text is scrambled with a key made
 * from its own file position, so writer and reader must use the same offset.
 */
#include "player/CacheRecordIO.h"

#include <cerrno>
#include <cstring>

#include "common/LittleEndian.h"
#include "platform/FileIO.h"

const uint32_t kHeaderTextMask = 0x5A7C3E91u;

CacheRecordReader::CacheRecordReader(std::istream& in, uint64_t totalSize, uint64_t position)
    : in_(in), total_(totalSize), position_(position)
{
}

void CacheRecordReader::Read(void* data, size_t count)
{
    // A bad count and a short stream throw the same error.
    if (count > Remaining())
        throw CacheFormatError("unexpected end of cache file");
    if (count == 0)
        return;
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
    if (static_cast<size_t>(in_.gcount()) != count)
        throw CacheFormatError("unexpected end of cache file");
    position_ += count;
}

char* CacheRecordReader::Take(uint32_t count)
{
    // Refused before resize, so a corrupt count cannot cause a huge allocation.
    Need(count, 1, "text");
    scratch_.resize(count);
    Read(scratch_.data(), count);
    return scratch_.data();
}

std::string_view CacheRecordReader::View(uint32_t count)
{
    return {Take(count), count};
}

std::string_view CacheRecordReader::HeaderText(uint32_t count)
{
    // Taken before Take advances the position; only its low 32 bits enter the key.
    const auto position = static_cast<uint32_t>(position_);
    char* text = Take(count);
    ScrambleHeaderText(text, count, position);
    return {text, count};
}

uint8_t CacheRecordReader::U8()
{
    uint8_t v = 0;
    Read(&v, 1);
    return v;
}

uint32_t CacheRecordReader::U32()
{
    uint8_t b[4];
    Read(b, 4);
    return le::Get32(b);
}

int64_t CacheRecordReader::I64()
{
    uint8_t b[8];
    Read(b, 8);
    // The low half comes first: bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
    return static_cast<int64_t>(le::Get32(b) | (static_cast<uint64_t>(le::Get32(b + 4)) << 32));
}

float CacheRecordReader::F32()
{
    uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::string CacheRecordReader::Bytes(uint32_t count)
{
    Need(count, 1, "text");
    std::string s(count, '\0');
    Read(s.data(), count);
    return s;
}

void CacheRecordReader::Need(uint64_t count, uint64_t itemSize, const char* what) const
{
    // Dividing keeps count * itemSize from overflowing; an itemSize of 0 always passes.
    if (itemSize != 0 && count > Remaining() / itemSize)
        throw CacheFormatError(std::string("count of ") + what + " larger than the file");
}

void CacheRecordWriter::U32(uint32_t v)
{
    uint8_t b[4];
    le::Put32(b, v);
    Write(b, 4);
}

void CacheRecordWriter::I64(int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    U32(static_cast<uint32_t>(u));
    U32(static_cast<uint32_t>(u >> 32));
}

void CacheRecordWriter::F32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
}

void CacheRecordWriter::FlushTo(int fd)
{
    if (!platform::WriteFully(fd, buffer_.data(), buffer_.size()))
        throw std::runtime_error(std::string("Cannot write cache file: ") + std::strerror(errno));
    // start_ keeps counting the flushed bytes, so Position stays absolute.
    start_ += buffer_.size();
    buffer_.clear();
}

void ScrambleHeaderText(std::string& text, uint32_t position)
{
    ScrambleHeaderText(text.data(), text.size(), position);
}

void ScrambleHeaderText(char* text, size_t size, uint32_t position)
{
    const uint32_t key = position ^ kHeaderTextMask;
    // A 6-byte text has one whole word, and its last 2 bytes are XORed with the key's low byte.
    const size_t whole = size / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) {
        auto* p = reinterpret_cast<uint8_t*>(text + i);
        le::Put32(p, le::Get32(p) ^ key);
    }
    for (size_t i = whole; i < size; ++i)
        text[i] = static_cast<char>(text[i] ^ (key & 0xFF));
}
