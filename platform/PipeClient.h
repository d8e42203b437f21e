#pragma once
// The client end of the open-recording pipe: the Unix-domain socket <runtime>/ZYR of the
// desktop player, carrying frames {int32 code, uint16 data length, data}, little-endian
// without padding. One object serves one request and its reply; it connects in its
// constructor and is used by one thread. Failures show only in the results.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/UnixSocket.h"

namespace platform {

// The socket path of the pipe: <runtime folder>/ZYR.
std::string PipePath();

struct PipeFrame
{
    static constexpr size_t kHeaderSize = 6;
    int32_t code = 0;
    std::vector<uint8_t> data;

    std::vector<uint8_t> Encode() const;
    // The request that asks the player to select a recording: code 2, 260 bytes of path
    // (at most 259 characters, zero-filled).
    static PipeFrame OpenRecording(const std::string& path);
};

// Reads the header at the start of bytes: {code, data length}; false when short.
bool DecodeFrameHeader(std::span<const uint8_t> bytes, int32_t& code, uint16_t& length);

class CQVPipe
{
public:
    static constexpr size_t kBufferSize = 65536;
    static constexpr uint16_t kNoLimit = 0xFFFF;

    // Connects to path (empty: PipePath()). A busy listener is retried for up to 20 s.
    explicit CQVPipe(const std::string& path = {});
    CQVPipe(const CQVPipe&) = delete;
    CQVPipe& operator=(const CQVPipe&) = delete;

    bool IsConnected() const { return connected_; }
    // False only when not connected; a failed write drops the connection and still
    // returns true, so that the following Receive reports the loss.
    bool Send(const PipeFrame& frame);
    // Into buffer (at least kBufferSize bytes): 6 for a frame without data, the data length
    // for one with data (the frame stands at the buffer's start), -1 time-out (the header
    // read stays pending for the next call), -2 broken, -4 not connected. timeoutSeconds 0
    // looks once; kNoLimit waits without limit.
    int Receive(uint8_t* buffer, uint16_t timeoutSeconds);

    // Tests shorten the waits.
    void SetWriteTimeoutMs(int ms) { writeTimeoutMs_ = ms; }

private:
    UnixSocket socket_;
    bool connected_ = false;
    size_t headerGot_ = 0; // bytes of a pending header read
    uint8_t header_[PipeFrame::kHeaderSize] = {};
    int writeTimeoutMs_ = 10000;
};

} // namespace platform
