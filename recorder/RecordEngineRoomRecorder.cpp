#include "recorder/RecordEngineRoomRecorder.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "common/CodecG711.h"
#include "common/QVLogger.h"
#include "platform/SysInfo.h"
#include "recorder/AudioConversions.h"
#include "recorder/FolderCheck.h"
#include "recorder/FollowRecording.h"
#include "recorder/RecordManager.h"
#include "recorder/RecordRules.h"
#include "recorder/RecorderStrings.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"

namespace {

CSettings& S()
{
    return *Singleton<CSettings>::Instance();
}

constexpr int kRoomFormatALaw = 6;
constexpr int kRoomFormatGsm = 49;
constexpr int kPeakHigh = 30000; // a gained sample above this lowers the gain at once
constexpr int kPeakLow = 8000;   // a second of samples all below this raises it
constexpr int kQuietCount = 8000;

} // namespace

CRecordEngineRoomRecorder::CRecordEngineRoomRecorder(CRecordManager& manager,
                                                     std::shared_ptr<platform::PcmSource> source)
    : manager_(manager), input_(std::move(source))
{
}

CRecordEngineRoomRecorder::~CRecordEngineRoomRecorder()
{
    SetRecord(false);
    input_.Close();
}

void CRecordEngineRoomRecorder::Start()
{
    std::lock_guard<std::mutex> g(control_);
    if (input_.IsOpen())
        return;
    const int r = input_.Open({8000, 1}, kBufferSamples,
                              [this](std::uint64_t, std::span<const int16_t> samples) { OnBuffer(samples); });
    if (r != platform::kSoundOk)
        manager_.SetAudioError(r);
}

void CRecordEngineRoomRecorder::CloseIdle()
{
    std::lock_guard<std::mutex> g(control_);
    if (!recording_ && input_.IsOpen())
        input_.Close();
}

std::string CRecordEngineRoomRecorder::GetInterfaceDescription()
{
    return RecorderText(text::kRoomRecorder);
}

int CRecordEngineRoomRecorder::SetRecord(bool on)
{
    std::lock_guard<std::mutex> g(control_);
    if (on && !manager_.IsInCall() && !recording_) {
        StartRecording();
    } else {
        // A second start request, or one during a telephone call, stops the recording.
        if (recording_)
            StopRecording();
        {
            std::lock_guard<std::mutex> t(textLock_);
            comment_.clear();
        }
        important_ = true;
    }
    paused_ = false;
    return recording_ ? 1 : 0;
}

void CRecordEngineRoomRecorder::StartRecording()
{
    const std::time_t now = std::time(nullptr);
    std::string user = platform::SafeUserName();
    if (user.empty())
        user = RecorderText(text::kLocalUser);
    const std::string buffer = S().GetLocalBuffer();
    folder_ = buffer.empty() ? S().GetPath() : buffer;
    const std::string base = user + "-" + RecordingTimePart(now);
    int err = CreateUniqueRecording(file_, folder_, base, title_, tempPath_);
    std::string whyNotMade;
    // The folder is not there (never made, deleted or renamed since): it is made again.
    if (err == ENOENT) {
        whyNotMade = MakeMissingFolder(folder_, "Room recorder");
        if (whyNotMade.empty())
            err = CreateUniqueRecording(file_, folder_, base, title_, tempPath_);
    }
    if (err != 0) {
        AppLog().Printf("Room recorder: cannot create a recording in '%s' (error %d)\n", folder_.c_str(),
                        err);
        manager_.FolderCannotTakeCall(tempPath_, err, 0, whyNotMade);
        return;
    }
    header_ = LegacyHeader{};
    header_.important = important_ ? 1 : 0;
    header_.format = S().Flag(Setting::Compress) ? kRoomFormatGsm : kRoomFormatALaw;
    header_.startTime = static_cast<int32_t>(now);
    header_.duration = 0;
    LegacyHeader::SetText(header_.callerId, RecorderText(text::kMemo));
    LegacyHeader::SetText(header_.terminalId, user);
    LegacyHeader::SetText(header_.comment, GetComment());
    samplesWritten_ = 0;
    writeFailed_ = false;
    gsm_ = std::make_unique<GsmFrameEncoder>();
    const int started = file_.Append(header_.Serialize()) ? input_.Start() : -1;
    if (started != platform::kSoundOk) {
        // Nothing is recorded: the empty file goes, so recovery finds nothing to keep.
        file_.Close();
        unlink(tempPath_.c_str());
        if (started > 0)
            manager_.SetAudioError(started);
        else
            manager_.SetFileError(1236);
        return;
    }
    manager_.FolderTakesCalls();
    {
        std::lock_guard<std::mutex> t(textLock_);
        lastFile_ = folder_ + title_ + ".zyr";
    }
    recording_ = true;
    manager_.PostState(state::kRecording, 1);
}

void CRecordEngineRoomRecorder::StopRecording()
{
    // Buffers the card hands over from now on are not written; Reset waits for one in hand.
    recording_ = false;
    int r = input_.Reset();
    if (r == platform::kSoundOk)
        r = input_.Close();
    if (r != platform::kSoundOk)
        manager_.SetAudioError(r);
    header_.important = important_ ? 1 : 0;
    header_.duration = static_cast<int32_t>(samplesWritten_ / 8000);
    LegacyHeader::SetText(header_.comment, GetComment());
    // The folder renamed during the recording: it ends where its file now is; deleted: it is
    // written again into the folder made anew.
    std::string whyLost;
    int lostError = 0;
    FollowOpenRecording(file_, tempPath_, title_, "Room recorder", "recording", &whyLost, &lostError);
    const bool written = file_.WriteAt(0, header_.Serialize()) && file_.Sync();
    // Named while the file is still open: a folder taken away again by now (the user's delete
    // landing right at the stop) is followed once more instead of losing the recording.
    // A header not sure to be on the disk is not named: the file is left for the recovery.
    std::string final;
    const int err =
        !whyLost.empty() ? lostError
        : written ? NameOpenRecording(file_, tempPath_, title_, "Room recorder", "recording", final, &whyLost)
                  : 0;
    folder_ = std::filesystem::path(tempPath_).parent_path().string() + "/";
    if (!file_.Close() || !written) {
        AppLog().Printf("Room recorder: writing '%s' failed\n", tempPath_.c_str());
        manager_.SetFileError(1236);
    }
    if (!whyLost.empty()) {
        // Deleted with its folder, and not written again: said as a folder that takes no
        // recording is.
        manager_.FolderCannotTakeCall(tempPath_, err, 0, whyLost);
    } else if (!written) {
        // Said above; the unfinished file is the recovery's.
    } else if (err != 0) {
        manager_.SetFileError(WindowsFileError(err), "'" + tempPath_ + "': " + strerror(err));
    } else {
        {
            std::lock_guard<std::mutex> t(textLock_);
            lastFile_ = final;
        }
        manager_.OnRecordingKept(final);
    }
    manager_.PostState(state::kNotRecording, 0);
    ClearLevel();
}

void CRecordEngineRoomRecorder::SetPause(bool on)
{
    ClearLevel();
    if (manager_.IsInCall())
        return;
    paused_ = on;
}

int16_t CRecordEngineRoomRecorder::ApplyGain(int16_t sample, int gain)
{
    return static_cast<int16_t>(std::clamp(sample * gain / 2, -32767, 32767));
}

void CRecordEngineRoomRecorder::GainBuffer(std::span<const int16_t> in, std::span<int16_t> out)
{
    const bool autoGain = S().Flag(Setting::RoomRecorderAutoGain);
    gain_ = std::clamp(S().Get(Setting::RoomRecorderGain), kMinGain, kMaxGain);
    for (size_t i = 0; i < in.size(); ++i) {
        out[i] = ApplyGain(in[i], gain_);
        if (!autoGain)
            continue;
        peak_ = std::max(peak_, std::abs(static_cast<int>(out[i])));
        if (peak_ > kPeakHigh) {
            gain_ = std::max(gain_ - 1, kMinGain);
            S().Set(Setting::RoomRecorderGain, gain_);
            peak_ = count_ = 0;
        } else {
            ++count_;
        }
    }
}

void CRecordEngineRoomRecorder::OnBuffer(std::span<const int16_t> samples)
{
    struct Count
    {
        std::atomic<int64_t>& n;
        ~Count() { ++n; }
    } count{buffersHandled_};
    if (!recording_)
        return;
    if (!paused_) {
        std::array<int16_t, kBufferSamples> gained{};
        auto out = std::span(gained).first(std::min(samples.size(), gained.size()));
        GainBuffer(samples.first(out.size()), out);
        const std::vector<uint8_t> alaw = LinearToALaw(out);
        {
            std::lock_guard<std::mutex> g(levelLock_);
            level_.Write(alaw.data(), static_cast<int>(alaw.size()));
        }
        const std::vector<uint8_t> bytes = header_.format == kRoomFormatGsm ? gsm_->Encode(out) : alaw;
        const int64_t before = file_.Size();
        if (file_.Append(bytes)) {
            samplesWritten_ += static_cast<int64_t>(out.size());
        } else {
            // The buffer that did not fit is cut off whole (a part of it would end in half a
            // frame) and not counted: the header states what the file holds.
            if (before >= 0)
                file_.Truncate(before);
            if (!writeFailed_) {
                writeFailed_ = true;
                AppLog().Printf("Room recorder: writing '%s' failed\n", tempPath_.c_str());
                manager_.SetFileError(1236);
            }
        }
    }
    AfterBuffer();
}

void CRecordEngineRoomRecorder::AfterBuffer()
{
    if (count_ <= kQuietCount)
        return;
    if (peak_ < kPeakLow) {
        gain_ = std::min(gain_ + 1, kMaxGain);
        S().Set(Setting::RoomRecorderGain, gain_);
    }
    peak_ = count_ = 0;
}

void CRecordEngineRoomRecorder::ClearLevel()
{
    std::lock_guard<std::mutex> g(levelLock_);
    level_.Read(nullptr, level_.GetCount());
}

int CRecordEngineRoomRecorder::ReadLevelBytes(uint8_t* bytes, int capacity)
{
    std::lock_guard<std::mutex> g(levelLock_);
    return level_.Read(bytes, capacity, true);
}

int CRecordEngineRoomRecorder::ReadFirstSideSamples(short* samples)
{
    // The generic readers get samples; the room recorder window's meter reads the A-law
    // bytes themselves (ReadLevelBytes).
    uint8_t bytes[128];
    const int n = ReadLevelBytes(bytes, 128);
    for (int i = 0; i < n; ++i)
        samples[i] = ALawToLinear(bytes[i]);
    return n;
}

std::string CRecordEngineRoomRecorder::GetLastFile() const
{
    std::lock_guard<std::mutex> t(textLock_);
    return lastFile_;
}

void CRecordEngineRoomRecorder::SetComment(const std::string& text)
{
    std::lock_guard<std::mutex> t(textLock_);
    comment_ = text;
}

std::string CRecordEngineRoomRecorder::GetComment() const
{
    std::lock_guard<std::mutex> t(textLock_);
    return comment_;
}
