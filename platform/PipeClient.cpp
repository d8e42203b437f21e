/*
 * Builds and reads the pipe's frames and runs one client connection over UnixSocket. Encode writes
 * and DecodeFrameHeader reads the same six-byte little-endian header, and OpenRecording fills the
 * request the client sends. CQVPipe connects once in its constructor; a failed Send or a broken
 * header read clears connected_, after which Send returns false and Receive -4. Receive keeps a
 * partly read header in header_ and headerGot_ between calls, so a time-out inside the header
 * resumes where it stopped.
 */
#include "platform/PipeClient.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Folders.h"

namespace platform {

std::string PipePath()
{
    const auto folder = RuntimeFolder();
    return folder.empty() ? std::string() : (folder / "ZYR").string();
}

std::vector<uint8_t> PipeFrame::Encode() const
{
    // Data past 65535 bytes is dropped because the length field has 16 bits; for OpenRecording's
    // 260 bytes the header is 02 00 00 00 04 01.
    const size_t n = std::min<size_t>(data.size(), 0xFFFF);
    std::vector<uint8_t> out(kHeaderSize + n);
    const uint32_t c = static_cast<uint32_t>(code);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(c >> (8 * i));
    out[4] = static_cast<uint8_t>(n & 0xFF);
    out[5] = static_cast<uint8_t>(n >> 8);
    if (n > 0)
        std::memcpy(out.data() + kHeaderSize, data.data(), n);
    return out;
}

PipeFrame PipeFrame::OpenRecording(const std::string& path)
{
    PipeFrame f;
    f.code = 2;
    f.data.assign(260, 0);
    // At most 259 bytes are copied, so the last of the 260 bytes is always zero.
    std::memcpy(f.data.data(), path.data(), std::min<size_t>(path.size(), 259));
    return f;
}

bool DecodeFrameHeader(std::span<const uint8_t> bytes, int32_t& code, uint16_t& length)
{
    if (bytes.size() < PipeFrame::kHeaderSize)
        return false;
    uint32_t c = 0;
    for (int i = 0; i < 4; ++i)
        c |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    code = static_cast<int32_t>(c);
    length = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    return true;
}

CQVPipe::CQVPipe(const std::string& path)
{
    const std::string target = path.empty() ? PipePath() : path;
    const auto firstBusy = std::chrono::steady_clock::now();
    for (;;) {
        int err = 0;
        // Any error but EAGAIN, or EAGAIN still seen 20 s after the first try, returns with
        // connected_ false; tries come every 100 ms.
        socket_ = UnixSocket::Connect(target, &err);
        if (socket_.Valid())
            break;
        // Only a listener whose queue is full is worth waiting for.
        if (err != EAGAIN || std::chrono::steady_clock::now() - firstBusy > std::chrono::seconds(20))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    connected_ = true;
}

bool CQVPipe::Send(const PipeFrame& frame)
{
    if (!connected_)
        return false;
    const std::vector<uint8_t> bytes = frame.Encode();
    if (!socket_.SendAll(bytes.data(), bytes.size(), writeTimeoutMs_)) {
        connected_ = false;
        headerGot_ = 0;
    }
    return true;
}

int CQVPipe::Receive(uint8_t* buffer, uint16_t timeoutSeconds)
{
    if (!connected_)
        return -4;
    // With kNoLimit each header read gets -1; with 0 the deadline is now, so each read gets 0 ms
    // and the call looks once.
    const int timeoutMs = timeoutSeconds == kNoLimit ? -1 : timeoutSeconds * 1000;
    // Cleared only when a new frame starts; a resumed header lives in header_, not in buffer.
    if (headerGot_ == 0)
        std::memset(buffer, 0, kBufferSize);
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (headerGot_ < PipeFrame::kHeaderSize) {
        int left =
            timeoutMs < 0
                ? -1
                : static_cast<int>(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         end - std::chrono::steady_clock::now())
                                                         .count()));
        long n = socket_.ReceiveSome(header_ + headerGot_, PipeFrame::kHeaderSize - headerGot_, left);
        // A -1 from ReceiveSome is passed on as the time-out with headerGot_ kept, so the next
        // call continues the same header; any other result below 1 is a closed or broken socket.
        if (n == -1)
            return -1;
        if (n <= 0) {
            connected_ = false;
            headerGot_ = 0;
            return -2;
        }
        headerGot_ += static_cast<size_t>(n);
    }
    headerGot_ = 0;
    std::memcpy(buffer, header_, PipeFrame::kHeaderSize);
    int32_t code = 0;
    uint16_t length = 0;
    DecodeFrameHeader({header_, PipeFrame::kHeaderSize}, code, length);
    if (length == 0)
        return 6;
    // The buffer holds at most 65530 data bytes; a longer frame is refused.
    if (length > kBufferSize - PipeFrame::kHeaderSize)
        return -2;
    // The data read has its own limit: kNoLimit becomes 65535 s, not an unlimited wait.
    const int dataTimeout = timeoutSeconds == kNoLimit ? 65535 * 1000 : timeoutSeconds * 1000;
    if (!socket_.ReceiveAll(buffer + PipeFrame::kHeaderSize, length, dataTimeout))
        return -2;
    return length;
}

} // namespace platform
