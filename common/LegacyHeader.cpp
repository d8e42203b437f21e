/*
 * Reads and writes the legacy header field by field at fixed offsets, with integers little-endian
 * and texts as raw bytes, and converts texts at the field boundaries. Parse fills a zeroed header
 * from as many bytes as are given, while Serialize writes every field into a zero-filled array.
 * CorrectedStartTime reads the source name to decide whether to shift the stored time.
 */
#include "common/LegacyHeader.h"

#include <cstring>
#include <ctime>

#include "common/LittleEndian.h"
#include "common/QVSysUtils.h"

namespace {

// Field offsets of the stored layout.
enum : size_t {
    // Each offset is the previous one plus its field's size, as 16 + 128 caller-id bytes gives
    // 144; the last field ends at 1440, and kSizeV1 ends at kPartFlag.
    kVersion = 0,
    kHeaderSize = 4,
    kFormat = 8,
    kImportant = 12,
    kCallerId = 16,
    kComment = 144,
    kStartTime = 1168,
    kDuration = 1172,
    kPartFlag = 1176,
    kTerminalId = 1180,
    kCallType = 1308,
    kSourceName = 1312,
    kRingTime = 1432,
    kReserved = 1436,
};

struct FieldReader
{
    const uint8_t* bytes;
    size_t size;
    void Int(size_t at, int32_t& v) const
    {
        // An integer is read only when all four of its bytes lie within the data, so a partly
        // covered one stays zero.
        if (at + 4 <= size)
            v = le::GetI32(bytes + at);
    }
    template <size_t N> void Chars(size_t at, char (&field)[N]) const
    {
        // A text field cut by the end of the data is copied in part, and the rest of it stays
        // zero.
        if (at < size)
            std::memcpy(field, bytes + at, std::min(N, size - at));
    }
};

} // namespace

LegacyHeader LegacyHeader::Zeroed()
{
    LegacyHeader h;
    // The four fields with nonzero defaults are cleared, so every field starts at zero.
    h.version = h.headerSize = h.format = h.callType = 0;
    return h;
}

std::array<uint8_t, LegacyHeader::kSize> LegacyHeader::Serialize() const
{
    std::array<uint8_t, kSize> b{};
    le::PutI32(&b[kVersion], version);
    le::PutI32(&b[kHeaderSize], headerSize);
    le::PutI32(&b[kFormat], format);
    le::PutI32(&b[kImportant], important);
    std::memcpy(&b[kCallerId], callerId, sizeof callerId);
    std::memcpy(&b[kComment], comment, sizeof comment);
    le::PutI32(&b[kStartTime], startTime);
    le::PutI32(&b[kDuration], duration);
    le::PutI32(&b[kPartFlag], partFlag);
    std::memcpy(&b[kTerminalId], terminalId, sizeof terminalId);
    le::PutI32(&b[kCallType], callType);
    std::memcpy(&b[kSourceName], sourceName, sizeof sourceName);
    le::PutI32(&b[kRingTime], ringTime);
    le::PutI32(&b[kReserved], reserved);
    return b;
}

LegacyHeader LegacyHeader::Parse(const uint8_t* bytes, size_t size)
{
    LegacyHeader h = Zeroed();
    // Data longer than kSize is read only up to kSize.
    const FieldReader r{bytes, std::min(size, kSize)};
    r.Int(kVersion, h.version);
    r.Int(kHeaderSize, h.headerSize);
    r.Int(kFormat, h.format);
    r.Int(kImportant, h.important);
    r.Chars(kCallerId, h.callerId);
    r.Chars(kComment, h.comment);
    r.Int(kStartTime, h.startTime);
    r.Int(kDuration, h.duration);
    r.Int(kPartFlag, h.partFlag);
    r.Chars(kTerminalId, h.terminalId);
    r.Int(kCallType, h.callType);
    r.Chars(kSourceName, h.sourceName);
    r.Int(kRingTime, h.ringTime);
    r.Int(kReserved, h.reserved);
    return h;
}

std::string LegacyHeader::RawText(const char* field, size_t size)
{
    // A field with no zero byte is taken whole, so a full field never reads past its end.
    const void* end = std::memchr(field, 0, size);
    return std::string(field, end ? static_cast<const char*>(end) - field : size);
}

std::string LegacyHeader::TextOf(const char* field, size_t size)
{
    return QVSysUtils::NarrowToWide(RawText(field, size));
}

void LegacyHeader::SetTextOf(char* field, size_t size, const std::string& text)
{
    // size - 1 keeps the last byte zero. For a 3-byte field and "aéb" (61 C3 A9 62), n starts at 2
    // on A9, a continuation byte, and backs off to 1, so only "a" is stored.
    size_t n = std::min(text.size(), size - 1);
    // Never cut a UTF-8 sequence in half.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), n);
}

int64_t LegacyHeader::CorrectedStartTime() const
{
    const std::string source = RawText(sourceName, sizeof sourceName);
    int64_t t = startTime;
    // The names are compared whole, up to the field's zero byte. For a zone at UTC+1, timezone is
    // -3600, so a stored local 10:00 becomes 09:00 UTC.
    if (source == "QRMX" || source == "TJwMX" || source == "Ostrelix") {
        tzset();
        t += static_cast<int64_t>(timezone); // seconds west of UTC
    }
    return t;
}
