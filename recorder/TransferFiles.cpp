#include "recorder/TransferFiles.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/Codec.h"
#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "common/Singleton.h"
#include "common/ZyRFile.h"
#include "recorder/ConvertZyrToWav.h"
#include "recorder/FileCrc32.h"
#include "recorder/FolderCheck.h"
#include "recorder/RecordManager.h"
#include "recorder/Settings.h"
#include "recorder/TransferCopy.h"

namespace fs = std::filesystem;

namespace {

const char* const kRecoveredWarning =
    "WARNING: This call was recovered from an incomplete or temporary file.\r\n"
    "This usually occurs when the PC is shutdown, so this call may be incomplete.";

CSettings& S()
{
    return *Singleton<CSettings>::Instance();
}

bool EndsWithNoCase(const std::string& name, const std::string& tail)
{
    if (name.size() <= tail.size())
        return false;
    return std::equal(tail.rbegin(), tail.rend(), name.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// The folder's entries whose names end as given, in the order of their names: the order in
// which a file system lists them differs (a tmpfs lists the newest first, ext4 by a hash).
std::vector<fs::directory_entry> Matching(const std::string& folder, const std::string& tail)
{
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (EndsWithNoCase(entry.path().filename().string(), tail))
            out.push_back(entry);
    std::sort(out.begin(), out.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    return out;
}

bool IsRegular(const fs::directory_entry& entry)
{
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::regular;
}

bool IsFolder(const fs::directory_entry& entry)
{
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// Seconds of audio of a recording without a duration: GSM frames of 33 bytes hold 160
// samples, every other format is counted as one sample a byte.
int32_t RecoveredDuration(int32_t format, int64_t audioBytes)
{
    if (audioBytes <= 0)
        return 0;
    const int64_t samples = format == kFormatGsm610 ? audioBytes / 33 * 160 : audioBytes;
    return static_cast<int32_t>(samples / 8000);
}

// Completes a recovered copy's header in place: duration from the audio when it is 0,
// and the recovery warning behind the comment. False when the header does not load.
bool CompleteRecoveredHeader(int fd)
{
    FILE* stream = fdopen(dup(fd), "r+b");
    if (!stream)
        return false;
    CQVRecordFileHdr header;
    const int start = header.Read(stream, "");
    struct stat st;
    bool ok = start > 0 && !header.IsEncrypted() && fstat(fd, &st) == 0;
    if (ok) {
        LegacyHeader& h = header.hdr;
        if (h.duration == 0)
            h.duration = RecoveredDuration(h.format, st.st_size - h.headerSize);
        // Once: a recovery cut short after this may meet the file again.
        const std::string comment = LegacyHeader::Text(h.comment);
        if (comment.find(std::string(kRecoveredWarning).substr(0, 40)) == std::string::npos)
            LegacyHeader::SetText(h.comment, comment + kRecoveredWarning);
        ok = header.Write(stream) == 1 && fflush(stream) == 0;
    }
    fclose(stream);
    return ok;
}

// In the user's words, why a file that the recording reader refused holds no recording.
std::string WhyNotARecording(const std::string& path, int64_t size, const std::string& readerError)
{
    uint8_t head[8] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    const size_t got = f ? std::fread(head, 1, sizeof head, f) : 0;
    if (f)
        std::fclose(f);
    const int32_t version = static_cast<int32_t>(head[0] | head[1] << 8 | head[2] << 16 | head[3] << 24);
    const bool legacy = got == sizeof head && version >= 1 && version <= 5;
    const size_t header = version == 1   ? LegacyHeader::kSizeV1
                          : version == 5 ? LegacyHeader::kPrefixSize + LegacyHeader::kSize
                                         : LegacyHeader::kSize;
    if (legacy && size < static_cast<int64_t>(header))
        return "it ends inside its header, after " + std::to_string(size) + " bytes";
    if (got == sizeof head && std::memcmp(head, "ZYR6", 4) == 0)
        return "its header does not read: " + readerError;
    if (!legacy)
        return "it does not begin with a recording header";
    return "its header does not read: " + readerError;
}

// The record manager behind the pass; detaching waits for a call in progress.
class ManagerClient : public TransferClient
{
public:
    explicit ManagerClient(CRecordManager* m) : manager_(m) {}
    void Detach()
    {
        std::lock_guard<std::mutex> g(lock_);
        manager_ = nullptr;
    }
    std::string CurrentFile() override
    {
        std::lock_guard<std::mutex> g(lock_);
        return manager_ ? manager_->GetCurrentFile() : std::string();
    }
    std::string LastFile() override
    {
        std::lock_guard<std::mutex> g(lock_);
        return manager_ ? manager_->GetLastFile() : std::string();
    }
    std::vector<std::string> TakeKeptFiles() override
    {
        std::lock_guard<std::mutex> g(lock_);
        return manager_ ? manager_->TakeKeptFiles() : std::vector<std::string>();
    }
    void SavedFile(const std::string& path) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (manager_)
            manager_->NotifySavedFile(path);
    }
    void TransferError() override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (manager_)
            manager_->NotifyTransferError();
    }
    void CannotMove(const std::string& folder, const std::string& why) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (manager_)
            manager_->TransferCannotMove(folder, why);
    }
    void Moved() override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (manager_)
            manager_->TransferMoved();
    }

private:
    std::mutex lock_;
    CRecordManager* manager_;
};

SingletonEndsAtExit<CTransferFiles> g_transferFilesEndAtExit;

} // namespace

CTransferFiles::CTransferFiles() : CQVThread("TransferFiles") {}

CTransferFiles::~CTransferFiles()
{
    StopPass();
}

std::shared_ptr<CTransferFiles> CTransferFiles::Instance()
{
    return Singleton<CTransferFiles>::Shared();
}

void CTransferFiles::Destroy()
{
    if (auto old = Singleton<CTransferFiles>::Release())
        old->StopPass();
}

void CTransferFiles::Attach(CRecordManager* manager)
{
    std::shared_ptr<TransferClient> old;
    {
        std::lock_guard<std::mutex> g(clientLock_);
        old = client_;
        client_ = manager ? std::make_shared<ManagerClient>(manager) : nullptr;
    }
    if (auto* m = dynamic_cast<ManagerClient*>(old.get()))
        m->Detach();
}

void CTransferFiles::SetClient(std::shared_ptr<TransferClient> client)
{
    std::lock_guard<std::mutex> g(clientLock_);
    client_ = std::move(client);
}

std::shared_ptr<TransferClient> CTransferFiles::Client()
{
    std::lock_guard<std::mutex> g(clientLock_);
    return client_;
}

void CTransferFiles::StartPass()
{
    std::lock_guard<std::mutex> t(threadLock_);
    {
        std::lock_guard<std::mutex> g(startLock_);
        if (IsRunning()) {
            again_ = true;
            return;
        }
        again_ = false;
    }
    Start(); // joins the previous pass's thread, which has nothing left to do
}

void CTransferFiles::StopPass()
{
    std::lock_guard<std::mutex> t(threadLock_);
    {
        std::lock_guard<std::mutex> g(startLock_);
        again_ = false;
    }
    Stop();
}

int CTransferFiles::Run()
{
    ZYR_SEM_GUARD(g, sem_);
    for (;;) {
        RecoverTempFiles();
        TransferFiles();
        std::lock_guard<std::mutex> l(startLock_);
        if (!again_ || !IsRunning()) {
            SignalStop(); // from here a start makes a new pass
            return 0;
        }
        again_ = false;
    }
}

void CTransferFiles::RecoverTempFiles()
{
    std::shared_ptr<TransferClient> client = Client();
    const std::string dest = S().GetPath();
    std::string source = S().GetLocalBuffer();
    if (!client || dest.empty())
        return;
    if (source.empty())
        source = dest;
    // Copies a killed pass left behind; the transfer step below may not run at all (no
    // local buffer), so the recordings folder is cleaned here.
    RemoveStaleCopies(dest);
    const bool inPlace = SameFolder(source, dest);
    for (const auto& entry : Matching(source, ".zyr.tmp")) {
        if (!IsRunning())
            break;
        const std::string path = entry.path().string();
        if (!IsRegular(entry) || path == client->CurrentFile() || IsRecordingHeld(path))
            continue;
        // One left before, as it stands now, has been said (in this run or an earlier one).
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && notRecovered_.FailedBefore(st, path))
            continue;
        if (S().Flag(Setting::EnableLogging))
            AppLog().Printf("Cleaning tmp file: %s (last=%s, current=%s)\n", LogName(path).c_str(),
                            LogName(client->LastFile()).c_str(), LogName(client->CurrentFile()).c_str());
        if (!HoldsRecording(path))
            continue;
        const std::string name = entry.path().filename().string();
        const std::string target = (fs::path(dest) / name.substr(0, name.size() - 4)).string();
        // Without a local buffer the file only changes its name: that needs no room on a
        // full disk, where a copy cannot be made.
        if (inPlace && RecoverInPlace(*client, path, target))
            continue;
        if (!RecoverOne(*client, path, target))
            break;
    }
}

// Only an orphan whose header reads (either format) becomes a recording: an empty or
// garbled one, or one cut off inside its header, would list as a recording that cannot be
// opened. It is left where it is, said once for as long as it stays as it is, across starts.
bool CTransferFiles::HoldsRecording(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::string why;
    if (st.st_size == 0) {
        why = "it is empty";
    } else {
        ZyRFile file;
        std::string error;
        if (file.Open(path, &error)) {
            file.Close(false);
            notRecovered_.Forget(path);
            return true;
        }
        if (file.IsInUse())
            return false; // someone has it open: the next pass looks again
        // An encrypted legacy header that reads holds a recording behind its passphrase (the
        // reader's word for a good encrypted header it was given no passphrase for). Its
        // header is not ours to write: it is kept as it is.
        if (error == "decryption error") {
            AppLog().Printf(
                "TransferFiles - %s has an encrypted header that reads: it becomes a recording as it "
                "is, without the duration or the recovery warning a plain header is given.\n",
                LogName(path).c_str());
            notRecovered_.Forget(path);
            return true;
        }
        why = WhyNotARecording(path, st.st_size, error);
    }
    AppLog().Printf("TransferFiles - %s is left where it is: it holds no recording (%s).\n",
                    LogName(path).c_str(), why.c_str());
    notRecovered_.NoteFailed(st, path);
    return false;
}

// False when the copy could not be written: the rest waits for the next pass.
bool CTransferFiles::RecoverOne(TransferClient& client, const std::string& source, const std::string& dest)
{
    if (!DestinationFolderReady(client, dest))
        return false;
    RecordingHold hold;
    if (hold.Take(source) != 0 || source == client.CurrentFile())
        return true; // a writer holds it, or it is gone
    const FileCrcResult crc = FileCrc32(hold.Fd());
    if (crc.error != 0)
        return true;
    bool headerDone = false;
    std::string placed;
    int error = 0;
    const CopyOutcome outcome = CopyVerified(
        hold.Fd(), crc.crc, dest, placed, [&](int fd) { headerDone = CompleteRecoveredHeader(fd); }, &error);
    if (outcome != CopyOutcome::Placed) {
        CopyFailed(client, "recover", source, dest, error);
        return outcome == CopyOutcome::Mismatch;
    }
    client.Moved();
    unlink(source.c_str());
    if (headerDone)
        client.SavedFile(placed);
    return true;
}

// True when the orphan got its final name where it lies (or is gone, or a writer holds it);
// false leaves it to the copy, for a folder or file system that refuses the rename.
bool CTransferFiles::RecoverInPlace(TransferClient& client, const std::string& source,
                                    const std::string& dest)
{
    RecordingHold hold;
    const int taken = hold.Take(source, true);
    if (taken == EWOULDBLOCK || taken == ENOENT || (taken == 0 && source == client.CurrentFile()))
        return true;
    if (taken != 0)
        return false; // not ours to write (read-only): the copy takes it as it is
    const bool headerDone = CompleteRecoveredHeader(hold.Fd()) && fsync(hold.Fd()) == 0;
    std::string placed;
    const int error = PlaceFile(source, dest, placed);
    if (error != 0) {
        AppLog().Printf("TransferFiles - Cannot rename %s to %s: %s; copying it instead.\n",
                        LogName(source).c_str(), LogName(dest).c_str(), strerror(error));
        return false;
    }
    if (headerDone)
        client.SavedFile(placed);
    return true;
}

void CTransferFiles::TransferFiles()
{
    std::shared_ptr<TransferClient> client = Client();
    if (!client)
        return;
    // Taken at every pass, so that the list stays short where the files are moved instead.
    const std::vector<std::string> kept = client->TakeKeptFiles();
    std::string buffer = S().GetLocalBuffer(), dest = S().GetPath();
    const bool wav = S().Get(Setting::SaveAsWav) == 1;
    if (buffer.empty() && !wav) {
        AnnounceKept(*client, kept);
        return;
    }
    if (!wav && (dest.empty() || SameFolder(dest, buffer)))
        return;
    if (dest.empty())
        dest = buffer;
    else if (buffer.empty())
        buffer = dest;
    RemoveStaleCopies(dest);
    for (const auto& entry : Matching(buffer, ".zyr")) {
        if (!IsRunning())
            break;
        if (IsFolder(entry)) {
            client->TransferError();
            continue;
        }
        if (!IsRegular(entry))
            continue;
        const std::string target = (fs::path(dest) / entry.path().filename()).string();
        const bool goOn = wav ? ConvertOne(*client, entry.path().string(), target)
                              : MoveOne(*client, entry.path().string(), target);
        if (!goOn)
            return;
    }
    if (!wav)
        MoveKeptElsewhere(*client, kept, buffer, dest);
}

// The kept recordings already lie in their folder: each is announced once. Several may be
// kept while one pass runs; the last file also covers a call kept through the after-call
// prompt, which the list does not hold.
void CTransferFiles::AnnounceKept(TransferClient& client, const std::vector<std::string>& kept)
{
    for (const std::string& path : kept) {
        if (path == lastAnnounced_)
            continue;
        client.SavedFile(path);
        lastAnnounced_ = path;
    }
    const std::string last = client.LastFile();
    if (!last.empty() && last != lastAnnounced_)
        client.SavedFile(last);
    lastAnnounced_ = last;
}

bool CTransferFiles::MoveOne(TransferClient& client, const std::string& source, const std::string& dest)
{
    if (!DestinationFolderReady(client, dest))
        return false;
    RecordingHold hold;
    if (hold.Take(source) != 0)
        return true; // a dialog is rewriting its header: the next pass takes it
    const FileCrcResult crc = FileCrc32(hold.Fd());
    if (crc.error != 0)
        return true;
    std::string placed;
    int error = 0;
    const CopyOutcome outcome = CopyVerified(hold.Fd(), crc.crc, dest, placed, {}, &error);
    if (outcome != CopyOutcome::Placed) {
        CopyFailed(client, "move", source, dest, error);
        return outcome == CopyOutcome::Mismatch;
    }
    client.Moved();
    if (unlink(source.c_str()) != 0)
        AppLog().Printf("TransferFiles - Cannot remove %s after its copy: %s\n", LogName(source).c_str(),
                        strerror(errno));
    client.SavedFile(placed);
    return true;
}

bool CTransferFiles::ConvertOne(TransferClient& client, const std::string& source, const std::string& dest)
{
    if (fs::path(dest).filename().string().size() < 5) {
        AppLog().Printf("TransferFiles - File name error src:%s to dest:%s.\n", LogName(source).c_str(),
                        LogName(dest).c_str());
        return true;
    }
    const std::string wavFile = dest.substr(0, dest.size() - 3) + "wav";
    if (!DestinationFolderReady(client, dest))
        return false;
    RecordingHold hold;
    if (hold.Take(source) != 0)
        return true;
    if (notConverted_.FailedBefore(hold.Fd(), source))
        return true; // it stays as it is until it changes
    const int codec = S().Get(Setting::Compress) == 1 ? kFormatGsm610 : kFormatImaAdpcm;
    std::string temp, placed;
    const int fd = CreateTempBeside(wavFile, temp);
    if (fd >= 0)
        close(fd);
    bool unconvertible = false;
    if (fd < 0 || !ConvertZyrToWav(source, temp, codec, &unconvertible) ||
        PlaceFile(temp, wavFile, placed) != 0) {
        AppLog().Printf("TransferFiles - Error converting file %s to %s.\n", LogName(source).c_str(),
                        LogName(wavFile).c_str());
        if (fd >= 0)
            unlink(temp.c_str());
        if (unconvertible)
            notConverted_.NoteFailed(hold.Fd(), source);
        else
            ConversionFolderFailed(client, dest);
        return true;
    }
    notConverted_.Forget(source);
    client.Moved();
    unlink(source.c_str());
    client.SavedFile(placed);
    return true;
}

bool CTransferFiles::DestinationFolderReady(TransferClient& client, const std::string& dest)
{
    const std::string folder = fs::path(dest).parent_path().string() + "/";
    const std::string why = MakeMissingFolder(folder, "TransferFiles");
    if (why.empty())
        return true;
    AppLog().Printf("TransferFiles - Cannot move recordings into %s: %s.\n", folder.c_str(), why.c_str());
    client.CannotMove(folder, why);
    client.TransferError();
    return false;
}

// A conversion out of the local buffer that the recordings folder cannot take (full,
// read-only) is said as a failed move is: which folder, why, and the tray's error.
void CTransferFiles::ConversionFolderFailed(TransferClient& client, const std::string& dest)
{
    if (S().GetLocalBuffer().empty())
        return; // converted in place: the recording itself says its folder's problems
    const std::string folder = fs::path(dest).parent_path().string() + "/";
    const std::string why = WhyFolderCannotTakeFiles(folder);
    if (why.empty())
        return;
    client.CannotMove(folder, why);
    client.TransferError();
}

void CTransferFiles::CopyFailed(TransferClient& client, const char* what, const std::string& source,
                                const std::string& dest, int error)
{
    LogFailedCopy(what, source, dest, error);
    client.CannotMove(fs::path(dest).parent_path().string() + "/",
                      error != 0 ? strerror(error) : "the copy read back differently");
    client.TransferError();
}

void CTransferFiles::MoveKeptElsewhere(TransferClient& client, const std::vector<std::string>& kept,
                                       const std::string& buffer, const std::string& dest)
{
    for (const std::string& path : kept) {
        if (!IsRunning())
            return;
        const fs::path file(path);
        std::error_code ec;
        if (SameFolder(file.parent_path().string(), buffer) ||
            !fs::is_regular_file(fs::symlink_status(file, ec)))
            continue;
        AppLog().Printf(
            "TransferFiles - %s lies outside the local buffer (its folder was moved during the call).\n",
            path.c_str());
        if (!MoveOne(client, path, (fs::path(dest) / file.filename()).string()))
            return;
    }
}

void CTransferFiles::LogFailedCopy(const char* what, const std::string& source, const std::string& dest,
                                   int error)
{
    AppLog().Printf("TransferFiles - Cannot %s %s to %s: %s.\n", what, LogName(source).c_str(),
                    LogName(dest).c_str(), error != 0 ? strerror(error) : "the copy read back differently");
}
