#include "capture/PhoneType.h"

#include <vector>

#include "capture/Port.h"
#include "common/QVLogger.h"
#include "decoders/DecoderLog.h"
#include "decoders/InbandDTMF.h"

CPhoneType::CPhoneType()
{
#if defined(__x86_64__) || defined(__i386__)
    sse2_ = __builtin_cpu_supports("sse2");
#endif
    (void)further1_;
    (void)further2_;
    (void)constant_;
}

CPhoneType::~CPhoneType()
{
    if (ringInUse_) {
        std::vector<uint8_t> sink(kRingBytes);
        ring_.Read(sink.data(), kRingBytes);
    }
}

int CPhoneType::PortNumber() const
{
    return port_ ? port_->GetPortNumber() : 0;
}

void CPhoneType::SetCallStateFromLine(int state)
{
    paused_ = false;
    OnHookChange(state);
    restoreState_ = state;
}

void CPhoneType::ProcessChannelData(const uint8_t* first, const uint8_t* second, int count)
{
    if (dtmf.mode != 0 && OffHookState() != 0 && first && count > 0) {
        // Only the audio byte of each pair is sound; the control bytes would hide the tones.
        std::vector<uint8_t> audio(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            audio[static_cast<size_t>(i)] = first[2 * i + 1];
        ring_.Write(audio.data(), count);
        ringInUse_ = true;
        while (DetectDTMFStep() != 0) {
        }
    }
    ProcessKeyBytes(first, second, count);
}

int CPhoneType::DetectDTMFStep()
{
    if (ring_.GetCount() < kDTMFWindow)
        return 0;
    uint8_t window[kDTMFWindow];
    ring_.Read(window, kDTMFWindow, true);
    const char digit = sse2_ ? DetectDTMFVector(window) : DetectDTMFScalar(window);
    ring_.Read(nullptr, 32); // windows overlap, advancing by 4 ms
    // A key ends after kPauseWindows windows without a key, or when another key follows at
    // once. A pause of 20 ms gives five or six such windows, so the same key pressed again
    // after it counts again; an interruption of 10 ms gives three or four and is bridged, as
    // telephony asks (ITU-T Q.24).
    if (digit == 'E') {
        digitWindows_ = 0;
        candidate_ = 'E';
        if (++emptyWindows_ >= kPauseWindows)
            latched_ = false, emptyWindows_ = 0;
        return 1;
    }
    emptyWindows_ = 0;
    if (digit != candidate_)
        candidate_ = digit, digitWindows_ = 0;
    if ((latched_ && digit == latchedKey_) || ++digitWindows_ < dtmf.requiredWindows)
        return 1;
    latchedKey_ = digit;
    if (dtmf.mode == 3) {
        if (!paused_ && digit == dtmf.stopKey) {
            restoreState_ = OffHookState(); // the call's own state, to return to
            paused_ = true;
            OnHookChange(9);
        } else if (paused_ && digit == dtmf.restartKey) {
            paused_ = false;
            OnHookChange(restoreState_);
        }
    } else {
        AddDialledDigit(digit, false);
        toPhone.Trace(FormatText("Digit Dialled=%c\n", LogDigit(digit)));
    }
    latched_ = true;
    return 1;
}
