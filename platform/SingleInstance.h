#pragma once
// One running instance per program and user: a lock (flock) on <runtime>/<program>.lock
// held for the process's life, and <runtime>/<program>.sock, over which a second start
// sends "stop" or "activate". The running instance answers "ok", or "closing" once it
// is shutting down. The lock goes with the process, so "has it exited" is "is the lock
// free".
//
// Where the runtime folder is the session's, the same lock and socket are also held in the
// lasting runtime folder (see RuntimeFolder.h): a program left running after the session's
// folder has gone (tmux after a logout) still keeps later starts out and is still reached.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/UnixSocket.h"

namespace platform {

class SingleInstance
{
public:
    using Handler = std::function<void(const std::string& command)>;

    explicit SingleInstance(std::string program);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and opens the command socket; false when another instance holds it,
    // or when there is no place for the lock, which Problem() then tells.
    bool Acquire();
    // Why the last Acquire could not even try the lock (no private runtime folder, a lock
    // file that does not open); empty when it failed only because another instance runs.
    const std::string& Problem() const { return problem_; }
    // The runtime folders the last Acquire passed over and why (see RuntimeFolder).
    const std::string& PassedOver() const { return passedOver_; }
    bool Held() const { return !places_.empty(); }
    // Serves commands on a thread of its own; the handler runs there for each command.
    void Serve(Handler handler);
    // From now on commands are answered "closing"; once it returns, the handler runs no more.
    void SetClosing();
    // The lock then outlives this object and goes only with the process, so that whoever
    // waits for this program to exit waits for the end of its whole teardown as well.
    void HoldUntilExit() { holdUntilExit_ = true; }

    // A second start: sends the command to the running instance and returns its answer
    // ("ok", "closing"), or empty when nobody answered.
    std::string Send(const std::string& command, int timeoutMs = 5000) const;
    // A "stop" start notes that it has begun (<runtime>/<program>.stopped): a start begun
    // before it, still on its way to the lock, must not take the stopped instance's place.
    void NoteStop() const;
    // Whether a "stop" start has begun since this process began (after Acquire: this start
    // then gives up its place instead of running).
    bool StoppedSinceStart() const;

    // Whether an instance holds the lock now.
    bool OtherRunning() const;
    // Waits until no instance holds the lock; false on time-out.
    bool WaitForExit(int timeoutMs) const;

    // In the session's runtime folder (the one held, once held).
    std::string LockPath() const;
    std::string SocketPath() const;

private:
    struct Place
    {
        std::string folder;
        int lockFd = -1;
        UnixSocket listener;
        std::string socketPath;
    };
    // The runtime folder, then the lasting one where it differs; empty when there is none.
    std::vector<std::string> Folders(std::string* why = nullptr, std::string* passedOver = nullptr) const;
    bool TakePlace(const std::string& folder, Place& place);
    void ServeLoop(Handler handler);

    std::string program_;
    std::string problem_;
    std::string passedOver_;
    std::vector<Place> places_; // held, the session's first
    bool holdUntilExit_ = false;
    Event stop_{true, false};
    std::mutex handling_; // held while a command is answered and handled
    bool closing_ = false;
    std::thread server_;
};

} // namespace platform
