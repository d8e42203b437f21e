/*
 * Tracks one phone line from its display text, dialled digits and interleaved control and audio
 * bytes, and reports the results to the attached port. Display edits and digits feed
 * UpdateCallerNumber, which keeps the longest number seen once the sample position reaches the
 * capture start. AdvanceSamples moves that position, fires the deadlines that publish the caller
 * ID, and records a snapshot of the current number every 3200 samples. ProcessKeyBytes turns
 * activity into off-hook and hang-up through OnHookChange and HangUp, which reset the per-call
 * state. Every port call is skipped while no port is attached.
 */
#include "capture/PhoneState.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "capture/G711.h"
#include "capture/MultiZyR.h"
#include "capture/Port.h"

namespace {

int64_t SystemClock()
{
    return static_cast<int64_t>(std::time(nullptr));
}
// Seconds since the epoch; SetClock can replace this function, and passing null restores it.
int64_t (*g_clock)() = SystemClock;

// Strips leading and trailing spaces, then cuts to maxLength: "  123 " gives "123", and an empty
// or all-space text gives "".
std::string Trimmed(const std::string& text, size_t maxLength)
{
    size_t from = text.find_first_not_of(' ');
    if (from == std::string::npos)
        return {};
    std::string t = text.substr(from, text.find_last_not_of(' ') - from + 1);
    return t.substr(0, maxLength);
}

// True when value lies in the step just taken, that is in (oldPos, newPos]: for the step 100 to
// 260, a value of 260 fires but 100 does not.
bool InStep(int oldPos, int value, int newPos)
{
    return oldPos < value && value <= newPos;
}

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

void CPhoneState::SetClock(int64_t (*clock)())
{
    g_clock = clock ? clock : SystemClock;
}

CPhoneState::CPhoneState() = default;

void CPhoneState::SetNoteText(const std::string& text)
{
    if (port_)
        port_->SetWarningText(text.c_str());
}

void CPhoneState::SetRingTimeText(const std::string& text)
{
    if (port_)
        port_->SetRingTimeText(text.c_str());
}

void CPhoneState::SetChannelText(const std::string& text)
{
    if (port_)
        port_->SetChannelText(text.c_str());
}

void CPhoneState::SetIndex(int index)
{
    if (port_)
        port_->SetIndex(index);
}

// ---- display -----------------------------------------------------------------------------

std::string CPhoneState::GetLine(int n) const
{
    if (n < 0 || n >= kLines)
        return {};
    // strnlen stops at the first zero, so a line ends at its first zero byte or at the terminator
    // column.
    return std::string(display_[n].data(), strnlen(display_[n].data(), kWidth + 1));
}

void CPhoneState::SetDisplayLine(int n, const std::string& text)
{
    if (n < 0 || n >= kLines)
        return;
    auto& line = display_[n];
    line.fill(0);
    // Copies at most kWidth+1 bytes, and the terminator written next cuts any longer text to
    // kWidth characters.
    std::memcpy(line.data(), text.data(), std::min<size_t>(text.size(), kWidth + 1));
    line[kWidth] = 0;
    UpdateCallerNumber();
}

void CPhoneState::SetChar(int col, int line, char ch)
{
    if (col < 0 || col > kWidth || line < 0 || line >= kLines)
        return;
    display_[line][col] = ch;
    display_[line][kWidth] = 0;
    UpdateCallerNumber();
}

void CPhoneState::SetText(int col, int line, const std::string& text)
{
    if (col < 0 || col > kWidth || line < 0 || line >= kLines)
        return;
    for (size_t i = 0; i < text.size() && col <= kWidth; ++i)
        display_[line][col++] = text[i];
    display_[line][kWidth] = 0;
    UpdateCallerNumber();
}

void CPhoneState::SetCursor(int col, int line)
{
    bool valid = col >= 0 && col <= kWidth && line >= 0 && line < kLines;
    // An out-of-range position sets both cursor values to -1, which makes PutChar ignore writes
    // until a valid SetCursor.
    cursorColumn_ = valid ? col : -1;
    cursorLine_ = valid ? line : -1;
}

void CPhoneState::CursorLeft()
{
    if (cursorColumn_ > 0)
        --cursorColumn_;
}

bool CPhoneState::WrapCursor()
{
    // Wraps to column 0 of the next line once the column reaches LineWidth(); a line past the last
    // one leaves PutChar ignoring writes.
    if (cursorColumn_ < LineWidth())
        return false;
    cursorColumn_ = 0;
    ++cursorLine_;
    return true;
}

void CPhoneState::PutChar(char ch)
{
    if (cursorColumn_ < 0 || cursorColumn_ > kWidth || cursorLine_ < 0 || cursorLine_ >= kLines)
        return;
    // Writes and advances without refreshing the caller number, unlike the Set methods above.
    display_[cursorLine_][cursorColumn_++] = ch;
}

void CPhoneState::PutText(const std::string& text)
{
    for (char ch : text)
        PutChar(ch);
}

void CPhoneState::ClearLine(int n)
{
    // A line of -1 stands for the cursor's line.
    if (n == -1)
        n = cursorLine_;
    if (n < 0 || n >= kLines)
        return;
    for (int col = 0; col < kWidth; ++col) {
        display_[n][col] = ' ';
        display_[n][kWidth] = 0;
        UpdateCallerNumber();
    }
}

void CPhoneState::ShiftLine(int line, int amount, int first, int last)
{
    if (line < 0 || line >= kLines)
        return;
    first = std::max(first, 0);
    last = std::min(last, kWidth - 1);
    if (first > last || amount == 0)
        return;
    auto& row = display_[line];
    // Reads come from an unmodified copy, so overlapping moves see the old text. For example, with
    // amount 2, first 0 and last 5, columns 0 and 1 become spaces and column 2 takes the old
    // column 0.
    std::array<char, kWidth + 1> old = row;
    for (int col = first; col <= last; ++col) {
        int from = col - amount;
        row[col] = (from >= first && from <= last) ? old[from] : ' ';
    }
}

// ---- the number of the call --------------------------------------------------------------

std::string CPhoneState::FindDisplayNumber() const
{
    std::string best, run;
    for (const auto& line : display_) {
        // Going one past the terminator gives a final zero, so a run that ends at the last column
        // is still closed and weighed.
        for (int i = 0; i <= kWidth + 1; ++i) {
            char c = i <= kWidth ? line[i] : 0;
            if (c != 0 && IsNumberChar(c)) {
                run += c;
                continue;
            }
            // Only runs longer than 4 characters count, and a later run must be strictly longer to
            // win: "Call 0123-456" yields "0123-456".
            if (run.size() > 4 && run.size() > best.size())
                best = run;
            run.clear();
            if (c == 0)
                break;
        }
    }
    return best;
}

std::string CPhoneState::GetCallerNumber() const
{
    if (callerLine_ > 0)
        return GetLine(callerLine_ - 1);
    if (!dialledDigits_.empty())
        return dialledDigits_;
    std::string number = FindDisplayNumber();
    return number.empty() ? GetLine(0) : number;
}

void CPhoneState::PublishCallerID(const std::string& number)
{
    if (!port_)
        return;
    // Keeps the last 32 characters of a longer number.
    std::string text = number.size() > 32 ? number.substr(number.size() - 32) : number;
    port_->SetCallerID(text.c_str());
}

void CPhoneState::UpdateCallerNumber()
{
    // Nothing is weighed before the position reaches a non-negative capture start.
    if (!port_ || captureStart_ < 0 || position_ < captureStart_)
        return;
    std::string number;
    if (digitsAreTheNumber_ && !dialledDigits_.empty()) {
        number = dialledDigits_;
    } else if (offHookState_ != 0) {
        number = GetCallerNumber();
    }
    number = Trimmed(number, 31);
    int length = static_cast<int>(number.size());
    // A longer number replaces the best at once, and in mode -1 it is also published. An
    // equal-length one only becomes the best if no change comes within 32000 samples;
    // AdvanceSamples applies it then. A shorter one is ignored.
    if (length > bestLength_) {
        bestNumber_ = number;
        bestLength_ = length;
        if (callerIDMode_ == -1)
            PublishCallerID(bestNumber_);
    } else if (length == bestLength_) {
        candidateNumber_ = number;
        equalDeadline_ = position_ + 32000;
    }
}

void CPhoneState::AdvanceSamples(int n)
{
    if (offHookState_ != 0) {
        int oldPos = position_;
        position_ += n;
        // Only one event is handled per step: crossing the capture start, then the equal-length
        // deadline, then the ring deadline. In mode 1 the ring deadline re-arms ringWindow_*8000
        // samples ahead each time.
        if (oldPos <= captureStart_ && captureStart_ < position_) {
            UpdateCallerNumber();
            PublishCallerID(bestNumber_);
            if (callerIDMode_ == 1)
                ringDeadline_ = position_ + ringWindow_ * 8000;
        } else if (InStep(oldPos, equalDeadline_, position_)) {
            bestNumber_ = candidateNumber_;
            if (callerIDMode_ == -1)
                PublishCallerID(bestNumber_);
        } else if (InStep(oldPos, ringDeadline_, position_)) {
            PublishCallerID(bestNumber_);
            if (callerIDMode_ == 1)
                ringDeadline_ = position_ + ringWindow_ * 8000;
        }
    }
    // Samples are counted whether or not the phone is off hook, so snapshots keep coming every
    // 3200 samples.
    byteCount_ += n;
    if (byteCount_ >= 3200)
        TakeSnapshot();
}

void CPhoneState::TakeSnapshot()
{
    byteCount_ = 0;
    // Shifts the history one place; the oldest entry drops off and the newest goes to index 0.
    std::move_backward(snapshots_.begin(), snapshots_.end() - 1, snapshots_.end());
    snapshots_[0] = Trimmed(GetCallerNumber(), 31);
}

// ---- hook and activity -------------------------------------------------------------------

bool CPhoneState::SideActive(int control, uint8_t audio, int& last, int& repeat, int threshold) const
{
    // The repeat count stops just past HoldLimitLow(). A side is active only while its control
    // byte changed recently, is not 255, and its audio level is above the threshold.
    if (control == last) {
        if (repeat <= HoldLimitLow())
            ++repeat;
    } else {
        repeat = 0;
        last = control;
    }
    int value = ALawToLinear(audio);
    return repeat < HoldLimitLow() && control != 255 && std::abs(value) > threshold;
}

void CPhoneState::ProcessKeyBytes(const uint8_t* pbx, const uint8_t* phone, int n)
{
    AdvanceSamples(n);
    if (!IsType1() || n <= 0)
        return;
    // The first block only primes the last control bytes and sets both repeat counts to
    // HoldLimitHigh(), so none of its bytes counts as activity.
    if (firstBlock_) {
        lastPBX_ = pbx[2 * (n - 1)];
        lastPhone_ = phone[2 * (n - 1)];
        pbxRepeat_ = phoneRepeat_ = HoldLimitHigh();
        firstBlock_ = false;
        return;
    }
    // The bytes come in pairs per sample: the control byte at even offsets and the A-law audio
    // byte after it.
    for (int i = 0; i < n; ++i) {
        bool active = SideActive(phone[2 * i], phone[2 * i + 1], lastPhone_, phoneRepeat_, phoneThreshold_);
        if (!ignorePBX_ && SideActive(pbx[2 * i], pbx[2 * i + 1], lastPBX_, pbxRepeat_, pbxThreshold_))
            active = true;
        if (active) {
            inactiveCount_ = 0;
            // 41 active samples in a row take the phone off hook; an inactive sample restarts the
            // count.
            if (offHookState_ == 0 && ++activeCount_ >= 41) {
                activeCount_ = 0;
                if (IsType1())
                    OffHook();
                else if (IsType2())
                    MarkerOn();
            }
        } else {
            activeCount_ = 0;
            if (offHookState_ == 0)
                continue;
            if (inactiveCount_ <= HoldLimitHigh())
                ++inactiveCount_;
            // More than HoldLimitHigh() inactive samples in a row end the call.
            if (inactiveCount_ > HoldLimitHigh()) {
                if (IsType1())
                    HangUp();
                else if (IsType2())
                    MarkerOff();
            }
        }
    }
}

void CPhoneState::ResetCallNumbers()
{
    dialledDigits_.clear();
    if (port_)
        port_->SetCallerID("");
    position_ = 0;
    bestLength_ = 0;
    if (captureStart_ >= 0) {
        // The first three display lines are cleared only when the capture start is not negative.
        for (int line = 0; line < 3; ++line)
            display_[line].fill(0);
    }
    lineStateTime_ = 0;
}

void CPhoneState::OnHookChange(int s)
{
    // On going off hook the per-call tracking starts over. Dialled digits survive only if the last
    // one came within 2 clock seconds, and then only that last digit is kept.
    if (offHookState_ == 0 && s != 0) {
        position_ = 0;
        bestNumber_.clear();
        candidateNumber_.clear();
        equalDeadline_ = 0;
        bestLength_ = 0;
        ringDeadline_ = (callerIDMode_ == 1 && captureStart_ == 0) ? ringWindow_ * 8000 : 0;
        if (g_clock() - lastDigitTime_ > 2)
            dialledDigits_.clear();
        else if (!dialledDigits_.empty())
            dialledDigits_ = dialledDigits_.substr(dialledDigits_.size() - 1);
        if (captureStart_ < 0)
            PublishCallerID(captureStart_ == -8000 ? snapshots_[1] : snapshots_[7]);
    }
    if (s == offHookState_)
        return;
    // Hanging up before the capture start was reached moves the position just past it, so the
    // number is weighed once before the reset.
    if (s == 0 && captureStart_ >= position_) {
        position_ = captureStart_ + 1;
        UpdateCallerNumber();
    }
    offHookState_ = s;
    if (port_)
        port_->SetCallState(s);
    if (s == 0)
        ResetCallNumbers();
    if (port_ && port_->GetAutoRecord())
        MP_AudioMonitor(port_->GetPortNumber(), s != 0);
}

void CPhoneState::HangUp()
{
    if (offHookState_ == 0)
        return;
    if (captureStart_ >= position_) {
        position_ = captureStart_ + 1;
        UpdateCallerNumber();
    }
    offHookState_ = 0;
    if (port_)
        port_->SetCallState(0);
    ResetCallNumbers();
    if (port_ && port_->GetAutoRecord())
        MP_AudioMonitor(port_->GetPortNumber(), 0);
}

void CPhoneState::AddDialledDigit(char digit, bool ignore)
{
    if (ignore)
        return;
    // The first digit moves state 1 to state 3 through the usual hook change.
    if (offHookState_ == 1)
        OnHookChange(3);
    dialledDigits_ += digit;
    // Only the last kMaxDialledDigits digits are kept.
    if (dialledDigits_.size() > kMaxDialledDigits)
        dialledDigits_.erase(0, dialledDigits_.size() - kMaxDialledDigits);
    lastDigitTime_ = g_clock();
    if (digitsAreTheNumber_)
        PublishCallerID(dialledDigits_);
    else
        UpdateCallerNumber();
}

void CPhoneState::SetLineState(int value)
{
    // The time is taken only on a change, so repeating the same state does not extend the busy
    // window.
    if (value == lineState_)
        return;
    lineState_ = value;
    lineStateTime_ = g_clock();
}

bool CPhoneState::IsBusy() const
{
    // Busy while the state is non-zero and for up to 5 clock seconds after any change;
    // ResetCallNumbers zeroes the time and ends that window.
    return lineState_ != 0 || (lineStateTime_ != 0 && g_clock() - lineStateTime_ <= 5);
}
