/*
 * Owns the two recording engines: the plug-in engine, made once by Init, and the room recorder,
 * made by PrepareRoomRecorder. It forwards the window's calls to whichever one engineType_ makes
 * current. Status, folder and transfer problem texts live under textLock_, and each change to them
 * is posted to the owner window as a state. Kept recordings are collected here and handed to the
 * transfer pass, which can still find the last one through lastKept_ once the engine is gone. Init
 * must run before the forwarding calls reach an engine, and Shutdown releases everything in an
 * order the transfer pass relies on.
 */
#include "recorder/RecordManager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/Singleton.h"
#include "platform/SoundDevice.h"
#include "recorder/FolderCheck.h"
#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/RecordEngineRoomRecorder.h"
#include "recorder/RecordingFile.h"
#include "recorder/ReplayOut.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"
#include "recorder/TransferFiles.h"

CRecordManager::CRecordManager(RecorderPaths paths) : paths_(std::move(paths))
{
    cloud_.Load(paths_.cloud);
    // Made once: the plug-in's thread asks for it without a lock. The card opens only when
    // monitoring is switched on.
    replay_ = std::make_unique<CReplayOut>(paths_.playback ? paths_.playback : platform::MakeAlsaLiveSink(),
                                           [this](int code) { SetAudioError(code); });
}

// Shutdown tests each engine and player pointer before use, so when it has already run, those
// steps do nothing here.
CRecordManager::~CRecordManager()
{
    Shutdown();
}

// The room recorder path returns early: it makes no plug-in engine and skips the folder check,
// because StartRecording checks its own folder on every start.
void CRecordManager::Init(RecorderWindow* owner, int engineType)
{
    owner_ = owner;
    // Attached first, so a recording kept by the engine started below already has a manager to
    // reach.
    CTransferFiles::Instance()->Attach(this);
    if (engineType == kRoomRecorderEngine) {
        PrepareRoomRecorder();
        engineType_ = kRoomRecorderEngine;
        return;
    }
    if (!engine_) {
        // The plug-in is loaded and opened outside engineLock_; only the hand-over is locked,
        // because GetLastFile and Shutdown read or move engine_ under that lock.
        auto engine = std::make_unique<CRecordEngineMultiZYR>(*this, paths_.plugin);
        std::lock_guard<std::mutex> g(engineLock_);
        engine_ = std::move(engine);
    }
    engineType_ = kPluginEngine;
    // The problem texts are set before Start, because the engine's first kGood state posts them
    // again through PostState.
    CheckFolders();
    ReportFolderProblem();
    engine_->Start();
}

// Builds three texts: the log folder's problem, the record folder's problem and the transfer
// problem. Example: buffer "/buf/" and path "/rec/" means recording goes into /buf/, so /rec/ must
// also exist and take files, since recordings are moved there.
void CRecordManager::CheckFolders()
{
    const std::string path = Singleton<CSettings>::Instance()->GetPath();
    const std::string buffer = Singleton<CSettings>::Instance()->GetLocalBuffer();
    const std::string record = buffer.empty() ? path : buffer;
    // A folder that is not there (never made, or gone since the last run) is made now: the
    // first call would otherwise find no folder to be written in.
    std::string whyNotMade = MakeMissingFolder(record, "CRecordManager");
    // A transfer only happens when a local buffer is set and it is not the same folder as the
    // path.
    const bool moves = !buffer.empty() && !SameFolder(path, buffer);
    std::string whyNoMove;
    if (moves) {
        whyNoMove = MakeMissingFolder(path, "CRecordManager");
        if (whyNoMove.empty())
            whyNoMove = WhyFolderCannotTakeFiles(path);
    }
    const std::string logFolder = QVSysUtils::GetLogFolder();
    const std::string logWhy = WhyFolderNotWritable(logFolder);
    std::vector<std::string> problems = RecorderFolderProblems(logFolder, record);
    // Said once: the nearest part of the path in the way is said already, where there is one.
    if (!whyNotMade.empty() && (problems.empty() || problems.back().rfind("Cannot record into", 0) != 0))
        problems.push_back(RecordFolderProblem(record, whyNotMade));
    const std::string transfer =
        whyNoMove.empty() ? std::string() : TransferFolderProblem(path, buffer, whyNoMove);
    for (const std::string& problem : problems)
        AppLog().Printf("CRecordManager - *** ERROR *** %s\n", problem.c_str());
    if (!transfer.empty())
        AppLog().Printf("CRecordManager - *** ERROR *** %s\n", transfer.c_str());
    // Where the log cannot be written, the session's own output is the one place left.
    if (!problems.empty() && !logWhy.empty())
        for (const std::string& problem : problems)
            std::fprintf(stderr, "ZyRecorder: %s\n", problem.c_str());
    std::lock_guard<std::mutex> g(textLock_);
    // Traced: with problems [a, b] and an unwritable log, logProblem_ is a and recordProblem_ is b
    // (2 > 1). With [a] and a writable log, logProblem_ is empty and recordProblem_ is a. With [a]
    // and an unwritable log, recordProblem_ stays empty.
    logProblem_ = logWhy.empty() || problems.empty() ? std::string() : problems.front();
    recordProblem_ = problems.size() > (logProblem_.empty() ? 0u : 1u) ? problems.back() : std::string();
    transferProblem_ = transfer;
}

std::string CRecordManager::GetFolderProblem() const
{
    std::lock_guard<std::mutex> g(textLock_);
    std::string text;
    // Joined in a fixed order (log, record, transfer), with a blank line between parts; empty
    // parts are skipped.
    for (const std::string* part : {&logProblem_, &recordProblem_, &transferProblem_})
        if (!part->empty())
            text += (text.empty() ? "" : "\n\n") + *part;
    return text;
}

void CRecordManager::ReportFolderProblem()
{
    const std::string problem = GetFolderProblem();
    if (problem.empty())
        return;
    {
        std::lock_guard<std::mutex> g(textLock_);
        // Marked as not logged: CheckFolders has already logged these texts itself.
        statusText_ = problem;
        statusLogged_ = false;
    }
    if (RecorderWindow* owner = owner_.load())
        owner->PostState(state::kGeneralError, 0);
}

// An empty reason becomes strerror(error); a zero windowsCode is mapped from the errno by
// WindowsFileError. The problem names the file's parent folder with a trailing "/", so it reads
// like the texts from CheckFolders.
void CRecordManager::FolderCannotTakeCall(const std::string& file, int error, int windowsCode,
                                          const std::string& reason)
{
    const std::string why = reason.empty() ? std::string(std::strerror(error)) : reason;
    {
        std::lock_guard<std::mutex> g(textLock_);
        recordProblem_ = RecordFolderProblem(std::filesystem::path(file).parent_path().string() + "/", why);
    }
    SetFileError(windowsCode != 0 ? windowsCode : WindowsFileError(error), "'" + file + "': " + why);
}

void CRecordManager::FolderTakesCalls()
{
    std::lock_guard<std::mutex> g(textLock_);
    // Clears only the record folder's problem; the log and transfer texts stay until CheckFolders
    // or TransferMoved replace them.
    recordProblem_.clear();
}

void CRecordManager::TransferCannotMove(const std::string& folder, const std::string& why)
{
    const std::string buffer = Singleton<CSettings>::Instance()->GetLocalBuffer();
    if (buffer.empty())
        return; // a recovery in the recordings folder itself: the recording says its own problems
    const std::string problem = TransferFolderProblem(folder, buffer, why);
    {
        std::lock_guard<std::mutex> g(textLock_);
        // The same problem reported again is neither stored nor logged a second time, so a pass
        // that keeps failing logs one line.
        if (transferProblem_ == problem)
            return;
        transferProblem_ = problem;
    }
    AppLog().Printf("CRecordManager - *** ERROR *** %s\n", problem.c_str());
}

void CRecordManager::TransferMoved()
{
    std::string was;
    {
        std::lock_guard<std::mutex> g(textLock_);
        // Logs recovery only when there was a problem to clear.
        was = std::exchange(transferProblem_, {});
    }
    if (!was.empty())
        AppLog().Printf("CRecordManager - Recordings are moved from the local buffer again.\n");
}

void CRecordManager::PrepareRoomRecorder()
{
    // Made once and reused. The capture source comes from the paths, or is the default ALSA
    // source; Start does nothing when the input is already open.
    if (!room_)
        room_ = std::make_unique<CRecordEngineRoomRecorder>(
            *this, paths_.capture ? paths_.capture : platform::MakeAlsaSource());
    room_->Start();
}

void CRecordManager::ReleaseRoomRecorder()
{
    // CloseIdle leaves the microphone open while a room recording runs.
    if (room_)
        room_->CloseIdle();
}

CRecordEngine* CRecordManager::Current() const
{
    // Reads engine_ without engineLock_; engineType_ alone decides which engine answers.
    if (engineType_ == kRoomRecorderEngine)
        return room_.get();
    return engine_.get();
}

void CRecordManager::Shutdown()
{
    // The drain hands audio to the monitor until the plug-in engine is gone.
    if (replay_)
        replay_->Close();
    // A running room recording is kept; the room recorder itself stays until the transfer
    // pass, which asks the current engine for the last file, has ended.
    if (room_)
        room_->SetRecord(false);
    std::unique_ptr<CRecordEngineMultiZYR> closing;
    {
        std::lock_guard<std::mutex> g(engineLock_);
        // Moved out under the lock: from here on GetLastFile finds no plug-in engine and answers
        // with lastKept_.
        closing = std::move(engine_);
    }
    // Closed outside the lock: its kept call reaches the pass, which then reads lastKept_.
    closing.reset();
    // The call kept while the engine closed is handed on (and the player told) before the
    // manager lets go; a pass that takes longer ends here, what it left waits for the
    // next start.
    for (int i = 0; i < 500 && CTransferFiles::Instance()->IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CTransferFiles::Instance()->Attach(nullptr);
    CTransferFiles::Instance()->StopPass();
    // Released only after the pass has stopped, because the pass may still ask the current engine
    // for its last file.
    room_.reset();
    replay_.reset();
    // Later posts from engines or the player find no window and go nowhere.
    owner_ = nullptr;
}

void CRecordManager::SetPort(int port)
{
    port_ = port;
    std::lock_guard<std::mutex> g(textLock_);
    // A new port starts again with the line id "00".
    lineId_ = "00";
}

std::string CRecordManager::GetLineId() const
{
    std::lock_guard<std::mutex> g(textLock_);
    return lineId_;
}

std::string CRecordManager::GetStatusText() const
{
    std::lock_guard<std::mutex> g(textLock_);
    return statusText_;
}

bool CRecordManager::StatusTextLogged() const
{
    std::lock_guard<std::mutex> g(textLock_);
    return statusLogged_;
}

bool CRecordManager::IsIdle() const
{
    const int last = lastState_;
    // Example: after kNotRecording with no recording, it is idle. After kGood while recording, it
    // is idle only when paused. Any other last state is never idle.
    const bool idleState = last == state::kGood || last == state::kNotRecording ||
                           last == state::kPromptBeforeCallTime || last == state::kStartOfCall;
    return idleState && (!IsRecording() || IsPaused());
}

void CRecordManager::PostState(int code, int arg)
{
    // Stored before posting, so IsIdle already sees the new state while the window handles it.
    lastState_ = code;
    if (RecorderWindow* owner = owner_.load())
        owner->PostState(code, arg);
    // Ready to record, but not where it would write: the error state stays in sight.
    if (code == state::kGood)
        ReportFolderProblem();
}

void CRecordManager::SetStatusText(const std::string& text)
{
    {
        std::lock_guard<std::mutex> g(textLock_);
        statusText_ = text;
        statusLogged_ = false;
    }
    RecorderWindow* owner = owner_.load();
    // An empty text is stored, which clears the status, but nothing is posted.
    if (!text.empty() && owner)
        owner->PostState(state::kStatusText, 0);
}

std::string CRecordManager::FileErrorText(int code)
{
    static const std::map<int, std::string> kTexts = {
        {2, "Recording failed!\n\nCannot find file.\n\nCheck path on the file management options"},
        {3, "Recording failed!\n\nInvalid file path.\n\nCheck path on the file management options"},
        {4, "Recording failed!\n\nUnable to open file.\n\nConfirm it is not in use or read only"},
        {5, "Recording failed!\n\nAccess was denied to the record file folder.\n\nConfirm you have "
            "priveledge to "
            "write to this folder\nOr change path on the file management options"},
        {51, "Recording failed!\n\nAccess error prevented the call being written to network drive!"},
        {86, "Recording failed!\n\nPassword required to access folder.\n\nIf you get this fault "
             "intermittently, see "
             "the User FAQ on our website."},
        {123, "Recording failed!\n\nPassword required to access folder.\n\nRecord folder invalid."},
        {160, "Recording failed!\n\nAttempted an operation which is not supported on your operating system"},
        {1231, "Recording failed!\n\nNetwork error!"},
        {1236, "Recording failed!!\n\nDisk or Network error terminated recording!"}};
    auto it = kTexts.find(code);
    if (it != kTexts.end())
        return it->second;
    // A code not in the table gives the generic text with the number, e.g. 999 gives "...Error
    // Code 999".
    return FormatText("Recording failed!\n\nAn unexpected file error occurred. Error Code %d", code);
}

void CRecordManager::SetFileError(int code, const std::string& detail)
{
    // This overload always logs and marks the status as logged; the detail (file and errno text)
    // follows the table text after a blank line.
    std::string text = FileErrorText(code) + "\n\n" + detail;
    AppLog().Printf("CRecordManager::SetFileError: %s\n", OneLogLine(text).c_str());
    {
        std::lock_guard<std::mutex> g(textLock_);
        statusText_ = text;
        statusLogged_ = true;
    }
    if (RecorderWindow* owner = owner_.load())
        owner->PostState(state::kGeneralError, 0);
}

void CRecordManager::SetFileError(int code)
{
    std::string text;
    const bool logged = Singleton<CSettings>::Instance()->Flag(Setting::EnableLogging);
    {
        std::lock_guard<std::mutex> g(textLock_);
        // Code 0 keeps the current status text and only posts it again; with no text there is
        // nothing to post. Logging follows the EnableLogging setting.
        if (code != 0)
            statusText_ = FileErrorText(code);
        text = statusText_;
        statusLogged_ = logged;
    }
    if (logged)
        AppLog().Printf("CRecordManager::SetFileError: %s\n", OneLogLine(text).c_str());
    RecorderWindow* owner = owner_.load();
    if (!text.empty() && owner)
        owner->PostState(state::kGeneralError, 0);
}

std::string CRecordManager::AudioErrorText(int code)
{
    static const std::map<int, std::string> kTexts = {
        {2, "Audio device failed!\n\nSpecified device identifier is out of range"},
        {4, "Audio device failed!\n\nSpecified resource is already allocated"},
        {5, "Audio device failed!\n\nSpecified device handle is invalid"},
        {6, "Audio device failed!\n\nNo device driver is present"},
        {7, "Audio device failed!\n\nUnable to allocate or lock memory"},
        {8, "Audio device failed!\n\nSpecified device is synchronous and does not support pausing"},
        {32, "Audio device failed!\n\nAttempted to open with an unsupported waveform-audio format"},
        {33, "Audio device failed!\n\nStill something playing"},
        {34, "Audio device failed!\n\nThe data block hasn't been prepared"}};
    auto it = kTexts.find(code);
    if (it != kTexts.end())
        return it->second;
    // As with file errors, an unknown code gives a generic text that carries the number.
    return FormatText("Audio device failed!\n\nAn unexpected audio error occurred. Error Code %d", code);
}

void CRecordManager::SetAudioError(int code)
{
    std::string text;
    {
        std::lock_guard<std::mutex> g(textLock_);
        if (code != 0)
            statusText_ = AudioErrorText(code);
        text = statusText_;
        // Audio errors are never logged here; the flag tells the window they are not in the log
        // yet.
        statusLogged_ = false;
    }
    RecorderWindow* owner = owner_.load();
    if (!text.empty() && owner)
        owner->PostState(state::kGeneralError, 0);
}

void CRecordManager::NotifySavedFile(const std::string& path)
{
    if (RecorderWindow* owner = owner_.load())
        owner->PostSavedFile(path);
}

void CRecordManager::NotifyTransferError()
{
    if (RecorderWindow* owner = owner_.load())
        owner->SendTransferError();
}

void CRecordManager::OnRecordingKept(const std::string& path)
{
    // Remembered here too: at shutdown the engine is no longer reachable when the pass
    // asks for the last file.
    {
        std::lock_guard<std::mutex> g(textLock_);
        // lastKept_ keeps only the latest file; keptFiles_ collects every file kept until
        // TakeKeptFiles empties it.
        lastKept_ = path;
        keptFiles_.push_back(path);
    }
    // The transfer moves or converts it, or (without a buffer) announces it where it lies.
    CTransferFiles::Instance()->StartPass();
}

std::vector<std::string> CRecordManager::TakeKeptFiles()
{
    std::lock_guard<std::mutex> g(textLock_);
    // Returns the list and leaves it empty, so each kept file is handed out once.
    return std::exchange(keptFiles_, {});
}

int CRecordManager::SetRecord(bool on)
{
    CRecordEngine* e = Current();
    // With no engine (before Init or after Shutdown) nothing is recorded and 0 is returned.
    return e ? e->SetRecord(on) : 0;
}

void CRecordManager::SetPause(bool on)
{
    if (CRecordEngine* e = Current())
        e->SetPause(on);
}

bool CRecordManager::IsRecording() const
{
    CRecordEngine* e = Current();
    return e && e->IsRecording();
}
bool CRecordManager::IsPaused() const
{
    CRecordEngine* e = Current();
    return e && e->IsPaused();
}
std::string CRecordManager::GetLastFile() const
{
    {
        // Locked so Shutdown's move of engine_ cannot take the engine away while it is being
        // asked.
        std::lock_guard<std::mutex> g(engineLock_);
        if (CRecordEngine* e = Current())
            return e->GetLastFile();
    }
    std::lock_guard<std::mutex> g(textLock_);
    // No engine left: the last file kept, which OnRecordingKept stored.
    return lastKept_;
}
std::string CRecordManager::GetCurrentFile() const
{
    // For the room recorder this is the file it writes to, since StartRecording sets its last file
    // to the new recording's name at once.
    if (IsRoomRecorder())
        return room_ ? room_->GetLastFile() : std::string();
    return engine_ ? engine_->GetCurrentFile() : std::string();
}

// The rest go to the plug-in engine only while it is current; the room recorder has no
// call, caller, gains or snapshot.
CRecordEngineMultiZYR* CRecordManager::PluginEngine() const
{
    // Null whenever the room recorder is current, so each call below is skipped or answers 0,
    // false or empty.
    return IsPluginEngine() ? engine_.get() : nullptr;
}

void CRecordManager::EnableCapture(bool on)
{
    if (auto* e = PluginEngine())
        e->EnableCapture(on);
}

void CRecordManager::Snapshot()
{
    if (auto* e = PluginEngine())
        e->Snapshot();
}

void CRecordManager::SetCallType(int type)
{
    if (auto* e = PluginEngine())
        e->SetCallType(type);
}

int CRecordManager::GetCallType() const
{
    auto* e = PluginEngine();
    return e ? e->GetCallType() : 0;
}

bool CRecordManager::IsPluginRecording() const
{
    auto* e = PluginEngine();
    return e && e->IsRecording();
}

int CRecordManager::ReadFirstSideSamples(short* samples)
{
    CRecordEngine* e = Current();
    return e ? e->ReadFirstSideSamples(samples) : 0;
}

int CRecordManager::ReadSecondSideSamples(short* samples)
{
    CRecordEngine* e = Current();
    return e ? e->ReadSecondSideSamples(samples) : 0;
}

int CRecordManager::ReadRoomLevel(uint8_t* bytes, int capacity)
{
    // 0 bytes unless the room recorder is current and made.
    return IsRoomRecorder() && room_ ? room_->ReadLevelBytes(bytes, capacity) : 0;
}

std::string CRecordManager::GetInterfaceDescription()
{
    CRecordEngine* e = Current();
    return e ? e->GetInterfaceDescription() : std::string();
}

void CRecordManager::SetImportant(bool on)
{
    if (CRecordEngine* e = Current())
        e->SetImportant(on);
}

bool CRecordManager::GetImportant() const
{
    CRecordEngine* e = Current();
    return e && e->GetImportant();
}

void CRecordManager::SetComment(const std::string& text)
{
    if (CRecordEngine* e = Current())
        e->SetComment(text);
}

std::string CRecordManager::GetComment() const
{
    CRecordEngine* e = Current();
    return e ? e->GetComment() : std::string();
}

void CRecordManager::SetLocalGain(int gain)
{
    if (auto* e = PluginEngine())
        e->SetLocalGain(gain);
}

void CRecordManager::SetRemoteGain(int gain)
{
    if (auto* e = PluginEngine())
        e->SetRemoteGain(gain);
}

std::string CRecordManager::GetCallerText() const
{
    auto* e = PluginEngine();
    return e ? e->GetCallerText() : std::string();
}

void CRecordManager::SetCallerText(const std::string& text)
{
    if (auto* e = PluginEngine())
        e->SetCallerText(text);
}

std::string CRecordManager::GetStartTimeText() const
{
    auto* e = PluginEngine();
    return e ? e->GetStartTimeText() : std::string();
}

int CRecordManager::GetDuration() const
{
    auto* e = PluginEngine();
    return e ? e->GetDuration() : 0;
}

bool CRecordManager::IsManualRecord() const
{
    auto* e = PluginEngine();
    return e && e->IsManualRecord();
}

void CRecordManager::SetLiveMonitor(bool on)
{
    if (!on) {
        if (replay_)
            replay_->Close();
        return;
    }
    // After Shutdown there is no player to open.
    if (!replay_)
        return; // shut down
    // Opened before it is enabled, so LiveMonitor hands out the player only once its card is open.
    replay_->Open();
    replay_->Enable();
}

bool CRecordManager::IsLiveMonitor() const
{
    return replay_ && replay_->IsEnabled();
}

CReplayOut* CRecordManager::LiveMonitor()
{
    // Null while monitoring is off: the caller hands no audio to the player.
    return replay_ && replay_->IsEnabled() ? replay_.get() : nullptr;
}
