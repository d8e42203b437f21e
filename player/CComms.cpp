/*
 * Runs the pipe server on its own thread. Start makes the listening socket before the thread
 * begins, and Run then polls the stop event, the listener and every connection. Serve appends each
 * connection's received bytes to its request buffer, then answers every whole frame with the reply
 * from Dispatch before popping that frame. Dispatch is static and keeps no state; it calls the
 * open sink only for a path naming an existing ".zyr" regular file. Connections live only in Run's
 * local vector, and clients_ mirrors its size for other threads.
 */
#include "player/CComms.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/QVLogger.h"

namespace {

using Clock = std::chrono::steady_clock;

// Echoes the request code back as four data bytes, least significant first: code 0x00000102 gives
// data {0x02, 0x01, 0x00, 0x00}.
platform::PipeFrame DefaultReply(int32_t code)
{
    platform::PipeFrame reply;
    reply.code = CComms::kReplyDefault;
    const uint32_t c = static_cast<uint32_t>(code);
    for (int i = 0; i < 4; ++i)
        reply.data.push_back(static_cast<uint8_t>(c >> (8 * i)));
    return reply;
}

} // namespace

// One connection: its socket and the bytes of the request read so far.
struct CComms::Client
{
    platform::UnixSocket socket;
    PipeRequestBuffer request;
    // Set at a frame's first byte and again after each answered frame; Serve measures the frame
    // timeout from it.
    Clock::time_point frameStart{};
};

// By default only clients running as this process's effective user are accepted.
CComms::CComms(OpenSink sink, std::string path)
    : CQVThread("Comms"), sink_(std::move(sink)),
      path_(path.empty() ? platform::PipePath() : std::move(path)), allowedUid_(geteuid())
{
}

CComms::~CComms()
{
    // Stopping first means Run is no longer polling the listener when it is closed; the socket
    // file is removed only while a listener is open.
    Stop();
    if (listener_.Valid()) {
        listener_.Close();
        ::unlink(path_.c_str());
    }
}

bool CComms::Listen()
{
    // Both Start and Run call Listen, so an open listener is kept and the second call does
    // nothing.
    if (listener_.Valid())
        return true;
    int error = 0;
    listener_ = path_.empty() ? platform::UnixSocket() : platform::UnixSocket::Listen(path_, &error);
    if (!listener_.Valid())
        AppLog().Printf("Comms - *** ERROR *** Cannot listen on '%s' (%s).\n", path_.c_str(),
                        std::strerror(error));
    return listener_.Valid();
}

bool CComms::Start()
{
    // The thread is not started when the socket cannot be made.
    return Listen() && CQVThread::Start();
}

std::optional<std::string> CComms::RequestPath(std::span<const uint8_t> data)
{
    if (data.empty() || data.size() > kPathArea)
        return std::nullopt;
    // The path ends at the first zero byte, and later bytes are ignored: "a.zyr\0xy" gives
    // "a.zyr".
    auto zero = std::find(data.begin(), data.end(), uint8_t{0});
    if (zero == data.end())
        return std::nullopt;
    return std::string(data.begin(), zero);
}

bool CComms::IsRecordingFile(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path p(path);
    // The error_code overload keeps the check from throwing. The extension comparison is
    // case-sensitive, so "x.ZYR" is refused.
    return !path.empty() && p.extension() == ".zyr" && std::filesystem::is_regular_file(p, ec);
}

platform::PipeFrame CComms::Dispatch(int32_t code, std::span<const uint8_t> data, const OpenSink& sink)
{
    const uint32_t c = static_cast<uint32_t>(code);
    // Bits of 0xF0000000 are ignored, so 0x10000002 is an open request, while 0x00010002 gets the
    // default reply.
    if ((c & 0x0FFF0000u) != 0 || (c & 0xFFFFu) != kOpenRecording)
        return DefaultReply(code);
    // A missing file gets its own empty reply, never the one before it.
    platform::PipeFrame reply;
    // An invalid path or a missing file is answered with this still-empty frame: code 0 and no
    // data.
    std::optional<std::string> path = RequestPath(data);
    if (!path || !IsRecordingFile(*path))
        return reply;
    // When the sink is empty, the reply still says opened.
    if (sink)
        sink(*path);
    reply.code = kReplyOpened;
    return reply;
}

void CComms::AcceptWaiting(std::vector<Client>& clients)
{
    for (;;) {
        // Every connection waiting after one poll is taken in this pass, until Accept gives an
        // invalid socket.
        platform::UnixSocket socket = listener_.Accept(0);
        if (!socket.Valid())
            return;
        std::optional<uid_t> uid = socket.PeerUid();
        if (!uid || *uid != allowedUid_) {
            AppLog().Printf("Comms - ### WARNING ### Refused a client of user %ld.\n",
                            uid ? static_cast<long>(*uid) : -1L);
            continue;
        }
        clients.push_back(Client{});
        clients.back().socket = std::move(socket);
    }
}

// Reads what the client sent and answers every whole frame; false ends the connection.
bool CComms::Serve(Client& client)
{
    const std::span<uint8_t> space = client.request.Space();
    long n = client.socket.ReceiveSome(space.data(), space.size(), 0);
    // Both 0 and -2 end the connection. Any other negative value adds nothing but still lets the
    // buffered frames and the timeout be checked.
    if (n == 0 || n == -2) {
        if (client.request.Have() > 0)
            AppLog().Printf("Comms - ### WARNING ### A request was cut short (%zu bytes).\n",
                            client.request.Have());
        return false;
    }
    if (n > 0) {
        // The timer starts at a frame's first byte, not at each read, so trickled bytes cannot
        // stretch a frame past the timeout.
        if (client.request.Have() == 0)
            client.frameStart = Clock::now();
        client.request.Added(static_cast<size_t>(n));
    }
    // One read may hold several frames; they are answered in order until Peek asks for more bytes.
    for (PipeRequestBuffer::Front front = client.request.Peek();
         front.state != PipeRequestBuffer::State::More; front = client.request.Peek()) {
        if (front.state == PipeRequestBuffer::State::TooLong) {
            AppLog().Printf("Comms - ### WARNING ### A request of %zu bytes is longer than %zu.\n",
                            front.size, kMaxRequest);
            return false;
        }
        const std::vector<uint8_t> reply = Dispatch(front.code, front.data, sink_).Encode();
        // When the send fails, the connection ends with the frame never popped.
        if (!client.socket.SendAll(reply.data(), reply.size(), 5000))
            return false;
        client.request.Pop();
        client.frameStart = Clock::now();
    }
    // Only a partly received frame is timed: with the 5000 ms default, bytes still incomplete 5000
    // ms after frameStart close the connection.
    if (client.request.Have() > 0 &&
        Clock::now() - client.frameStart > std::chrono::milliseconds(frameTimeoutMs_.load())) {
        AppLog().Printf("Comms - ### WARNING ### A request stayed incomplete (%zu bytes).\n",
                        client.request.Have());
        return false;
    }
    return true;
}

int CComms::Run()
{
    // Run may be entered without Start; if no listener can be made, the thread ends at once.
    if (!Listen())
        return 0;
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    while (!StopEvent().IsSet()) {
        // The stop event sits at index 0 and the listener at index 1, so client i sits at 2 + i.
        fds.assign({pollfd{StopEvent().Fd(), POLLIN, 0}, pollfd{listener_.Fd(), POLLIN, 0}});
        // A client holding part of a frame caps the wait at 100 ms, so its timeout fires even if
        // it never sends again.
        int timeout = -1;
        for (const Client& c : clients) {
            fds.push_back(pollfd{c.socket.Fd(), POLLIN, 0});
            if (c.request.Have() > 0)
                timeout = 100; // to see a stalled frame's time run out
        }
        // On any error other than EINTR, the loop waits on the stop event instead of spinning.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            AppLog().Printf("Comms - *** ERROR *** poll failed (%s).\n", std::strerror(errno));
            StopEvent().Wait(500);
            continue;
        }
        if (StopEvent().IsSet())
            break;
        for (size_t i = 0; i < clients.size(); ++i) {
            // A client with buffered bytes is served even without new input, so that its timeout
            // is checked.
            if ((fds[2 + i].revents != 0 || clients[i].request.Have() > 0) && !Serve(clients[i]))
                clients[i].socket.Close();
        }
        // Closed clients are removed only after the loop, which keeps fds aligned with clients
        // while serving.
        std::erase_if(clients, [](const Client& c) { return !c.socket.Valid(); });
        // New clients are appended after serving and are first polled on the next pass.
        if (fds[1].revents != 0)
            AcceptWaiting(clients);
        clients_ = static_cast<int>(clients.size());
    }
    clients.clear();
    clients_ = 0;
    return 0;
}
