#pragma once
// Mail hand-off: the programs never talk to a mail server. A message with its attachments
// is written as one MIME document (message.eml, mode 0600) into a private folder and handed
// to the user's mail program, by default xdg-email, which opens a compose window:
//   <command> --subject <subject> --body <body> --attach <file> [--attach <file>...]
// as an argument list (no shell), with ZYR_MAIL_MESSAGE naming the MIME document for mail
// commands that send it whole. Whether the user then sends the mail cannot be known.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace platform {

struct MailMessage
{
    std::string subject; // UTF-8
    std::string body;    // UTF-8, lines ended by "\r\n" or "\n"
    std::vector<std::string> attachments;
};

// The MIME document: multipart/mixed, the body as text/plain, each attachment in base64
// under its file name. Nothing when an attachment cannot be read (error says which).
std::optional<std::string> ComposeMime(const MailMessage& message, std::string* error = nullptr);

// A program name looked up in PATH (an absolute path is taken as it is); empty when none.
std::string FindProgram(const std::string& name);

// A mail command started and then watched without waiting for it: a mail program may stay
// with its compose window (xdg-email often execs the mail client) for as long as the user
// writes. A hand-off fails only when the command cannot be started or ends with a non-zero
// status within the settle time; one still running then counts as taken. A command that
// outlives this object is neither killed nor waited for.
class PendingMail
{
public:
    enum class State { kRunning, kTaken, kFailed };

    PendingMail(Process child, std::string program, int settleMs);
    // Looks without waiting; kRunning until the outcome is known.
    State Poll();
    const std::string& Error() const { return error_; }
    // Whether the child is still to be reaped (it runs on after being counted as taken).
    bool Alive() const { return child_.Valid() && !reaped_; }
    // Reaps a child that has ended; true when nothing is left to watch.
    bool Reap();

private:
    Process child_;
    std::string program_;
    std::chrono::steady_clock::time_point settleAt_;
    State state_ = State::kRunning;
    bool reaped_ = false;
    std::string error_;
};

// Writes message.eml into folder (which must exist and be private) and starts the command;
// nothing when the hand-off failed at once (error holds the reason: the program is missing
// or cannot be started, or the message cannot be written).
std::unique_ptr<PendingMail> StartMailProgram(const std::string& command, const MailMessage& message,
                                              const std::filesystem::path& folder,
                                              std::string* error = nullptr, int settleMs = 10000);

// A folder of the user's own (mode 0700, made with mkdtemp under the temporary folder) that
// is removed with everything in it when the object goes.
class PrivateFolder
{
public:
    explicit PrivateFolder(const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool Valid() const { return !path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace platform
