#pragma once
// The fixed-layout header of legacy recordings (versions 1 to 4; version 5 is the same
// 1440 bytes encrypted behind a 48-byte prefix). Texts are zero-ended within their field;
// the recorder stores UTF-8, older files may hold Windows-1252.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct LegacyHeader
{
    static constexpr size_t kSize = 1440;
    static constexpr size_t kSizeV1 = 1176;
    static constexpr size_t kPrefixSize = 48; // version 5
    static constexpr size_t kKeyTextSize = 40;

    int32_t version = 4;
    int32_t headerSize = static_cast<int32_t>(kSize);
    int32_t format = -1;
    int32_t important = 0;
    char callerId[128] = {};
    char comment[1024] = {};
    int32_t startTime = 0;
    int32_t duration = 0;
    int32_t partFlag = 0;
    char terminalId[128] = {};
    int32_t callType = -1;
    char sourceName[120] = {};
    int32_t ringTime = 0;
    int32_t reserved = 0;

    std::array<uint8_t, kSize> Serialize() const;
    // The start time, moved by the local zone's offset from UTC (without daylight saving)
    // for the three sources that stored local time.
    int64_t CorrectedStartTime() const;
    // Reads the fields that lie within the given bytes (at most kSize); the rest stay zero.
    static LegacyHeader Parse(const uint8_t* bytes, size_t size);
    static LegacyHeader Zeroed();

    // A field's text up to its zero byte, never past the field; legacy 8-bit text that is
    // not valid UTF-8 is read as Windows-1252.
    template <size_t N> static std::string Text(const char (&field)[N]) { return TextOf(field, N); }
    // Stores UTF-8 text, cut (between characters) to leave room for the zero byte.
    template <size_t N> static void SetText(char (&field)[N], const std::string& text)
    {
        SetTextOf(field, N, text);
    }
    static std::string RawText(const char* field, size_t size);

private:
    static std::string TextOf(const char* field, size_t size);
    static void SetTextOf(char* field, size_t size, const std::string& text);
};
