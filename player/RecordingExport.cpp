/*
 * Implements export, copy and mail of recordings. exportFileToWav decodes a recording and writes
 * it as WAV, and RecordingExport builds its commands on it, asking the user through ExportPrompts.
 * A started mail hand-off waits in pending_ until repeated PollMail calls settle it. A successful
 * one's folder is kept in mailFolders_, and its still-live program stays in running_ until reaped.
 */
#include "player/RecordingExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "common/QVLogger.h"
#include "common/WavGsmExport.h"
#include "common/ZyRFile.h"

namespace fs = std::filesystem;
using Icon = ExportPrompts::Icon;

namespace {

void Show(ExportPrompts* prompts, bool quiet, const char* text, Icon icon)
{
    // A null prompts also means no message.
    if (prompts && !quiet)
        prompts->Message(text, icon);
}

// Writes the action into the recording's own log (which saves it); false when it could
// not be opened or written.
bool LogIntoRecording(const std::string& path, const char* action)
{
    ZyRFile file;
    if (!file.Open(path))
        return false;
    try {
        file.LogAction("%s", action);
        return true;
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRFile: *** ERROR *** Could not log '%s' into '%s': %s\n", action, path.c_str(),
                        e.what());
        return false;
    }
}

// The new file, made here so that nothing else's file can be written into.
bool CreateExclusive(const std::string& path)
{
    // O_EXCL fails when anything, a symlink included, is already at the path, so the writer gets a
    // fresh file of mode 0600.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The descriptor is closed at once; ExportWavGsm then writes the file by its path.
    return fd >= 0 && ::close(fd) == 0;
}

} // namespace

bool exportFileToWav(const ZyRCache::EntryPtr& entry, const std::string& wavPath, bool quiet,
                     ExportPrompts* prompts, bool exclusive)
{
    // A null entry fails without a log line or a message.
    if (!entry)
        return false;
    const std::string path = entry->GetPath();
    AppLog().Printf("ZyRFile: Exporting file '%s' to wav file '%s'.\n", path.c_str(), wavPath.c_str());
    ZyRFile file;
    if (!file.Open(path)) {
        AppLog().Printf("ZyRFile: *** ERROR *** Could not open file '%s' for writing.\n", path.c_str());
        Show(prompts, quiet, exporttext::kOpenForWrite, Icon::kError);
        return false;
    }
    std::vector<int16_t> samples;
    // A failed decode and an empty recording are both reported as no audio.
    if (!file.GetAudio(samples) || samples.empty()) {
        AppLog().Printf("ZyRFile: ### WARNING ### File '%s' has no audio.\n", path.c_str());
        Show(prompts, quiet, exporttext::kNoAudio, Icon::kError);
        return false;
    }
    const bool written =
        (!exclusive || CreateExclusive(wavPath)) && ExportWavGsm(samples.size(), wavPath, samples.data());
    if (!written) {
        AppLog().Printf("ZyRFile: *** ERROR *** failed wav conversion of file '%s' to '%s.\n", path.c_str(),
                        wavPath.c_str());
        Show(prompts, quiet, exporttext::kConversionFailed, Icon::kError);
        return false;
    }
    try {
        // A failed log entry is only logged: the WAV exists, so the export still counts.
        file.LogAction(exporttext::kExported);
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRFile: *** ERROR *** Could not log the export into '%s': %s\n", path.c_str(),
                        e.what());
    }
    return true;
}

RecordingExport::RecordingExport(ExportPrompts& prompts, std::string mailCommand)
    : prompts_(prompts), mailCommand_(std::move(mailCommand))
{
}

std::string RecordingExport::WavName(const std::string& recordingPath)
{
    // For /calls/a.b.zyr this gives a.b.wav: the folder and only the last extension are dropped.
    return fs::path(recordingPath).stem().string() + ".wav";
}

std::string RecordingExport::MailNote()
{
    return std::string(exporttext::kNote) + " " + exporttext::kPlayerAddress;
}

bool RecordingExport::MayWrite(const std::string& path)
{
    std::error_code ec;
    // symlink_status looks at the path itself, so a dangling symlink counts as taken.
    return !fs::exists(fs::symlink_status(path, ec)) || prompts_.AskReplace(path);
}

int RecordingExport::ExportRecordings(const ZyRCache::EntryList& selected)
{
    if (selected.empty())
        return 0;
    // A single recording goes through the save dialog, which asks on its own before replacing, so
    // MayWrite is not used here.
    if (selected.size() == 1) {
        std::optional<std::string> wav =
            prompts_.AskSaveFile(WavName(selected[0]->GetPath()), "wav", exporttext::kWavFilter);
        return wav && exportFileToWav(selected[0], *wav, false, &prompts_) ? 1 : 0;
    }
    std::optional<std::string> folder = prompts_.AskFolder();
    if (!folder)
        return 0;
    prompts_.Busy(true);
    int written = 0;
    for (const auto& entry : selected) {
        // Each name is checked only when its turn comes, so a file written earlier in this batch
        // under the same stem is asked about too.
        const std::string wav = (fs::path(*folder) / WavName(entry->GetPath())).string();
        if (!MayWrite(wav))
            continue;
        ExportPrompts::BatchAnswer answer = ExportPrompts::BatchAnswer::kRetry;
        // The export runs quiet, so the Abort/Retry/Ignore prompt is its only dialog. Retry
        // repeats it, Ignore moves on to the next recording, and Abort ends the batch below.
        while (answer == ExportPrompts::BatchAnswer::kRetry) {
            if (exportFileToWav(entry, wav, true, &prompts_)) {
                ++written;
                break;
            }
            answer = prompts_.AskBatchFailure(FormatText(exporttext::kBatchFailed, entry->GetPath().c_str()));
        }
        if (answer == ExportPrompts::BatchAnswer::kAbort)
            break;
    }
    // Also reached after Abort, so the wait cursor goes off.
    prompts_.Busy(false);
    return written;
}

int RecordingExport::CopyRecordings(const ZyRCache::EntryList& selected)
{
    if (selected.empty())
        return 0;
    std::vector<std::pair<std::string, std::string>> copies;
    if (selected.size() == 1) {
        const fs::path source = selected[0]->GetPath();
        std::optional<std::string> target =
            prompts_.AskSaveFile(source.stem().string() + ".zyr", "zyr", exporttext::kZyrFilter);
        if (!target)
            return 0;
        copies.emplace_back(source.string(), *target);
    } else {
        std::optional<std::string> folder = prompts_.AskFolder();
        if (!folder)
            return 0;
        for (const auto& entry : selected) {
            const fs::path source = entry->GetPath();
            // Copies keep their source file name, so two selected recordings with the same name
            // meet the replace question in CopyOne.
            copies.emplace_back(source.string(), (fs::path(*folder) / source.filename()).string());
        }
    }
    prompts_.Busy(true);
    int copied = 0;
    // All targets are gathered first, so the dialogs come before the long copying; a failed copy
    // does not stop the rest.
    for (const auto& [source, target] : copies)
        if (CopyOne(source, target))
            ++copied;
    prompts_.Busy(false);
    return copied;
}

// Through a temporary file in the target folder, so that a failed copy never leaves half a
// recording under the target's name.
bool RecordingExport::CopyOne(const std::string& source, const std::string& target)
{
    std::error_code ec;
    // Copying a file onto itself is refused. When equivalent fails, for instance because the
    // target does not exist, it returns false and the copy goes on.
    if (fs::equivalent(source, target, ec))
        return false;
    // Anything at the target that is not a regular file, such as a folder or a symlink, is
    // refused; symlink_status keeps a symlink from being followed.
    if (!fs::is_regular_file(fs::symlink_status(target, ec)) && fs::exists(fs::symlink_status(target, ec))) {
        prompts_.Message("'" + target + "' is not a file.", Icon::kWarning);
        return false;
    }
    if (fs::exists(target, ec) && !prompts_.AskReplace(target))
        return false;
    // mkstemp fills in the X's and creates the file. The temporary therefore lives in the target
    // folder, and the final rename stays on one filesystem.
    std::string temp = (fs::path(target).parent_path() / ".zyr-copy-XXXXXX").string();
    int fd = ::mkstemp(temp.data());
    if (fd >= 0)
        ::close(fd);
    // The comma expression runs rename and then tests its error code.
    const bool ok = fd >= 0 && fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec) &&
                    (fs::rename(temp, target, ec), !ec);
    if (!ok) {
        AppLog().Printf("ZyRFile: *** ERROR *** Copying '%s' to '%s' failed: %s\n", source.c_str(),
                        target.c_str(), ec ? ec.message().c_str() : "cannot create a file there");
        if (fd >= 0)
            fs::remove(temp, ec);
        prompts_.Message("'" + source + "' could not be copied to '" + target + "'.", Icon::kWarning);
    }
    return ok;
}

bool RecordingExport::HaveMailProgram()
{
    // An empty result from FindProgram counts as not found.
    if (!platform::FindProgram(mailCommand_).empty())
        return true;
    AppLog().Printf("Player - *** ERROR *** The mail program '%s' was not found.\n", mailCommand_.c_str());
    prompts_.Message("The mail program '" + mailCommand_ + "' was not found.", Icon::kError);
    return false;
}

bool RecordingExport::HandOff(const platform::MailMessage& message,
                              std::unique_ptr<platform::PrivateFolder> folder, const std::string& logInto)
{
    std::string error;
    // On failure the folder goes out of scope here, while a started hand-off keeps it with the
    // pending mail.
    auto mail = platform::StartMailProgram(mailCommand_, message, folder->Path(), &error, mailSettleMs_);
    if (!mail) {
        AppLog().Printf("Player - *** ERROR *** The mail was not handed on: %s\n", error.c_str());
        prompts_.Message("The mail could not be handed to the mail program:\n" + error, Icon::kError);
        return false;
    }
    // The outcome is not known yet; PollMail settles it later.
    pending_.push_back({std::move(mail), std::move(folder), message.attachments.size(), logInto});
    return true;
}

void RecordingExport::MailTaken(size_t attachments, const std::string& logInto)
{
    // EmailRecordings passes no logInto, so only the WAV mail writes into its recording.
    if (!logInto.empty() && !LogIntoRecording(logInto, exporttext::kMailed)) {
        AppLog().Printf("ZyRFile: *** ERROR *** Could not open file '%s' for writing (export as wav)\n",
                        logInto.c_str());
        prompts_.Message(exporttext::kOpenForWrite, Icon::kWarning);
    }
    AppLog().Printf("Player - Mail with %zu attachment(s) handed to the mail program.\n", attachments);
}

bool RecordingExport::PollMail()
{
    // Programs already handed on are dropped once Reap reports them finished.
    std::erase_if(running_, [](const auto& mail) { return mail->Reap(); });
    // Taken out first: a message box below runs the event loop, which may poll again.
    std::vector<MailInFlight> done;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->mail->Poll() == platform::PendingMail::State::kRunning) {
            ++it;
            continue;
        }
        done.push_back(std::move(*it));
        it = pending_.erase(it);
    }
    for (MailInFlight& m : done) {
        // Polled again because the loop above only saw something other than kRunning; only kFailed
        // drops the hand-off, and every other state counts as taken.
        if (m.mail->Poll() == platform::PendingMail::State::kFailed) {
            AppLog().Printf("Player - *** ERROR *** The mail was not handed on: %s\n",
                            m.mail->Error().c_str());
            prompts_.Message("The mail could not be handed to the mail program:\n" + m.mail->Error(),
                             Icon::kError);
            continue; // its folder goes with it
        }
        // The folder is kept for this object's lifetime, because the mail program may still be
        // reading the attachments.
        mailFolders_.push_back(std::move(m.folder));
        if (m.mail->Alive())
            running_.push_back(std::move(m.mail));
        MailTaken(m.attachments, m.logInto);
    }
    return MailPending() || !running_.empty();
}

bool RecordingExport::EmailRecordingAsWav(const ZyRCache::EntryPtr& current)
{
    if (!current || !HaveMailProgram())
        return false;
    auto folder = std::make_unique<platform::PrivateFolder>("zyr-mail");
    if (!folder->Valid()) {
        prompts_.Message(exporttext::kConversionFailed, Icon::kError);
        return false;
    }
    const std::string path = current->GetPath();
    // This keeps the whole file name, so a.zyr becomes a.zyr.wav, unlike WavName.
    const std::string wav = (folder->Path() / (fs::path(path).filename().string() + ".wav")).string();
    prompts_.Busy(true);
    // Exclusive creation makes the WAV a new file inside the private folder.
    const bool exported = exportFileToWav(current, wav, false, &prompts_, true);
    prompts_.Busy(false);
    if (!exported)
        return false;
    // path goes in as logInto, so the recording is written to only after the hand-off has worked.
    return HandOff({exporttext::kSubject, MailNote(), {wav}}, std::move(folder), path);
}

bool RecordingExport::EmailRecordings(const ZyRCache::EntryList& selected)
{
    if (selected.empty() || !HaveMailProgram())
        return false;
    auto folder = std::make_unique<platform::PrivateFolder>("zyr-mail");
    // Unlike the WAV mail, an invalid folder fails here without a message.
    if (!folder->Valid())
        return false;
    platform::MailMessage message{exporttext::kSubject, MailNote(), {}};
    // The recordings are attached from their own paths, not copied into the folder.
    for (const auto& entry : selected)
        message.attachments.push_back(entry->GetPath());
    return HandOff(message, std::move(folder));
}
