#pragma once
// Mail hand-off: the programs never talk to a mail server. A message with its attachments
// is written as one MIME document (message.eml, mode 0600) into a private folder and handed
// to the user's mail program, by default xdg-email, which opens a compose window:
//   <command> --subject <subject> --body <body> --attach <file> [--attach <file>...]
// as an argument list (no shell), with ZYR_MAIL_MESSAGE naming the MIME document for mail
// commands that send it whole. Whether the user then sends the mail cannot be known; a
// hand-off counts as done only when the command exits with status 0.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Writes message.eml into folder (which must exist and be private) and runs the command;
// true when it exited with 0 within timeoutMs. error holds the reason otherwise.
bool HandToMailProgram(const std::string& command, const MailMessage& message,
                       const std::filesystem::path& folder, std::string* error = nullptr,
                       int timeoutMs = 60000);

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
