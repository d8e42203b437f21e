#pragma once
// Export of 8 kHz samples as a GSM 6.10 WAV file in the Microsoft layout (format tag 49,
// 65-byte blocks of 320 samples, a 20-byte "fmt " chunk, no "fact" chunk) that ordinary
// media players open. The last partial block is completed with silence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when the file was written; false when it could not be created or written, or the
// samples could not be converted (the file is then left empty).
bool ExportWavGsm(size_t sampleCount, const std::string& fileName, const int16_t* samples);
// True when it produced data: 65 bytes per started block of 320 samples.
bool ConvertToGsm610(const int16_t* samples, size_t sampleCount, std::vector<uint8_t>& data);
