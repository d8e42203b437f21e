#pragma once
// Move-only owner of one libavcodec audio decoder (context, packet and frame), fed one
// chunk of coded bytes at a time and read back as 16-bit mono samples. The G.722 and
// G.723.1 adapters drive it; no libavcodec header leaves this pair of files.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

class AvCodecDecoder
{
public:
    enum class Codec { G722, G7231 };
    using Options = std::vector<std::pair<std::string, int64_t>>; // private codec options

    AvCodecDecoder(Codec codec, int sampleRate, const Options& options);
    ~AvCodecDecoder();
    AvCodecDecoder(AvCodecDecoder&& other) noexcept;
    AvCodecDecoder& operator=(AvCodecDecoder&& other) noexcept;
    AvCodecDecoder(const AvCodecDecoder&) = delete;
    AvCodecDecoder& operator=(const AvCodecDecoder&) = delete;

    bool IsValid() const { return context_ != nullptr; }
    // Decodes one chunk; returns the samples written (at most out.size()).
    size_t Decode(std::span<const uint8_t> chunk, std::span<int16_t> out);

private:
    void Release();
    bool FillPacket(std::span<const uint8_t> chunk);
    size_t Drain(std::span<int16_t> out);

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};
