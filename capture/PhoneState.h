#pragma once
// CPhoneState: what a user sees and does on one telephone set: an 8-line display of 32
// characters with a cursor, the digits dialled since going off hook, the hook state and
// the number the call is with (from the dialled digits or the display). It reports to one
// port: call state, caller ID, ring time, channel, a note and an index. Decoders of
// display-and-key driven lines drive it; the tap host keeps one per tap channel.
// Threading: no lock; used by the thread of the decoder that owns it.
#include <array>
#include <cstdint>
#include <string>

class CPort;

class CPhoneState
{
public:
    static constexpr int kLines = 8;
    static constexpr int kWidth = 32;
    static constexpr size_t kMaxDialledDigits = 64;

    CPhoneState();
    virtual ~CPhoneState() = default;

    // Virtual slots 1 to 10 of the model.
    virtual bool IsType1() const { return false; }
    virtual bool IsType2() const { return false; }
    virtual int LineWidth() const { return kWidth; }
    virtual int ValueQuery4() const { return 0; }
    virtual int ValueQuery5() const { return 33; }
    virtual std::string GetCallerNumber() const;
    virtual void OffHook() { OnHookChange(IsType2() ? 2 : 1); }
    virtual void HangUp();
    virtual void MarkerOn() {}
    virtual void MarkerOff() {}

    // Port link and port texts.
    void SetPort(CPort* port) { port_ = port; }
    CPort* Port() const { return port_; }
    void SetNoteText(const std::string& text);
    void SetRingTimeText(const std::string& text);
    void SetChannelText(const std::string& text);
    void SetIndex(int index);

    // Display.
    std::string GetLine(int n) const;
    void SetDisplayLine(int n, const std::string& text);
    void SetChar(int col, int line, char ch);
    void SetText(int col, int line, const std::string& text);
    void SetCursor(int col, int line);
    void CursorLeft();
    bool WrapCursor();
    void PutChar(char ch);
    void PutText(const std::string& text);
    void ClearLine(int n);
    void ShiftLine(int line, int amount, int firstColumn, int lastColumn);
    int CursorColumn() const { return cursorColumn_; }
    int CursorLine() const { return cursorLine_; }

    // Call logic.
    std::string FindDisplayNumber() const;
    void UpdateCallerNumber();
    void AdvanceSamples(int n);
    // Each sample is a byte pair: control byte, A-law audio byte.
    void ProcessKeyBytes(const uint8_t* pbx, const uint8_t* phone, int n);
    void OnHookChange(int state);
    void AddDialledDigit(char digit, bool ignore);
    bool IsBusy() const;
    void SetLineState(int value);

    // Accessors.
    int LineState() const { return lineState_; }
    int PBXThreshold() const { return pbxThreshold_; }
    int PhoneThreshold() const { return phoneThreshold_; }
    int OffHookState() const { return offHookState_; }
    int HoldLimitHigh() const { return holdTime_ * 8 + 10; }
    int HoldLimitLow() const { return holdTime_ * 8 - 10; }
    const std::string& DialledDigits() const { return dialledDigits_; }
    const std::string& BestNumber() const { return bestNumber_; }
    int Position() const { return position_; }
    // Audio seen on the phone's channel (set by the capture path; read by the channel map).
    bool AudioActive() const { return audioActive_; }
    void SetAudioActive(bool active) { audioActive_ = active; }

    // Settings of the number capture.
    void SetCallerLine(int line) { callerLine_ = line; }
    void SetCaptureStart(int start) { captureStart_ = start; }
    void SetCallerIDMode(int mode) { callerIDMode_ = mode; }
    void SetDigitsAreTheNumber(bool on) { digitsAreTheNumber_ = on; }
    void SetIgnorePBX(bool on) { ignorePBX_ = on; }
    void SetRingWindow(int seconds) { ringWindow_ = seconds; }
    void SetThresholds(int pbx, int phone) { pbxThreshold_ = pbx, phoneThreshold_ = phone; }

    // The clock of digit and line-state times (seconds); tests replace it.
    static void SetClock(int64_t (*clock)());

protected:
    void PublishCallerID(const std::string& number);
    void ResetCallNumbers();
    bool SideActive(int control, uint8_t audio, int& last, int& repeat, int threshold) const;
    void TakeSnapshot();

    CPort* port_ = nullptr;
    std::array<std::array<char, kWidth + 1>, kLines> display_{};
    int lineState_ = 0;
    int64_t lineStateTime_ = 0;
    int further1_ = 0, further2_ = 0;
    int cursorColumn_ = -1, cursorLine_ = -1;
    std::string dialledDigits_;
    int position_ = 0;
    int offHookState_ = 0;
    int lastPBX_ = 0, lastPhone_ = 0;
    int pbxRepeat_ = 0, phoneRepeat_ = 0;
    bool firstBlock_ = true;
    bool ignorePBX_ = false;
    int activeCount_ = 0, inactiveCount_ = 0;
    bool digitsAreTheNumber_ = true;
    int pbxThreshold_ = 33, phoneThreshold_ = 33;
    int callerLine_ = 0;
    int captureStart_ = 0;
    int bestLength_ = 0;
    int equalDeadline_ = 0;
    int ringDeadline_ = 0;
    std::string bestNumber_, candidateNumber_;
    int ringWindow_ = 30;
    int holdTime_ = 2500;
    int callerIDMode_ = -1;
    int64_t lastDigitTime_ = 0;
    int byteCount_ = 0;
    std::array<std::string, 8> snapshots_;
    bool audioActive_ = false;
};
