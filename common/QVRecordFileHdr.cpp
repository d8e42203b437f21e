/*
 * Reads and writes the legacy recording header at the start of a recording file through stdio
 * streams. Load opens a path once and passes the stream to Read. Read takes the 8-byte head
 * (version and stored size), sends version 5 to ReadEncrypted, and otherwise parses a version 1 or
 * full-size header into hdr. Write and Save go the other way, putting hdr back at position 0
 * without touching what follows. Failures show in return values and in placeholder texts set in
 * hdr's fields.
 */
#include "common/QVRecordFileHdr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "common/LittleEndian.h"
#include "platform/UniqueFd.h"

namespace {

struct FileCloser
{
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// True only when both the seek and a full read of n bytes succeed, so a file too short gives
// false.
bool ReadAt(FILE* stream, long at, uint8_t* buf, size_t n)
{
    return std::fseek(stream, at, SEEK_SET) == 0 && std::fread(buf, 1, n, stream) == n;
}

} // namespace

// A new header carries the current time, cut to 32 bits, and the source text "Unknown" until Read
// replaces them.
CQVRecordFileHdr::CQVRecordFileHdr()
{
    hdr.startTime = static_cast<int32_t>(std::time(nullptr));
    LegacyHeader::SetText(hdr.sourceName, "Unknown");
}

CQVRecordFileHdr::~CQVRecordFileHdr() = default;

// Leaves the stream at its end, and gives 0 when the seek or the tell fails.
int64_t CQVRecordFileHdr::StreamSize(FILE* stream)
{
    if (fseeko(stream, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(stream);
    return size < 0 ? 0 : static_cast<int64_t>(size);
}

// Whole seconds, rounded down; zero or negative counts and unlisted formats give 0. For example,
// format 6 with 80000 bytes gives 10. Format 17 with 25600 bytes is 100 blocks of 256, and
// 100*504/8000 gives 6. Format 49 with 3300 bytes is 100 blocks of 33, and 100*160/8000 gives 2.
int32_t CQVRecordFileHdr::EstimateDuration(int32_t format, int64_t bytes)
{
    if (bytes <= 0)
        return 0;
    switch (format) {
    case 6:
    case 7:
        return static_cast<int32_t>(bytes / 8000);
    case 17:
        return static_cast<int32_t>((bytes >> 8) * 504 / 8000);
    case 49:
        return static_cast<int32_t>((bytes / 33) * 160 / 8000);
    default:
        return 0;
    }
}

// Replaces every field, the source text included, so the caller sees only the error texts.
void CQVRecordFileHdr::ReadFailed()
{
    hdr = LegacyHeader::Zeroed();
    LegacyHeader::SetText(hdr.callerId, "ERROR!");
    LegacyHeader::SetText(hdr.comment, "Disk or network error occured while reading file!");
}

int CQVRecordFileHdr::Read(FILE* stream, const std::string& keyText)
{
    hdr = LegacyHeader::Zeroed();
    LegacyHeader::SetText(hdr.sourceName, "n/a");
    encrypted_ = false;
    uint8_t head[8];
    // The head is read at position 0, which leaves the stream at byte 8, where the fread below
    // continues.
    if (!stream || !ReadAt(stream, 0, head, sizeof head)) {
        ReadFailed();
        return 0;
    }
    const int32_t version = le::GetI32(head);
    const int32_t stored = le::GetI32(head + 4);
    if (version == 5) {
        encrypted_ = true;
        return ReadEncrypted(stream, keyText);
    }
    // An unknown version keeps the zeroed header with the source "n/a".
    if (version < 1 || version > 4)
        return -1;
    // A stored size above 1440 is where the audio begins, so it is kept.
    const int32_t size = version == 1 ? static_cast<int32_t>(LegacyHeader::kSizeV1)
                                      : std::max(stored, static_cast<int32_t>(LegacyHeader::kSize));
    const size_t toRead = version == 1 ? LegacyHeader::kSizeV1 : LegacyHeader::kSize;
    uint8_t bytes[LegacyHeader::kSize] = {};
    std::memcpy(bytes, head, sizeof head);
    // A short remainder is read as zeroes, as the format always did.
    const size_t got = std::fread(bytes + 8, 1, toRead - 8, stream);
    (void)got;
    // Parse replaces every field, so the source text set above is saved first; a version 1 header
    // then reports "n/a" rather than what Parse found.
    const std::string source = LegacyHeader::RawText(hdr.sourceName, sizeof hdr.sourceName);
    hdr = LegacyHeader::Parse(bytes, toRead);
    if (version == 1)
        LegacyHeader::SetText(hdr.sourceName, source);
    hdr.headerSize = size;
    // Only version 4 with no stored duration is estimated, from the bytes after the header; a
    // failed size gives a negative count and so 0.
    if (version == 4 && hdr.duration == 0)
        hdr.duration = EstimateDuration(hdr.format, StreamSize(stream) - size);
    return size;
}

int CQVRecordFileHdr::ReadEncrypted(FILE* stream, const std::string& keyText)
{
    if (keyText.empty() || !stream)
        return 0;
    uint8_t prefix[LegacyHeader::kPrefixSize];
    if (!ReadAt(stream, 0, prefix, sizeof prefix))
        return 0;
    // The file's selector and key text are kept even when the key does not match.
    selector_ = le::GetI32(prefix + 4);
    char key[LegacyHeader::kKeyTextSize + 1] = {};
    for (size_t i = 0; i < LegacyHeader::kKeyTextSize; ++i)
        key[i] = static_cast<char>(static_cast<uint8_t>(prefix[8 + i] - kKeyTextOffset));
    keyText_ = std::string(key);
    if (keyText != keyText_)
        return 0;
    uint8_t enc[LegacyHeader::kSize], plain[LegacyHeader::kSize];
    // The encrypted header follows the prefix directly, from where ReadAt left the stream.
    if (std::fread(enc, 1, sizeof enc, stream) != sizeof enc)
        return 0;
    if (cipher_.Decrypt(keyText_, selector_, enc, sizeof enc, plain) != sizeof plain)
        return 0;
    hdr = LegacyHeader::Parse(plain, sizeof plain);
    return static_cast<int>(LegacyHeader::kSize);
}

int CQVRecordFileHdr::Load(const std::string& path, const std::string& keyText)
{
    if (path.empty())
        return 0;
    // The flag is set before the open, so a failed open is also returned again; an empty path
    // returns 0 without setting it.
    if (loaded_)
        return loadResult_;
    loaded_ = true;
    FilePtr file(platform::FdOpen(platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), "rb"));
    if (!file) {
        // A usable placeholder: version 4, full header size, and format and call type -1.
        hdr = LegacyHeader::Zeroed();
        hdr.version = 4;
        hdr.headerSize = static_cast<int32_t>(LegacyHeader::kSize);
        hdr.format = hdr.callType = -1;
        LegacyHeader::SetText(hdr.sourceName, "Load failed");
        return loadResult_ = 0;
    }
    return loadResult_ = Read(file.get(), keyText);
}

int CQVRecordFileHdr::Write(FILE* stream)
{
    if (!stream || encrypted_ || std::fseek(stream, 0, SEEK_SET) != 0)
        return 0;
    // Any version but 1 goes out as 4 with a header size of at least kSize, so a larger stored
    // size survives.
    if (hdr.version != 1) {
        hdr.version = 4;
        hdr.headerSize = std::max(hdr.headerSize, static_cast<int32_t>(LegacyHeader::kSize));
    }
    const auto bytes = hdr.Serialize();
    const size_t size = hdr.version == 1 ? LegacyHeader::kSizeV1 : LegacyHeader::kSize;
    // fwrite counts whole items: one item of size bytes, so 1 means the full header went out.
    return std::fwrite(bytes.data(), size, 1, stream) == 1 ? 1 : 0;
}

bool CQVRecordFileHdr::Save(const std::string& path)
{
    // The file is opened without truncation, so the audio after the header stays. A symbolic link
    // at the path is refused, and a new file gets mode 0640.
    FilePtr file(platform::FdOpen(
        platform::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640)), "r+b"));
    if (!file)
        return false;
    const bool ok = Write(file.get()) == 1;
    std::fseek(file.get(), 0, SEEK_END);
    // The flush result counts as well, so a write that fails only when the buffer is emptied still
    // returns false.
    return std::fflush(file.get()) == 0 && ok;
}

int64_t CQVRecordFileHdr::CorrectedStartTime() const
{
    return hdr.CorrectedStartTime();
}
