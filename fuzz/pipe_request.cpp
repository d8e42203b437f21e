// Untrusted bytes as one client's stream on the player's open-recording pipe: the server's
// request buffer cuts them into frames as they arrive (in pieces whose sizes the input's
// first byte sets) and each frame is answered as the server answers it; the replies must
// be exactly one per whole request frame, as the frames' own dispatch gives them, until the
// stream ends or a frame cannot fit the request limit. One input in kServerEvery goes to
// the real server instead (one thread for the whole run, listening in a private folder),
// over its socket.
// A path "/tmp/zyr-fuzz-pipe-XXXXXX/call.zyr" in the input names an existing recording:
// the placeholder is replaced by the folder this run made (same length).
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "common/QVLogger.h"
#include "fuzz/FuzzFolders.h"
#include "platform/PipeClient.h"
#include "platform/UnixSocket.h"
#include "player/CComms.h"
#include "player/PipeRequestBuffer.h"

namespace {

constexpr std::string_view kPlaceholder = "/tmp/zyr-fuzz-pipe-XXXXXX";

struct Server
{
    std::string recordings;
    std::atomic<int> opened{0};
    CComms comms;

    Server()
        : comms([this](const std::string& path) { Open(path); },
                (PrivateFolders().root / "run" / "ZYR").string())
    {
        AppLog().SetEnabled(false);
        std::string tmpl(kPlaceholder);
        if (!mkdtemp(tmpl.data()))
            std::abort();
        recordings = tmpl;
        std::ofstream(recordings + "/call.zyr") << "recording";
        if (!comms.Start())
            std::abort();
    }
    ~Server()
    {
        comms.Stop();
        std::error_code ec;
        std::filesystem::remove_all(recordings, ec);
    }
    void Open(const std::string& path)
    {
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".zyr") != 0)
            std::abort();
        opened.fetch_add(1);
    }
};

// The replies a stream gets, frame by frame, and how many of them open a recording.
std::vector<uint8_t> Expected(std::span<const uint8_t> stream, int& opens)
{
    std::vector<uint8_t> replies;
    while (stream.size() >= platform::PipeFrame::kHeaderSize) {
        int32_t code = 0;
        uint16_t length = 0;
        platform::DecodeFrameHeader(stream, code, length);
        const size_t size = platform::PipeFrame::kHeaderSize + length;
        if (size > CComms::kMaxRequest || stream.size() < size)
            break;
        const platform::PipeFrame reply =
            CComms::Dispatch(code, stream.subspan(platform::PipeFrame::kHeaderSize, length), {});
        opens += reply.code == CComms::kReplyOpened;
        const std::vector<uint8_t> bytes = reply.Encode();
        replies.insert(replies.end(), bytes.begin(), bytes.end());
        stream = stream.subspan(size);
    }
    return replies;
}

constexpr unsigned kServerEvery = 256;

// The replies the server's own buffer and dispatch give the stream, fed in pieces of at
// most `piece` bytes.
std::vector<uint8_t> Served(std::span<const uint8_t> stream, size_t piece, const CComms::OpenSink& sink)
{
    PipeRequestBuffer buffer;
    std::vector<uint8_t> replies;
    while (!stream.empty()) {
        const std::span<uint8_t> space = buffer.Space();
        const size_t n = std::min({space.size(), piece, stream.size()});
        std::copy_n(stream.begin(), n, space.begin());
        buffer.Added(n);
        stream = stream.subspan(n);
        for (PipeRequestBuffer::Front front = buffer.Peek(); front.state != PipeRequestBuffer::State::More;
             front = buffer.Peek()) {
            if (front.state == PipeRequestBuffer::State::TooLong)
                return replies;
            const std::vector<uint8_t> reply = CComms::Dispatch(front.code, front.data, sink).Encode();
            replies.insert(replies.end(), reply.begin(), reply.end());
            buffer.Pop();
        }
    }
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server server;
    static unsigned count = 0;
    std::vector<uint8_t> stream(data, data + size);
    const std::string_view text(reinterpret_cast<const char*>(stream.data()), stream.size());
    for (size_t at = text.find(kPlaceholder); at != std::string_view::npos;
         at = text.find(kPlaceholder, at + 1))
        std::copy(server.recordings.begin(), server.recordings.end(), stream.begin() + at);

    int opens = 0;
    const std::vector<uint8_t> expected = Expected(stream, opens);
    const int openedBefore = server.opened.load();
    if (++count % kServerEvery != 0) {
        const size_t piece = size > 0 && data[0] % 4 != 0 ? 1 + data[0] % 61 : CComms::kMaxRequest;
        if (Served(stream, piece, [](const std::string& path) { server.Open(path); }) != expected ||
            server.opened.load() - openedBefore != opens)
            std::abort();
        return 0;
    }
    platform::UnixSocket client = platform::UnixSocket::Connect(server.comms.Path());
    if (!client.Valid())
        std::abort();
    // A peer that ends its connection early (a frame beyond the limit) may refuse the rest.
    client.SendAll(stream.data(), stream.size(), 10000);
    ::shutdown(client.Fd(), SHUT_WR);
    std::vector<uint8_t> replies;
    uint8_t buffer[4096];
    for (;;) {
        const long n = client.ReceiveSome(buffer, sizeof buffer, 10000);
        if (n == -1)
            std::abort(); // the server hangs
        if (n <= 0)
            break;
        replies.insert(replies.end(), buffer, buffer + n);
    }
    if (replies != expected || server.opened.load() - openedBefore != opens)
        std::abort();
    return 0;
}
