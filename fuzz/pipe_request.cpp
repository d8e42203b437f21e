// Untrusted bytes as one client's stream on the player's open-recording pipe: the real
// server (one thread for the whole run, listening in a private folder) reads them, and
// the replies must be exactly one per whole request frame, as the frames' own dispatch
// gives them, until the stream ends or a frame cannot fit the request limit.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server server;
    std::vector<uint8_t> stream(data, data + size);
    const std::string_view text(reinterpret_cast<const char*>(stream.data()), stream.size());
    for (size_t at = text.find(kPlaceholder); at != std::string_view::npos;
         at = text.find(kPlaceholder, at + 1))
        std::copy(server.recordings.begin(), server.recordings.end(), stream.begin() + at);

    int opens = 0;
    const std::vector<uint8_t> expected = Expected(stream, opens);
    const int openedBefore = server.opened.load();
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
