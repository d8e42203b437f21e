#pragma once
// The version-4 fixed-layout header that the recorder writes in front of a call's audio
// (1440 bytes, little-endian, texts zero-terminated inside their fields).
#include <array>
#include <cstdint>
#include <string>

struct RecordingHeader {
    static constexpr size_t kSize = 1440;

    int32_t format = -1;
    int32_t important = 0;
    std::string callerId;   // 128 bytes
    std::string comment;    // 1024 bytes
    int32_t time = 0;
    int32_t duration = 0;
    int32_t partial = 0;
    std::string terminalId; // 128 bytes
    int32_t callType = -1;
    std::string system = "Unknown";  // 120 bytes
    int32_t ringTime = 0;

    std::array<uint8_t, kSize> Serialize() const;
    // Reads a version 1 to 4 plain header; false when the bytes hold none.
    bool Parse(const uint8_t* data, size_t size);
};
