/*
 * Wraps one libavcodec decoder for mono G.722 or G.723.1 audio. The constructor opens the codec
 * context and allocates a packet and a frame that are reused for every chunk. Decode copies a
 * chunk into the packet, sends it, and drains every ready frame into the output span. Any failure
 * while opening releases all three objects, IsValid then reports false, and Decode returns 0 from
 * then on.
 */
#include "capture/AvCodecDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstring>

namespace {
AVCodecID ToId(AvCodecDecoder::Codec codec)
{
    return codec == AvCodecDecoder::Codec::G722 ? AV_CODEC_ID_ADPCM_G722 : AV_CODEC_ID_G723_1;
}
} // namespace

AvCodecDecoder::AvCodecDecoder(Codec codec, int sampleRate, const Options& options)
{
    const AVCodec* decoder = avcodec_find_decoder(ToId(codec));
    // When the build has no such decoder, the object stays invalid and all three pointers stay
    // null.
    if (!decoder)
        return;
    context_ = avcodec_alloc_context3(decoder);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!context_ || !packet_ || !frame_) {
        Release();
        return;
    }
    context_->sample_rate = sampleRate;
    // The decoder is opened with one channel, which is what lets Drain treat planar and packed
    // 16-bit samples alike.
    av_channel_layout_default(&context_->ch_layout, 1);
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : options)
        av_dict_set_int(&dict, key.c_str(), value, 0);
    // The options go in as a dictionary, which is freed afterwards whatever avcodec_open2 left in
    // it.
    const int result = avcodec_open2(context_, decoder, &dict);
    av_dict_free(&dict);
    if (result < 0)
        Release();
}

AvCodecDecoder::~AvCodecDecoder()
{
    Release();
}

AvCodecDecoder::AvCodecDecoder(AvCodecDecoder&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), packet_(std::exchange(other.packet_, nullptr)),
      frame_(std::exchange(other.frame_, nullptr))
{
}

AvCodecDecoder& AvCodecDecoder::operator=(AvCodecDecoder&& other) noexcept
{
    if (this != &other) {
        // The target's own objects are released before it takes the other's, so none of them is
        // left without an owner.
        Release();
        context_ = std::exchange(other.context_, nullptr);
        packet_ = std::exchange(other.packet_, nullptr);
        frame_ = std::exchange(other.frame_, nullptr);
    }
    return *this;
}

void AvCodecDecoder::Release()
{
    // The libavcodec free functions take each pointer's address and set it to null, so Release can
    // safely run again from the destructor.
    avcodec_free_context(&context_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
}

size_t AvCodecDecoder::Decode(std::span<const uint8_t> chunk, std::span<int16_t> out)
{
    if (!context_ || chunk.empty() || !FillPacket(chunk))
        return 0;
    if (avcodec_send_packet(context_, packet_) < 0)
        return 0;
    return Drain(out);
}

// The packet's buffer is written again for the next chunk once the decoder holds no
// reference to it any more, so that a chunk needs no buffer of its own.
bool AvCodecDecoder::FillPacket(std::span<const uint8_t> chunk)
{
    constexpr size_t kMinBytes = 1536;
    const size_t size = chunk.size();
    const AVBufferRef* buffer = packet_->buf;
    // The old buffer is reused only when nothing else references it and it holds the chunk plus
    // the zeroed padding libavcodec may read. Otherwise a new buffer of at least 1536 bytes is
    // made: a 24-byte chunk gets 1536, and later chunks up to that size reuse it.
    if (!buffer || !av_buffer_is_writable(buffer) || buffer->size < size + AV_INPUT_BUFFER_PADDING_SIZE) {
        av_packet_unref(packet_);
        if (av_new_packet(packet_, static_cast<int>(std::max(size, kMinBytes))) < 0)
            return false;
    }
    packet_->data = packet_->buf->data;
    packet_->size = static_cast<int>(size);
    std::memcpy(packet_->data, chunk.data(), size);
    std::memset(packet_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

size_t AvCodecDecoder::Drain(std::span<int16_t> out)
{
    size_t produced = 0;
    while (avcodec_receive_frame(context_, frame_) == 0) {
        const bool s16 = frame_->format == AV_SAMPLE_FMT_S16 || frame_->format == AV_SAMPLE_FMT_S16P;
        // A frame larger than the room left in out is cut short. Once out is full, n is 0 and the
        // remaining frames are still received but dropped.
        const size_t n = std::min<size_t>(frame_->nb_samples, out.size() - produced);
        // Mono: packed and planar layouts are the same single plane.
        if (s16 && frame_->data[0])
            std::memcpy(out.data() + produced, frame_->data[0], n * 2);
        // Frames in any format other than 16-bit are discarded and not counted.
        if (s16)
            produced += n;
        av_frame_unref(frame_);
    }
    return produced;
}
