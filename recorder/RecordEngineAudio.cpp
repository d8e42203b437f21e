// The audio path of the record engine: the drain on the plug-in's thread, the writer
// thread, the level readers and the silence detection of lines without call signalling.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/QVLogger.h"
#include "recorder/AudioConversions.h"
#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/RecordManager.h"
#include "recorder/ReplayOut.h"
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

const uint8_t* Bytes(const std::vector<char>& v)
{
    return reinterpret_cast<const uint8_t*>(v.data());
}

} // namespace

// Pulls audio until the plug-in reports none. Each round first asks, with zero length and null
// buffers, how many bytes wait, then fetches at most kDrainBytes into only the buffers this round
// needs.
void CRecordEngineMultiZYR::DrainAudio()
{
    const int port = manager_.GetPort();
    const bool telephoneLine = S().Get(Setting::TelephoneLine) != 0;
    for (;;) {
        int n = plugin_.MP_GetAudioData(port, 0, nullptr, nullptr, nullptr);
        if (n <= 0)
            return;
        n = std::min(n, kDrainBytes);
        // The two sides feed the level rings only during a call or a manual recording; otherwise
        // their buffers are not requested.
        const bool sides = manager_.IsInCall() || manualRecord_;
        const bool recordingActive = recording_ && !paused_ && !closeRequested_;
        CReplayOut* monitor = manager_.LiveMonitor();
        // The mix is fetched when a monitor listens, when a line without call signalling needs it
        // for silence detection, or when it goes to the file.
        const bool wantMix = monitor || !telephoneLine || recordingActive;
        n = plugin_.MP_GetAudioData(port, n, sides ? first_.data() : nullptr,
                                    sides ? second_.data() : nullptr, wantMix ? mix_.data() : nullptr);
        if (n <= 0)
            return;
        // Clamped again because the fetch's count is not bound by the first answer.
        n = std::min(n, kDrainBytes);
        if (sides) {
            firstRing_.Write(Bytes(first_), static_cast<size_t>(n));
            secondRing_.Write(Bytes(second_), static_cast<size_t>(n));
        }
        if (monitor)
            monitor->Add(Bytes(mix_), n, plugin_.MP_GetDataFormat());
        if (!telephoneLine) {
            voiceRing_.Write(Bytes(mix_), static_cast<size_t>(n));
            // Marks that audio arrived, so the next OnTimer measures the ring instead of treating
            // the second as silence.
            heardSinceTick_ = true;
        }
        if (recordingActive)
            AddToBlocks(Bytes(mix_), n);
    }
}

// Fills the current block and queues it once it holds kBlockBytes, starting a new block with the
// rest. For example, with 10 bytes free and n of 30, 10 bytes complete the block and 20 open the
// next.
void CRecordEngineMultiZYR::AddToBlocks(const uint8_t* mix, int n)
{
    bool full = false;
    {
        ZYR_SEM_GUARD(g, bufferSem_);
        // Checked again under the lock: a close requested meanwhile owns the last block.
        if (!recording_ || paused_ || closeRequested_)
            return;
        int offset = 0;
        if (current_) {
            offset = std::min(n, kBlockBytes - current_->used);
            std::copy_n(mix, offset, current_->data + current_->used);
            current_->used += offset;
            if (current_->used == kBlockBytes) {
                queue_.push_back(std::move(current_));
                full = true;
            }
        }
        if (!current_) {
            current_ = std::make_unique<Block>();
            current_->used = n - offset;
            std::copy_n(mix + offset, n - offset, current_->data);
        }
    }
    // The writer is woken after the buffer lock is released, so it can take the block at once.
    if (full) {
        dataEvent_.Set();
        writeSem_.Unlock(__FILE__, __LINE__);
    }
}

// Writer thread: each data signal flushes the queue, and the stop event or a failed wait ends the
// loop with result 0 or 2.
int CRecordEngineMultiZYR::Run()
{
    platform::Event* events[] = {&StopEvent(), &dataEvent_};
    int result = 0;
    for (;;) {
        int which = platform::WaitForAny(events, -1);
        if (which == 1) {
            writeSem_.Lock(__FILE__, __LINE__);
            FlushQueue();
            continue;
        }
        if (which != 0) {
            AppLog().Printf("Record Engine: Call to WaitForMultipleObjects failed.\n");
            result = 2;
        }
        break;
    }
    // Work handed over together with the stop (the last blocks, the close) is done first.
    FlushQueue();
    AppLog().Printf("Record Engine: Exiting thread.  Result: %d.\n", result);
    return result;
}

// Picks the writer's next job under the buffer lock, in priority order: queued full blocks, then a
// close together with the partial current block, then a snapshot. Bytes are counted when a block
// is taken.
CRecordEngineMultiZYR::WriterAction CRecordEngineMultiZYR::NextWriterAction(std::unique_ptr<Block>& block)
{
    ZYR_SEM_GUARD(g, bufferSem_);
    if (!queue_.empty()) {
        block = std::move(queue_.front());
        queue_.pop_front();
        bytesWritten_ += block->used;
        return WriterAction::Write;
    }
    if (closeRequested_) {
        block = std::move(current_);
        if (block)
            bytesWritten_ += block->used;
        return WriterAction::Close;
    }
    if (snapshotRequested_) {
        snapshotRequested_ = false;
        return WriterAction::Snapshot;
    }
    return WriterAction::None;
}

// Runs writer jobs until none is left, holding closedLock_ so that closed_ is notified under it
// once a close finishes.
void CRecordEngineMultiZYR::FlushQueue()
{
    std::lock_guard<std::mutex> owner(closedLock_);
    for (;;) {
        std::unique_ptr<Block> block;
        switch (NextWriterAction(block)) {
        case WriterAction::None:
            // An idle pass still refreshes the header, so a caller or call type change signalled
            // by HeaderDetailsChanged reaches the file.
            if (fileOpen_)
                RefreshOpenHeader();
            return;
        case WriterAction::Write:
            WriteDataBlock(block->data, block->used);
            break;
        case WriterAction::Close:
            if (block)
                WriteDataBlock(block->data, block->used);
            CloseFile(true);
            // Cleared only after the file is closed, so AddToBlocks refuses audio for the whole
            // close.
            closeRequested_ = false;
            closed_.notify_all();
            break;
        case WriterAction::Snapshot:
            if (!fileOpen_)
                break; // a call captured but not recorded has nothing to copy
            // The snapshot closes the file without the final close, copies it and reopens it for
            // the rest of the call.
            CloseFile(false);
            CopySnapshot(GetCurrentFile());
            ReopenAfterSnapshot();
            break;
        }
    }
}

// Turns raw plug-in bytes into file bytes. Formats 6 and 7 are decoded to linear samples for boost
// or GSM. A header format of 49 gets GSM frames; 6 or 7 gets the raw bytes unless boosted, in
// which case they are re-encoded in the data format. Any other header format gives nothing, which
// WriteDataBlock skips.
std::vector<uint8_t> CRecordEngineMultiZYR::EncodeForFile(const uint8_t* data, int length) const
{
    const int format = dataFormat_;
    std::span<const uint8_t> in(data, static_cast<size_t>(length));
    std::vector<int16_t> samples;
    if (format == 6)
        samples = ALawToLinear(in);
    if (format == 7)
        samples = MuLawToLinear(in);
    const bool boost = S().Flag(Setting::AudioBoost) && !samples.empty();
    if (boost)
        for (int16_t& v : samples)
            v = BoostSample(v, S().Get(Setting::AudioBoostLevel));
    int headerFormat;
    {
        ZYR_SEM_GUARD(g, const_cast<CQVLoggedSemaphore&>(dataSem_));
        headerFormat = header_.hdr.format;
    }
    if (headerFormat == 49)
        return samples.empty() ? std::vector<uint8_t>() : EncodeGsmFrames(samples);
    if (headerFormat != 6 && headerFormat != 7)
        return {};
    if (!boost)
        return std::vector<uint8_t>(in.begin(), in.end());
    return format == 6 ? LinearToALaw(samples) : LinearToMuLaw(samples);
}

void CRecordEngineMultiZYR::WriteDataBlock(const uint8_t* data, int length)
{
    if (!fileOpen_ || length <= 0)
        return;
    std::vector<uint8_t> bytes = EncodeForFile(data, length);
    if (bytes.empty())
        return;
    // The size before the append is where a failed append is cut back to.
    const int64_t before = file_.Size();
    // Cleared so that a failure which leaves errno unset is reported as EIO.
    errno = 0;
    if (file_.Append(bytes)) {
        RefreshOpenHeader();
        return;
    }
    WriteFailed(errno != 0 ? errno : EIO, before, length);
}

// Rewrites the on-disk header only when the longest caller or the call type differ from what
// headerCaller_ and headerCallType_ record as last written. It serializes under dataSem_ and
// writes after releasing it.
void CRecordEngineMultiZYR::RefreshOpenHeader()
{
    std::array<uint8_t, LegacyHeader::kSize> bytes;
    {
        ZYR_SEM_GUARD(g, dataSem_);
        // A requested close writes the final header itself, with the call's last type.
        if (closeRequested_ || (longestCaller_ == headerCaller_ && callType_ == headerCallType_))
            return;
        headerCaller_ = longestCaller_;
        headerCallType_ = callType_;
        LegacyHeader h = header_.hdr;
        LegacyHeader::SetText(h.callerId, headerCaller_);
        h.callType = headerCallType_;
        bytes = h.Serialize();
    }
    // A failure here is found by the next block's append; the header is rewritten at close.
    file_.WriteAt(0, bytes);
}

// Wakes the writer with no block queued: NextWriterAction then returns None and FlushQueue
// refreshes the header.
void CRecordEngineMultiZYR::HeaderDetailsChanged()
{
    if (!fileOpen_)
        return;
    dataEvent_.Set();
    writeSem_.Unlock(__FILE__, __LINE__);
}

void CRecordEngineMultiZYR::WriteFailed(int error, int64_t keptBytes, int lostLength)
{
    const std::string path = GetCurrentFile();
    if (Logging())
        AppLog().Printf("Exception in CRecordEngineMultiZYR::WriteDataBlock: '%s: %s'", path.c_str(),
                        strerror(error));
    // What fitted is kept as the call's recording: the block that did not fit is cut off
    // whole (a part of it would end in half a frame) and not counted.
    if (keptBytes >= 0)
        file_.Truncate(keptBytes);
    {
        ZYR_SEM_GUARD(g, bufferSem_);
        // The min keeps the count from going below zero when less was counted than was lost.
        bytesWritten_ -= std::min<int64_t>(bytesWritten_, lostLength);
    }
    manager_.PostState(state::kGeneralError);
    manager_.FolderCannotTakeCall(path, error, kWriteFailedCode);
    {
        // The call goes on: its direction now, not the one a previous call's stop left.
        ZYR_SEM_GUARD(g, dataSem_);
        if (!closeRequested_)
            closingCallType_ = callType_;
    }
    // The final close of the part; a file that cannot even be closed stays for the recovery.
    CloseFile(true);
}

// Converts each byte in the ring, through the plug-in, into one 16-bit sample, boosted when
// enabled. The caller's array must hold as many samples as the ring holds bytes; a null array
// returns 0 without reading.
int CRecordEngineMultiZYR::ReadRing(LevelRing& ring, short* samples)
{
    if (!samples)
        return 0;
    std::vector<uint8_t> bytes = ring.Peek();
    const bool boost = S().Flag(Setting::AudioBoost);
    for (size_t i = 0; i < bytes.size(); ++i) {
        int16_t v = static_cast<int16_t>(plugin_.MP_ConvertData(bytes[i]));
        samples[i] = boost ? BoostSample(v, S().Get(Setting::AudioBoostLevel)) : v;
    }
    return static_cast<int>(bytes.size());
}

int CRecordEngineMultiZYR::ReadFirstSideSamples(short* samples)
{
    return ReadRing(firstRing_, samples);
}
int CRecordEngineMultiZYR::ReadSecondSideSamples(short* samples)
{
    return ReadRing(secondRing_, samples);
}
int CRecordEngineMultiZYR::ReadVoiceSamples(short* samples)
{
    return ReadRing(voiceRing_, samples);
}

// Level of the voice ring: the peak of samples below full scale, in dB relative to full scale plus
// 91, never below 0. A peak of 3277 gives 20·log10(0.1)+91 = 71, and a peak of 1 gives 0.
int CRecordEngineMultiZYR::GetLevel()
{
    short samples[LevelRing::kCapacity];
    int n = ReadVoiceSamples(samples);
    int peak = 0;
    for (int i = 0; i < n; ++i) {
        // Samples whose magnitude reaches 32767 count as clipped and are left out of the peak.
        int a = std::abs(static_cast<int>(samples[i]));
        if (a < 32767)
            peak = std::max(peak, a);
    }
    int level = 0;
    if (peak > 0)
        level =
            std::max(0, static_cast<int>(20.0f * std::log10(static_cast<float>(peak) / 32767.0f) + 91.0f));
    if (S().Flag(Setting::LockGainControl) && Logging())
        AppLog().Printf("dB                                    %.2f (Peak=%d)\n", static_cast<double>(level),
                        peak);
    return level;
}

void CRecordEngineMultiZYR::OnTimer()
{
    // A second without any audio is silence: the ring still holds the last bytes heard,
    // which may be loud, and would keep the call going for ever.
    const int level = heardSinceTick_.exchange(false) ? GetLevel() : 0;
    if (Logging())
        AppLog().Printf("CRecordEngineMultiZYR::OnTimer m_bDetectedCallStart=%d\n", callDetected_.load());
    if (!manager_.IsPluginEngine() || !callDetected_)
        return;
    const int port = manager_.GetPort();
    if (S().Flag(Setting::LockGainControl) && Logging())
        AppLog().Printf("Idle Timer                            %d (Call State=%d, DevState=%d)\n",
                        idleTimeMs_.load(), plugin_.MP_GetCallState(port), plugin_.MP_GetStatus(port));
    // Each call of this timer adds 1000 ms of idle time while the level is under IdleThreshold,
    // and any louder tick resets it. With IdleTimeout 5, the sixth quiet tick in a row reaches
    // 6000 ms and ends the call.
    idleTimeMs_ = level < S().Get(Setting::IdleThreshold) ? idleTimeMs_ + 1000 : 0;
    if (idleTimeMs_ <= S().Get(Setting::IdleTimeout) * 1000)
        return;
    idleTimeMs_ = 0;
    // A manual recording keeps recording and capturing; only the call flags are cleared for it.
    if (!manualRecord_) {
        SetAutoRecord(false);
        SetCallType(0);
        manager_.PostState(state::kNotRecording);
        if (Logging())
            AppLog().Printf("Call State - Idle\n");
        DumpDeviceState(port);
    }
    callDetected_ = false;
    manager_.SetInCall(false);
    if (!manualRecord_) {
        SetCapture(false);
        ResetCallerTexts();
    }
}
