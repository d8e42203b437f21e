#pragma once
// Opus packets through libopus, one channel at 48000 Hz.
#include "capture/AudioDecoder.h"

struct OpusDecoder;

class OpusAudioDecoder : public AudioDecoder
{
public:
    static constexpr int kRate = 48000;
    static constexpr size_t kMaxPacketSamples = 5760; // 120 ms at 48 kHz

    OpusAudioDecoder();
    ~OpusAudioDecoder() override;
    OpusAudioDecoder(const OpusAudioDecoder&) = delete;
    OpusAudioDecoder& operator=(const OpusAudioDecoder&) = delete;

    // 0 when the decoder was created, else libopus's error code.
    int InitError() const { return initError_; }
    size_t Decode(std::span<const uint8_t> payload, std::span<int16_t> out) override;
    int SampleRate() const override { return kRate; }

private:
    OpusDecoder* decoder_ = nullptr;
    int initError_ = 0;
};
