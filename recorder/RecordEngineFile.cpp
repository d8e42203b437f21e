// The recording file of the record engine: created under a temporary name with a
// version-4 header, closed with the call's details, kept under its final name or
// discarded by its length, and copied as a snapshot on request.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "common/QVLogger.h"
#include "recorder/FolderCheck.h"
#include "recorder/FollowRecording.h"
#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/RecordManager.h"
#include "recorder/RecordRules.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"

namespace {

CSettings& S()
{
    return *Singleton<CSettings>::Instance();
}
bool Logging()
{
    return S().Flag(Setting::EnableLogging);
}

// A new recording waits this long for the previous one's close before it is refused.
constexpr auto kCloseWait = std::chrono::seconds(10);

} // namespace

std::string CRecordEngineMultiZYR::GetRecordFolder() const
{
    std::string buffer = S().GetLocalBuffer();
    return buffer.empty() ? S().GetPath() : buffer;
}

int CRecordEngineMultiZYR::RecordLocked(bool on)
{
    if (on == recording_)
        return 0;
    if (on)
        return StartRecording();
    StopRecording();
    return 1;
}

int CRecordEngineMultiZYR::Record(bool on)
{
    int result;
    {
        std::lock_guard<std::recursive_mutex> g(control_);
        result = RecordLocked(on);
    }
    SyncAudioMonitor();
    return result;
}

int CRecordEngineMultiZYR::StartRecording()
{
    if (!capturing_)
        SetCaptureLocked(true); // only the writer thread takes the blocks
    std::unique_lock<std::mutex> owner(closedLock_);
    if (!closed_.wait_for(owner, kCloseWait, [this] { return !fileOpen_ && !closeRequested_; })) {
        if (Logging())
            AppLog().Printf("Exception in CRecordEngineMultiZYR::Record: %d", 1);
        return 0;
    }
    const std::time_t now = std::time(nullptr);
    const std::string user = RecordingUserPart();
    if (!CreateTempFile(user, now))
        return 0;
    if (!WriteNewHeader(user, now))
        return 0;
    {
        ZYR_SEM_GUARD(g, bufferSem_);
        bytesWritten_ = 0;
        current_.reset();
        queue_.clear();
    }
    fileOpen_ = true;
    closeRequested_ = false;
    snapshotRequested_ = false;
    recording_ = true;
    manager_.PostState(state::kRecording, 1);
    return 1;
}

bool CRecordEngineMultiZYR::CreateTempFile(const std::string& user, std::time_t now)
{
    const std::string folder = GetRecordFolder();
    const std::string base = user + RecordingTimePart(now);
    std::string title, path;
    int err = CreateUniqueRecording(file_, folder, base, title, path);
    std::string whyNotMade;
    // The folder is not there (never made, deleted or renamed since): it is made again.
    if (err == ENOENT) {
        whyNotMade = MakeMissingFolder(folder, "CRecordEngineMultiZYR");
        if (whyNotMade.empty())
            err = CreateUniqueRecording(file_, folder, base, title, path);
    }
    if (err != 0) {
        manager_.FolderCannotTakeCall(path, err, 0, whyNotMade);
        if (Logging())
            AppLog().Printf("Exception in CRecordEngineMultiZYR::Record: %d", 1);
        return false;
    }
    ZYR_SEM_GUARD(g, dataSem_);
    tempPath_ = path;
    title_ = title;
    userPart_ = user;
    return true;
}

bool CRecordEngineMultiZYR::WriteNewHeader(const std::string& user, std::time_t now)
{
    dataFormat_ = plugin_.MP_GetDataFormat();
    std::array<uint8_t, LegacyHeader::kSize> bytes;
    std::string path;
    {
        ZYR_SEM_GUARD(g, dataSem_);
        LegacyHeader& h = header_.hdr;
        h.format = S().Flag(Setting::Compress) ? 49 : dataFormat_.load();
        h.important = 0;
        LegacyHeader::SetText(h.callerId, "");
        LegacyHeader::SetText(h.comment, "");
        h.startTime = static_cast<int32_t>(now);
        h.duration = 0;
        LegacyHeader::SetText(h.terminalId, user.substr(0, user.size() - 1));
        longestCaller_ = currentCaller_; // an earlier call's longer number must not survive
        // Known at the start already: written now, so that a crash cannot lose them.
        LegacyHeader::SetText(h.callerId, longestCaller_);
        h.callType = callType_;
        headerCaller_ = longestCaller_;
        headerCallType_ = h.callType;
        bytes = h.Serialize();
        path = tempPath_;
    }
    if (file_.Append(bytes)) {
        manager_.FolderTakesCalls();
        return true;
    }
    const int err = errno != 0 ? errno : EIO;
    file_.Close();
    unlink(path.c_str());
    {
        ZYR_SEM_GUARD(g, dataSem_);
        tempPath_.clear();
    }
    manager_.FolderCannotTakeCall(path, err, kWriteFailedCode);
    if (Logging())
        AppLog().Printf("Exception in CRecordEngineMultiZYR::Record: %d", 1);
    return false;
}

void CRecordEngineMultiZYR::StopRecording()
{
    {
        // The call's direction as it was: the idle timer clears the call type next.
        ZYR_SEM_GUARD(g, dataSem_);
        closingCallType_ = callType_;
    }
    paused_ = false;
    recording_ = false;
    closeRequested_ = true;
    snapshotRequested_ = false;
    dataEvent_.Set();
    manager_.PostState(state::kNotRecording);
    writeSem_.Unlock(__FILE__, __LINE__);
    if (!IsRunning())
        FlushQueue(); // no writer runs to close it
}

void CRecordEngineMultiZYR::Snapshot()
{
    snapshotRequested_ = true;
    dataEvent_.Set();
    writeSem_.Unlock(__FILE__, __LINE__);
}

void CRecordEngineMultiZYR::MarkClosed()
{
    ZYR_SEM_GUARD(g, dataSem_);
    tempPath_.clear();
    fileOpen_ = false;
}

bool CRecordEngineMultiZYR::FinishHeader(bool final)
{
    std::array<uint8_t, LegacyHeader::kSize> bytes;
    {
        ZYR_SEM_GUARD(g, dataSem_);
        LegacyHeader& h = header_.hdr;
        std::string caller = final ? longestCaller_ : "Part-" + longestCaller_;
        if (final) {
            longestCaller_.clear();
            SetCallerTextLocked("");
        }
        h.important = important_ ? 1 : 0;
        LegacyHeader::SetText(h.callerId, caller);
        LegacyHeader::SetText(h.comment, comment_);
        h.duration = static_cast<int32_t>(bytesWritten_ / 8000);
        h.partFlag = final ? 0 : 1;
        LegacyHeader::SetText(h.sourceName, plugin_.MP_GetSwType());
        h.callType = final ? closingCallType_ : callType_.load();
        bytes = h.Serialize();
        comment_.clear();
    }
    important_ = false;
    // A kept call is on the disk before it takes its final name, which it takes while still open
    // (a sync failure is a write failure: the file stays unfinished and is recovered).
    return file_.WriteAt(0, bytes) && (final ? file_.Sync() : file_.Close());
}

void CRecordEngineMultiZYR::FollowOpenFile()
{
    std::string temp, title;
    {
        ZYR_SEM_GUARD(g, dataSem_);
        temp = tempPath_;
        title = title_;
    }
    if (!FollowOpenRecording(file_, temp, title, "CRecordEngineMultiZYR", "call"))
        return;
    ZYR_SEM_GUARD(g, dataSem_);
    tempPath_ = temp;
    title_ = title;
}

void CRecordEngineMultiZYR::CloseFile(bool final)
{
    if (!fileOpen_)
        return;
    FollowOpenFile();
    errno = 0;
    if (!FinishHeader(final)) {
        const int err = errno != 0 ? errno : EIO;
        const std::string path = GetCurrentFile();
        file_.Close();
        manager_.FolderCannotTakeCall(path, err, kWriteFailedCode); // the file stays for the recovery
        MarkClosed();
        if (Logging())
            AppLog().Printf("Exception in CRecordEngineMultiZYR::CloseFile: '%s: %s'", path.c_str(),
                            strerror(err));
        return;
    }
    if (final) {
        KeepOrDiscard();
        MarkClosed();
    }
}

void CRecordEngineMultiZYR::KeepOrDiscard()
{
    LegacyHeader h;
    std::string temp;
    {
        ZYR_SEM_GUARD(g, dataSem_);
        h = header_.hdr;
        temp = tempPath_;
    }
    const int64_t start = h.startTime;
    const int64_t end = start + h.duration;
    const bool kept = S().Get(Setting::DiscardShort) == 0 || h.duration >= S().Get(Setting::DiscardLength);
    if (kept) {
        KeepFile(start, end, CloudCategory(h.callType));
        return;
    }
    file_.Close();
    if (unlink(temp.c_str()) != 0)
        manager_.SetFileError(WindowsFileError(errno));
    manager_.Cloud().RecordingEnded(manager_.GetLineId(), start, end, 4, LegacyHeader::Text(h.callerId),
                                    h.ringTime);
}

void CRecordEngineMultiZYR::KeepFile(int64_t start, int64_t end, int category)
{
    std::string temp, title, callerId;
    int ringTime;
    {
        ZYR_SEM_GUARD(g, dataSem_);
        temp = tempPath_;
        title = title_;
        callerId = LegacyHeader::Text(header_.hdr.callerId);
        ringTime = header_.hdr.ringTime;
    }
    CloudServices& cloud = manager_.Cloud();
    cloud.RecordingEnded(manager_.GetLineId(), start, end, category, callerId, ringTime);
    if (category != 4)
        cloud.RecordingKept(manager_.GetLineId(), start, category, callerId, temp);
    // Named while the file is still open: a folder taken away again since the header was
    // written (the user's delete landing right at the call's end) is followed once more.
    std::string final, whyLost;
    const int err = NameOpenRecording(file_, temp, title, "CRecordEngineMultiZYR", "call", final, &whyLost);
    file_.Close(); // on the disk before it was named: a close's error takes nothing any more
    {
        ZYR_SEM_GUARD(g, dataSem_);
        tempPath_ = temp;
        title_ = title;
        if (err == 0)
            lastFile_ = final;
    }
    if (!whyLost.empty()) {
        // Deleted with its folder, and not written again: said as a folder that takes no call is.
        manager_.FolderCannotTakeCall(temp, err, 0, whyLost);
        return;
    }
    if (err != 0) {
        manager_.SetFileError(WindowsFileError(err),
                              "'" + temp + "': " + strerror(err)); // left for the recovery
        return;
    }
    if (S().Flag(Setting::PromptAfterCall))
        manager_.PostState(state::kPromptAfterCall);
    else
        manager_.OnRecordingKept(final);
}

int CRecordEngineMultiZYR::CopySnapshot(const std::string& tempPath)
{
    if (tempPath.empty())
        return 0;
    const std::string copy =
        MakeSnapshotCopy(tempPath, S().GetPath() + "Snapshot-" + RecordingTimePart(std::time(nullptr)));
    if (copy.empty())
        return 0;
    manager_.NotifySavedFile(copy);
    return 1;
}

void CRecordEngineMultiZYR::ReopenAfterSnapshot()
{
    const std::string temp = GetCurrentFile();
    int err = file_.OpenForUpdate(temp);
    if (err == 0) {
        // The copy's marks (a part, "Part-" before the number) are not the recording's.
        {
            ZYR_SEM_GUARD(g, dataSem_);
            header_.hdr.partFlag = 0;
            headerCallType_ = -1;
        }
        RefreshOpenHeader();
        return;
    }
    fileOpen_ = false;
    manager_.SetFileError(WindowsFileError(err));
}
