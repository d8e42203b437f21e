/*
 * Hands a mail to an external mail program. ComposeMime builds a multipart MIME message with a
 * base64 body and attachments and encoded headers and file names. StartMailProgram finds the
 * program, writes that message to message.eml in the given folder, and starts the program with the
 * subject, body and attachment paths as arguments and the file's path in ZYR_MAIL_MESSAGE.
 * PendingMail is then polled: a nonzero exit fails the mail, while a zero exit or the settle time
 * passing while the program still runs counts as the message taken. PrivateFolder makes a
 * temporary folder and removes it with its contents.
 */
#include "platform/MailHandOff.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string Base64Lines(const std::string& data)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(data.size() * 4 / 3 + data.size() / 38 + 8);
    size_t column = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t n = std::min<size_t>(3, data.size() - i);
        uint32_t v = static_cast<uint8_t>(data[i]) << 16;
        if (n > 1)
            v |= static_cast<uint8_t>(data[i + 1]) << 8;
        if (n > 2)
            v |= static_cast<uint8_t>(data[i + 2]);
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
        // A line holds 76 characters, which is 57 input bytes.
        if ((column += 4) == 76) {
            out += "\r\n";
            column = 0;
        }
    }
    if (column != 0)
        out += "\r\n";
    return out;
}

bool IsPlainAscii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n')
            return false;
    return true;
}

// A header value: plain ASCII as it is, anything else as an RFC 2047 encoded word.
std::string HeaderText(const std::string& text)
{
    if (IsPlainAscii(text))
        return text;
    std::string encoded = Base64Lines(text);
    // An encoded word is one token, so the line breaks that Base64Lines adds are removed.
    std::erase(encoded, '\r');
    std::erase(encoded, '\n');
    return "=?UTF-8?B?" + encoded + "?=";
}

// A file name parameter (RFC 2231 form when it is not plain ASCII or holds quotes).
std::string FileNameParameter(const std::string& name)
{
    // A quote or backslash would end or escape the quoted string, so such names take the encoded
    // form.
    if (IsPlainAscii(name) && name.find_first_of("\"\\") == std::string::npos)
        return "filename=\"" + name + "\"";
    std::string out = "filename*=UTF-8''";
    for (unsigned char c : name) {
        // Every other byte becomes %XX, so the UTF-8 bytes C3 A9 of 'é' give %C3%A9.
        if (std::isalnum(c) || std::strchr("-._~", c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string ContentType(const fs::path& path)
{
    return path.extension() == ".wav" ? "audio/wav" : "application/octet-stream";
}

std::string Boundary()
{
    std::random_device random;
    char text[40];
    // Every part is base64, whose alphabet has no '-', so no line of a part can read as "--"
    // followed by this boundary.
    std::snprintf(text, sizeof text, "=_zyr_%08x%08x", random(), random());
    return text;
}

// The body with every line ended by CR LF.
std::string CrLf(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A bare LF becomes CR LF, while an LF that already follows a CR is left alone. For
        // example, "a\r\nb\nc" becomes "a\r\nb\r\nc".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

} // namespace

std::optional<std::string> ComposeMime(const MailMessage& message, std::string* error)
{
    const std::string boundary = Boundary();
    std::string out = "MIME-Version: 1.0\r\nSubject: " + HeaderText(message.subject) +
                      "\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary +
           "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    out += Base64Lines(CrLf(message.body));
    for (const std::string& attachment : message.attachments) {
        std::ifstream in(attachment, std::ios::binary);
        std::string data;
        if (in.is_open())
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file that cannot be opened, or a read error, fails the whole message. An empty file
        // gives an empty part.
        if (!in.is_open() || in.bad()) {
            if (error)
                *error = "cannot read " + attachment;
            return std::nullopt;
        }
        const std::string name = fs::path(attachment).filename().string();
        out += "--" + boundary + "\r\nContent-Type: " + ContentType(attachment) +
               "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; " +
               FileNameParameter(name) + "\r\n\r\n" + Base64Lines(data);
    }
    // The closing delimiter carries the trailing "--".
    out += "--" + boundary + "--\r\n";
    return out;
}

std::string FindProgram(const std::string& name)
{
    if (name.empty())
        return {};
    // A name with a slash is taken only as an absolute path to an executable; a relative one gives
    // empty.
    if (name.find('/') != std::string::npos)
        return fs::path(name).is_absolute() && ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The test uses <= so the entry after the last colon is still read; start then passes the end
    // and the loop stops.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string folder = list.substr(start, end - start);
        // Empty and relative entries are skipped, so "." or an empty entry never makes the current
        // folder searched.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::unique_ptr<PendingMail> StartMailProgram(const std::string& command, const MailMessage& message,
                                              const fs::path& folder, std::string* error, int settleMs)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return nullptr;
    };
    const std::string program = FindProgram(command);
    if (program.empty())
        return fail("the mail program '" + command + "' was not found");
    std::optional<std::string> mime = ComposeMime(message, error);
    if (!mime)
        return nullptr;
    const fs::path eml = folder / "message.eml";
    // With O_EXCL and O_NOFOLLOW, an existing file or link at this name makes the open fail
    // instead of being written through. Mode 0600 leaves the file to its owner.
    UniqueFd fd(::open(eml.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return fail(eml.string() + ": " + std::strerror(errno));
    const bool written = WriteFully(fd.get(), mime->data(), mime->size());
    // The close result counts as well, since a write error can surface only when the file is
    // closed.
    if (fd.close() != 0 || !written)
        return fail("cannot write " + eml.string());

    std::vector<std::string> args = {"--subject", message.subject, "--body", message.body};
    for (const std::string& attachment : message.attachments) {
        args.push_back("--attach");
        args.push_back(attachment);
    }
    int spawnError = 0;
    Process child = Process::Spawn(program, args, {"ZYR_MAIL_MESSAGE=" + eml.string()}, &spawnError);
    if (!child.Valid())
        return fail("cannot start " + program + ": " + std::strerror(spawnError));
    return std::make_unique<PendingMail>(std::move(child), program, settleMs);
}

PendingMail::PendingMail(Process child, std::string program, int settleMs)
    : child_(std::move(child)), program_(std::move(program)),
      settleAt_(std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs))
{
}

PendingMail::State PendingMail::Poll()
{
    // kTaken and kFailed are final, and later calls return them without looking at the child
    // again.
    if (state_ != State::kRunning)
        return state_;
    if (!reaped_) {
        if (const std::optional<int> status = child_.Wait(0)) {
            reaped_ = true;
            // A nonzero exit status fails the mail, and zero means the program took it.
            if (*status != 0) {
                error_ = program_ + " ended with status " + std::to_string(*status);
                return state_ = State::kFailed;
            }
            return state_ = State::kTaken;
        }
    }
    // A program still running at the settle time is taken to have the message. It stays unreaped
    // and is left to Reap.
    if (std::chrono::steady_clock::now() >= settleAt_)
        state_ = State::kTaken; // still running: the mail program has the message
    return state_;
}

bool PendingMail::Reap()
{
    // This collects the child's exit if it has ended since the last look. The result is whether
    // the child is no longer alive.
    if (!reaped_ && child_.Valid() && child_.Wait(0).has_value())
        reaped_ = true;
    return !Alive();
}

PrivateFolder::PrivateFolder(const std::string& prefix)
{
    // mkdtemp replaces the six X with random characters and creates the folder with mode 0700. On
    // failure path_ stays empty.
    std::string pattern = (TempFolder() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()))
        path_ = pattern;
}

PrivateFolder::~PrivateFolder()
{
    std::error_code ec;
    // Only a folder that was made is removed, and removal errors go into ec and are not reported.
    if (!path_.empty())
        fs::remove_all(path_, ec);
}

} // namespace platform
