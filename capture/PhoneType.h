#pragma once
// CPhoneType: the phone model of a tap channel: the display model with a phone type (1),
// an audio ring it may drain on destruction, a marker flag (slots 9 and 10) and the plain
// values and per-direction dump settings that the tap host keeps beside it. It may watch
// its call's audio for DTMF keys (dialled digits, or pause and resume of the recording) and
// carries the two channel-map decoders of its line, towards the PBX and towards the phone.
#include <cstdint>
#include <string>

#include "capture/ChannelMap.h"
#include "capture/PhoneState.h"
#include "common/QVCircularBuffer.h"

class CPhoneType : public CPhoneState
{
public:
    static constexpr int kRingBytes = 80000;
    // Consecutive windows (4 ms apart) without a key that end a key.
    static constexpr int kPauseWindows = 5;

    // Dump settings of one direction: only kept, nothing reads them.
    struct DumpSettings
    {
        std::string folder = "\\Log\\";
        bool enabled = false;
        bool append = false;
        int format = 0;
        int channel = 0;
        int limit = 0;
        int count = 0;
    };

    CPhoneType();
    ~CPhoneType() override;

    bool IsType1() const override { return phoneType_ == 1; }
    bool IsType2() const override { return phoneType_ == 2; }
    int ValueQuery4() const override { return value_; }
    int ValueQuery5() const override { return 10; }
    void MarkerOn() override { marker_ = true; }
    void MarkerOff() override { marker_ = false; }

    bool Marker() const { return marker_; }
    int PhoneType() const { return phoneType_; }
    void SetIndexAndValue(int index, int value) { index_ = index, value_ = value; }
    int IndexValue() const { return index_; }
    int Value() const { return value_; }
    CQVCircularBuffer& AudioRing() { return ring_; }
    void SetRingInUse(bool inUse) { ringInUse_ = inUse; }
    bool HasSSE2() const { return sse2_; }
    // The number of the attached port; 0 without a port.
    int PortNumber() const;

    DumpSettings dumpIn, dumpOut;

    // In-band DTMF. Mode 0 off, 3 pause and resume by the stop and restart keys, any other
    // value: keys become dialled digits.
    struct DTMFOptions
    {
        int mode = 0;
        char stopKey = '#';
        char restartKey = '#';
        // Consecutive windows (4 ms apart) that must hear the same key: 5 still takes a key
        // of 40 ms 1.5 % off its tones (7 would not), and refuses the bursts of two tones of
        // 16 ms and less that speech makes (3 and 4 take many of them).
        int requiredWindows = 5;
    };
    DTMFOptions dtmf;
    // Each sample of a buffer is a byte pair (control byte, A-law audio byte), as
    // ProcessKeyBytes takes them; the audio of the first buffer is watched for keys.
    void ProcessChannelData(const uint8_t* first, const uint8_t* second, int count);
    // One detection step: 0 when fewer than a window of samples wait, 1 otherwise.
    int DetectDTMFStep();
    bool Paused() const { return paused_; }
    int RestoreState() const { return restoreState_; }
    // A call state set by the line's signalling: ends a pause and is the state to return to.
    void SetCallStateFromLine(int state);
    void ClearPause() { paused_ = false, restoreState_ = 0; }
    void SetVectorDetector(bool on) { sse2_ = on; }

    ChannelMapDecoder toPBX{this, 0, true};
    ChannelMapDecoder toPhone{this, 0, false};

private:
    int phoneType_ = 1;
    CQVCircularBuffer ring_{kRingBytes};
    bool ringInUse_ = false;
    bool marker_ = false;
    int index_ = -1;
    int value_ = 0;
    int further1_ = 35, further2_ = 35;
    const int constant_ = 7;
    bool sse2_ = false;
    bool paused_ = false;
    int restoreState_ = 0;
    int digitWindows_ = 0;
    int emptyWindows_ = 0;
    bool latched_ = false;
    char candidate_ = 'E'; // the key the consecutive windows heard
    char latchedKey_ = 'E';
};
