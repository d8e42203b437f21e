#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "platform/RuntimeFolder.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

std::string ReadSmallFile(const std::string& path)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    char text[256] = {};
    const ssize_t n = fd ? read(fd.get(), text, sizeof text - 1) : -1;
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// When this process began (fork, not exec: a start that is still loading has begun), in
// clock ticks since the boot named by the boot id; empty when /proc does not tell.
std::string ProcessBegan()
{
    std::string boot = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
        boot.pop_back();
    const std::string stat = ReadSmallFile("/proc/self/stat");
    const size_t end = stat.rfind(')'); // the name before it may hold anything
    if (boot.empty() || end == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            return boot + " " + field;
    return {};
}

// "<boot id> <ticks>" as two parts; false when the text is not one.
bool SplitBegan(const std::string& text, std::string& boot, unsigned long long& ticks)
{
    std::istringstream in(text);
    return static_cast<bool>(in >> boot >> ticks);
}

} // namespace

SingleInstance::SingleInstance(std::string program) : program_(std::move(program)) {}

SingleInstance::~SingleInstance()
{
    stop_.Set();
    if (server_.joinable())
        server_.join();
    for (Place& place : places_) {
        place.listener.Close();
        unlink(place.socketPath.c_str());
    }
    // Releases the locks last, when everything else is gone.
    if (!holdUntilExit_)
        for (Place& place : places_)
            close(place.lockFd);
}

std::vector<std::string> SingleInstance::Folders(std::string* why, std::string* passedOver) const
{
    if (!places_.empty()) {
        std::vector<std::string> held;
        for (const Place& place : places_)
            held.push_back(place.folder);
        return held;
    }
    const std::filesystem::path session = RuntimeFolder(why, passedOver);
    if (session.empty())
        return {};
    std::vector<std::string> folders = {session.string()};
    const std::filesystem::path lasting = LastingRuntimeFolder();
    if (!lasting.empty() && lasting != session)
        folders.push_back(lasting.string());
    return folders;
}

std::string SingleInstance::LockPath() const
{
    const std::vector<std::string> folders = Folders();
    return folders.empty() ? std::string() : folders.front() + "/" + program_ + ".lock";
}
std::string SingleInstance::SocketPath() const
{
    const std::vector<std::string> folders = Folders();
    return folders.empty() ? std::string() : folders.front() + "/" + program_ + ".sock";
}

// Locks and listens in one folder; false when another instance holds it (problem_ empty) or
// it cannot be used.
bool SingleInstance::TakePlace(const std::string& folder, Place& place)
{
    const std::string lockPath = folder + "/" + program_ + ".lock";
    UniqueFd fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        problem_ = "cannot open " + lockPath + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    // Without its command socket no later start could stop or reach this one: refuse.
    place.socketPath = folder + "/" + program_ + ".sock";
    unlink(place.socketPath.c_str());
    int error = 0;
    place.listener = UnixSocket::Listen(place.socketPath, &error);
    if (!place.listener.Valid()) {
        problem_ = "cannot listen on " + place.socketPath + ": " + std::strerror(error);
        return false;
    }
    place.folder = folder;
    place.lockFd = fd.release();
    return true;
}

bool SingleInstance::Acquire()
{
    if (!places_.empty())
        return true;
    problem_.clear();
    // No private folder for the lock: refuse rather than lock elsewhere.
    const std::vector<std::string> folders = Folders(&problem_, &passedOver_);
    if (folders.empty())
        return false;
    std::vector<Place> taken;
    for (const std::string& folder : folders) {
        Place place;
        if (!TakePlace(folder, place)) {
            for (Place& t : taken) {
                unlink(t.socketPath.c_str());
                close(t.lockFd);
            }
            return false;
        }
        taken.push_back(std::move(place));
    }
    places_ = std::move(taken);
    return true;
}

void SingleInstance::Serve(Handler handler)
{
    if (places_.empty() || server_.joinable())
        return;
    server_ = std::thread(&SingleInstance::ServeLoop, this, std::move(handler));
}

void SingleInstance::SetClosing()
{
    std::lock_guard<std::mutex> g(handling_);
    closing_ = true;
}

void SingleInstance::ServeLoop(Handler handler)
{
    std::vector<pollfd> fds;
    for (const Place& place : places_)
        fds.push_back({place.listener.Fd(), POLLIN, 0});
    fds.push_back({stop_.Fd(), POLLIN, 0});
    while (!stop_.IsSet()) {
        if (poll(fds.data(), fds.size(), -1) <= 0 || (fds.back().revents & POLLIN))
            continue;
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            UnixSocket peer = places_[i].listener.Accept(0);
            if (!peer.Valid())
                continue;
            auto uid = peer.PeerUid();
            if (!uid || *uid != geteuid())
                continue; // only our own user may steer us
            char text[32] = {};
            long n = peer.ReceiveSome(text, sizeof text - 1, 2000);
            if (n <= 0)
                continue;
            std::string command(text, static_cast<size_t>(n));
            while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
                command.pop_back();
            std::lock_guard<std::mutex> g(handling_);
            const std::string reply = closing_ ? "closing\n" : "ok\n";
            peer.SendAll(reply.data(), reply.size(), 2000);
            if (!closing_)
                handler(command);
        }
    }
}

std::string SingleInstance::Send(const std::string& command, int timeoutMs) const
{
    for (const std::string& folder : Folders()) {
        UnixSocket s = UnixSocket::Connect(folder + "/" + program_ + ".sock");
        if (!s.Valid())
            continue;
        const std::string line = command + "\n";
        if (!s.SendAll(line.data(), line.size(), timeoutMs))
            continue;
        char reply[32] = {};
        long n = s.ReceiveSome(reply, sizeof reply - 1, timeoutMs);
        if (n <= 0)
            continue;
        std::string text(reply, static_cast<size_t>(n));
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    return {};
}

void SingleInstance::NoteStop() const
{
    const std::string began = ProcessBegan();
    if (began.empty())
        return;
    for (const std::string& folder : Folders()) {
        const std::string path = folder + "/" + program_ + ".stopped";
        const std::string temp = path + "." + std::to_string(getpid());
        UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        const std::string line = began + "\n";
        const bool written =
            fd && write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
        fd.reset();
        // Renamed into place: a start never reads half a line.
        if (!written || rename(temp.c_str(), path.c_str()) != 0)
            unlink(temp.c_str());
    }
}

bool SingleInstance::StoppedSinceStart() const
{
    std::string boot, stopBoot;
    unsigned long long began = 0, stopped = 0;
    if (!SplitBegan(ProcessBegan(), boot, began))
        return false;
    // The kernel tells when a process began only to the clock tick: a stop begun in the same
    // tick counts as after this start, since a start that really follows a stop comes after
    // the stop has run (more than a tick), and a start that came first must not outlive it.
    for (const std::string& folder : Folders())
        if (SplitBegan(ReadSmallFile(folder + "/" + program_ + ".stopped"), stopBoot, stopped) &&
            stopBoot == boot && stopped >= began)
            return true;
    return false;
}

bool SingleInstance::OtherRunning() const
{
    for (const std::string& folder : Folders()) {
        const std::string lockPath = folder + "/" + program_ + ".lock";
        const UniqueFd fd(open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd && flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
            return true;
    }
    return false;
}

bool SingleInstance::WaitForExit(int timeoutMs) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (OtherRunning()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace platform
