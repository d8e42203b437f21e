#pragma once
// The player's end of the open-recording pipe: the thread "Comms" listens on the
// Unix-domain socket <runtime>/ZYR, serves any number of clients of the same user at once
// and answers every request frame with exactly one reply frame on the same connection:
//   code with a bit of 0x0FFF0000 set, or low 16 bits not 2  ->  {0x10000000, 4, code}
//   code 2 naming an existing recording                       ->  {0x10000002, 0}
//   code 2 naming anything else                               ->  {0, 0}
// A code-2 request carries the recording's path: 1 to 260 bytes holding a zero byte, the
// text before it naming a regular file ending in ".zyr". The open sink then gets the path
// on this thread (it must hand the selection on to the user interface, never wait for it).
//
// The stream has no message boundaries: a frame is its 6-byte header and exactly the
// number of data bytes its length field gives. A frame that cannot fit the 8192-byte
// request limit, or whose data does not arrive in full, ends its connection without a
// reply; the server and its other clients go on. Clients of another user are refused.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/QVThread.h"
#include "platform/PipeClient.h"
#include "platform/UnixSocket.h"
#include "player/PipeRequestBuffer.h"

class CComms : public CQVThread
{
public:
    static constexpr int32_t kOpenRecording = 2;         // PIPE_MSG_OPEN_RECORDING
    static constexpr int32_t kReplyOpened = 0x10000002;  // PIPE_REPLY_OPENED
    static constexpr int32_t kReplyDefault = 0x10000000; // PIPE_REPLY_DEFAULT
    static constexpr size_t kMaxRequest = PipeRequestBuffer::kMaxRequest;
    static constexpr size_t kPathArea = 260;

    using OpenSink = std::function<void(const std::string& path)>;

    // path empty: platform::PipePath().
    explicit CComms(OpenSink sink, std::string path = {});
    ~CComms() override;

    // Listens, then runs the thread; false (logged) when the socket cannot be made.
    bool Start();
    int ClientCount() const { return clients_.load(); }
    const std::string& Path() const { return path_; }

    // The reply to one request (exposed for tests); calls sink for an existing recording.
    static platform::PipeFrame Dispatch(int32_t code, std::span<const uint8_t> data, const OpenSink& sink);
    // The path of a code-2 request, or nothing when the data is not a zero-terminated path
    // of 1 to 260 bytes.
    static std::optional<std::string> RequestPath(std::span<const uint8_t> data);
    static bool IsRecordingFile(const std::string& path);

    // The uid a client must have; tests of the refusal set another one.
    void SetAllowedUid(uid_t uid) { allowedUid_ = uid; }
    // How long the rest of a started frame may take (default 5000 ms).
    void SetFrameTimeoutMs(int ms) { frameTimeoutMs_ = ms; }

protected:
    int Run() override;

private:
    struct Client;

    bool Listen();
    void AcceptWaiting(std::vector<Client>& clients);
    bool Serve(Client& client);

    OpenSink sink_;
    std::string path_;
    platform::UnixSocket listener_;
    std::atomic<int> clients_{0};
    uid_t allowedUid_;
    std::atomic<int> frameTimeoutMs_{5000};
};
