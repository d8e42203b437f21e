#pragma once
// Whole-buffer conversions of the writer: G.711 A-law and µ-law by lookup tables, and
// 16-bit samples packed into GSM 06.10 frames (33 bytes per 160 samples) through libgsm.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

std::vector<uint8_t> LinearToALaw(std::span<const int16_t> samples);
std::vector<int16_t> ALawToLinear(std::span<const uint8_t> bytes);
std::vector<uint8_t> LinearToMuLaw(std::span<const int16_t> samples);
std::vector<int16_t> MuLawToLinear(std::span<const uint8_t> bytes);

// Bytes that n samples take as GSM 06.10 frames: ceil(n / 160) * 33.
size_t GsmFramesLength(size_t samples);
// One fresh encoder per call; a last run shorter than 160 samples is padded with zeros.
std::vector<uint8_t> EncodeGsmFrames(std::span<const int16_t> samples);

// A GSM 06.10 encoder whose state runs on from call to call, for audio encoded a few frames
// at a time: a decoder reads the frames as one stream, and an encoder started afresh every
// few frames does not match it (the sound comes out louder and distorted).
class GsmFrameEncoder
{
public:
    GsmFrameEncoder();
    ~GsmFrameEncoder();
    GsmFrameEncoder(const GsmFrameEncoder&) = delete;
    GsmFrameEncoder& operator=(const GsmFrameEncoder&) = delete;
    // Frames of the samples (a last run shorter than 160 padded with zeros); empty when
    // no encoder could be made.
    std::vector<uint8_t> Encode(std::span<const int16_t> samples);

private:
    struct gsm_state* state_;
};
std::vector<uint8_t> ALawToGsm(std::span<const uint8_t> bytes);
std::vector<uint8_t> MuLawToGsm(std::span<const uint8_t> bytes);

// Multiplies by factor and saturates to -32767..32767 (-32768 also becomes -32767).
int16_t BoostSample(int16_t sample, int factor);
