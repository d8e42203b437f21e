/*
 * Writes and reads the header at fixed byte offsets, one byte at a time, so the layout does not
 * depend on the host's byte order or struct padding. Serialize always writes version 4; Parse
 * reads a version 1 header only up to duration.
 */
#include "recorder/RecordingHeader.h"

#include <algorithm>
#include <cstring>

namespace {

void PutInt(uint8_t* at, int32_t v)
{
    // Going through uint32_t keeps the shifts well defined for negative values: -1 becomes four
    // 0xFF bytes.
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt(const uint8_t* at)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

void PutText(uint8_t* at, size_t field, const std::string& text)
{
    // At most field - 1 bytes are copied and the rest stays as the caller zeroed it: a
    // 200-character caller ID fills bytes 0 to 126 of its 128, and byte 127 stays zero for GetText
    // to stop at.
    size_t n = std::min(text.size(), field - 1);
    std::memcpy(at, text.data(), n);
}

std::string GetText(const uint8_t* at, size_t field)
{
    // A field with no zero byte is read whole.
    const uint8_t* end = std::find(at, at + field, 0);
    return std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(end - at));
}

}  // namespace

std::array<uint8_t, RecordingHeader::kSize> RecordingHeader::Serialize() const
{
    std::array<uint8_t, kSize> b{};
    PutInt(&b[0], 4);
    PutInt(&b[4], static_cast<int32_t>(kSize));
    PutInt(&b[8], format);
    PutInt(&b[12], important);
    PutText(&b[16], 128, callerId);
    PutText(&b[144], 1024, comment);
    PutInt(&b[1168], time);
    PutInt(&b[1172], duration);
    PutInt(&b[1176], partial);
    PutText(&b[1180], 128, terminalId);
    PutInt(&b[1308], callType);
    PutText(&b[1312], 120, system);
    PutInt(&b[1432], ringTime);
    return b;
}

bool RecordingHeader::Parse(const uint8_t* data, size_t size)
{
    if (size < 8) return false;
    int32_t version = GetInt(data);
    // A version 1 header ends after duration, at byte 1176; any other version needs all 1440
    // bytes.
    size_t need = version == 1 ? 1176 : kSize;
    if (version < 1 || version > 4 || size < need) return false;
    format = GetInt(data + 8);
    important = GetInt(data + 12);
    callerId = GetText(data + 16, 128);
    comment = GetText(data + 144, 1024);
    time = GetInt(data + 1168);
    duration = GetInt(data + 1172);
    // For version 1, partial and the fields after it keep the values they had before Parse.
    if (version == 1) return true;
    partial = GetInt(data + 1176);
    terminalId = GetText(data + 1180, 128);
    callType = GetInt(data + 1308);
    system = GetText(data + 1312, 120);
    ringTime = GetInt(data + 1432);
    return true;
}
