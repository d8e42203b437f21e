#pragma once
// The room recorder: records the machine's microphone (8 kHz, 16-bit mono) into recordings
// like calls, with a gain the user sets or the automatic gain control moves, and feeds the
// room recorder window's level meter.
//
// Threads: SetRecord, SetPause and the accessors run on the user-interface thread; the
// capture buffers arrive on the sound card's thread. A stop clears the recording flag and
// then resets the card, which returns only once no buffer is being handled, so the file
// is the stopping thread's alone from there.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/LegacyHeader.h"
#include "common/QVCircularBuffer.h"
#include "platform/SoundInput.h"
#include "recorder/AudioConversions.h"
#include "recorder/RecordEngine.h"
#include "recorder/RecordingFile.h"

class CRecordManager;

class CRecordEngineRoomRecorder : public CRecordEngine
{
public:
    static constexpr int kBufferSamples = 960; // 120 ms
    static constexpr int kLevelBytes = 8192;
    static constexpr int kMinGain = 1;
    static constexpr int kMaxGain = 32;

    CRecordEngineRoomRecorder(CRecordManager& manager, std::shared_ptr<platform::PcmSource> source);
    ~CRecordEngineRoomRecorder() override;

    // CRecordEngine
    int ReadFirstSideSamples(short* samples) override;
    int ReadSecondSideSamples(short*) override { return 0; }
    void Start() override;
    // Closes the microphone when no recording runs.
    void CloseIdle();
    bool IsPaused() const override { return paused_; }
    bool IsRecording() const override { return recording_; }
    std::string GetInterfaceDescription() override;
    int SetRecord(bool on) override;
    void SetPause(bool on) override;
    void SetLocalGain(int) override {}
    void SetRemoteGain(int) override {}
    std::string GetLastFile() const override;
    void SetImportant(bool on) override { important_ = on; }
    bool GetImportant() const override { return important_; }
    void SetComment(const std::string& text) override;
    std::string GetComment() const override;

    // Up to capacity A-law bytes, the oldest of the level ring, left in place.
    int ReadLevelBytes(uint8_t* bytes, int capacity);
    bool IsDeviceOpen() const { return input_.IsOpen(); }
    // Capture buffers handled since construction, written or not.
    int64_t BuffersHandled() const { return buffersHandled_; }

    // One sample times gain / 2, truncated toward zero and saturated to ±32767.
    static int16_t ApplyGain(int16_t sample, int gain);

private:
    void StartRecording();
    void StopRecording();
    void OnBuffer(std::span<const int16_t> samples);
    void GainBuffer(std::span<const int16_t> in, std::span<int16_t> out);
    void AfterBuffer();
    void ClearLevel();

    CRecordManager& manager_;
    platform::SoundInput input_;
    std::mutex control_; // serialises SetRecord and the device's opening

    std::atomic<bool> recording_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> important_{true};
    mutable std::mutex textLock_;
    std::string comment_;
    std::string lastFile_;

    // The recording's file: the user-interface thread's while stopped, the card thread's
    // while recording.
    RecordingFile file_;
    LegacyHeader header_;
    std::string tempPath_, title_, folder_;
    int64_t samplesWritten_ = 0;
    std::unique_ptr<GsmFrameEncoder> gsm_; // one stream per recording
    bool writeFailed_ = false;

    // The automatic gain control, on the card's thread.
    int gain_ = 16;
    int peak_ = 0;
    int count_ = 0;

    std::atomic<int64_t> buffersHandled_{0};

    std::mutex levelLock_;
    CQVCircularBuffer level_{kLevelBytes};
};
