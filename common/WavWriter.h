#pragma once
// The RIFF/WAVE layouts the programs write: compressed mono 8 kHz audio with a 20-byte
// "fmt " chunk (GSM 6.10 or IMA ADPCM, two bytes of extension holding the samples per
// block) or plain 16-bit samples with a 16-byte one. Neither has a "fact" chunk.
#include <cstdint>
#include <string>
#include <vector>

struct WavFormat
{
    uint16_t tag;
    uint32_t bytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t samplesPerBlock;
};

inline constexpr WavFormat kWavGsm610{49, 1625, 65, 0, 320};
inline constexpr WavFormat kWavImaAdpcm{17, 4055, 256, 4, 505};

// The 48-byte header of a compressed file holding dataLength bytes of audio.
std::vector<uint8_t> CompressedWavHeader(const WavFormat& format, uint32_t dataLength);
// The 44-byte header of a 16-bit PCM file holding dataLength bytes of samples.
std::vector<uint8_t> PcmWavHeader(uint32_t dataLength);
// Header then data at the descriptor's position; false on any failed write.
bool WriteWav(int fd, const std::vector<uint8_t>& header, const uint8_t* data, size_t size);
