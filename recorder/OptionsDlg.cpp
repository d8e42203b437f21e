/*
 * Keeps a working copy of the options: OnInitDialog reads CSettings into members, and each control
 * event changes a member and redraws through ShowValues. OnOK validates the typed size and age,
 * writes every member back, passes the gains to the recorder and runs the auto-delete callback.
 * Gains are stored in 256ths and shown as percentages rounded to tens.
 */
#include "recorder/OptionsDlg.h"

#include <algorithm>
#include <charconv>

#include "recorder/RecorderControl.h"
#include "recorder/RecorderStrings.h"
#include "recorder/Settings.h"

namespace {

// These bounds are shared by the spin clamps and the OK check, whose messages quote the same
// numbers.
constexpr int kSizeLow = 10, kSizeHigh = 999999;
constexpr int kAgeLow = 1, kAgeHigh = 9999;
// A wide bound for reading a typed size or age before a spin step; the spin's own clamp then pulls
// the value into range.
constexpr int kTypedLimit = 1 << 30;

// A non-empty folder gets a trailing slash; an empty one stays empty, so a cleared buffer stays
// cleared.
std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

COptionsDlg::COptionsDlg(CSettings& settings, RecorderControl& control, std::function<void()> applyAutoDelete)
    : settings_(settings), control_(control), applyAutoDelete_(std::move(applyAutoDelete))
{
}

// Converts 256ths to a percentage, rounded up to a ten: 256 gives 100 and stays 100; 300 gives
// 117, then (117+9)/10*10 = 120.
int COptionsDlg::GainToPercent(int gain)
{
    return (gain * 100 / 256 + 9) / 10 * 10;
}

// Steps by 11, floors at 10, and snaps 91–109 to 100. It then converts to 256ths clamped to
// 16–1280 and back to the nearest ten. For example, 100 up gives 111, raw 284, back 110; 110 down
// gives 99, which snaps to 100; 500 up gives 511, raw 1308 clamped to 1280, back 500, which is the
// ceiling.
int COptionsDlg::StepPercent(int percent, bool up)
{
    int p = up ? std::min(percent + 11, 1000) : percent - 11;
    if (p < 10)
        p = 10;
    if (p >= 91 && p <= 109)
        p = 100;
    const int raw = std::clamp(p * 256 / 100, 16, 1280);
    return (raw * 100 / 256 + 5) / 10 * 10;
}

void COptionsDlg::OnInitDialog()
{
    Opened();
    const CSettings& s = settings_;
    autoRecord_ = s.Get(Setting::AutoRecord);
    tagDirection_ = s.Get(Setting::TagDirection);
    compress_ = s.Get(Setting::Compress);
    globalSettings_ = s.Get(Setting::GlobalSettings);
    const bool player = s.Flag(Setting::PlayerExists);
    // Without a player, the start-up window option is forced off and disabled.
    windowAtStart_ = player ? s.Get(Setting::WindowAtStart) : 0;
    controls_.Enable(kWindowAtStart, player);
    discardLength_ = s.Get(Setting::DiscardLength);
    promptBefore_ = s.Get(Setting::PromptBeforeCall);
    promptAfter_ = s.Get(Setting::PromptAfterCall);
    promptAfterTime_ = s.Get(Setting::PromptAfterTime);
    promptBeforeTime_ = s.Get(Setting::PromptBeforeTime);
    localPercent_ = GainToPercent(s.Get(Setting::LocalGain));
    remotePercent_ = GainToPercent(s.Get(Setting::RemoteGain));
    path_ = WithSlash(s.GetPath());
    buffer_ = WithSlash(s.GetLocalBuffer());
    deleteSize_ = s.Get(Setting::AutoDeleteSize);
    deleteAge_ = s.Get(Setting::AutoDeleteAge);
    controls_.SetText(kGainWarning, "WARNING: Excessive boost can distort audio");
    // With locked gains the controls are disabled and show 100, and OnOK leaves the stored gains
    // untouched.
    if (s.Flag(Setting::LockGainControl)) {
        EnableGroup({kLocalGain, kLocalSpin, kLocalLabel, kRemoteGain, kRemoteSpin, kRemoteLabel}, false);
        controls_.SetText(kGainWarning, RecorderText(text::kGainLocked));
        localPercent_ = remotePercent_ = 100;
    }
    SetDeleteMode(s.Get(Setting::AutoDeleteMode));
    SetDiscardShort(s.Get(Setting::DiscardShort) == 1);
    EnableGroup({kAfterLabel, kPromptAfterTime, kPromptAfterSpin, kAfterLabel2}, promptAfter_ != 0);
    ShowValues();
}

void COptionsDlg::EnableGroup(std::initializer_list<int> ids, bool on)
{
    for (int id : ids)
        controls_.Enable(id, on);
}

void COptionsDlg::SetDeleteMode(int mode)
{
    // Any mode but 1 (by age) or 2 (by size) becomes 0 (never). Only the chosen mode's field is
    // enabled, which OnOK uses to decide which field to validate.
    deleteMode_ = (mode == 1 || mode == 2) ? mode : 0;
    controls_.Check(kDeleteNever, deleteMode_ == 0);
    controls_.Check(kDeleteBySize, deleteMode_ == 2);
    controls_.Check(kDeleteByAge, deleteMode_ == 1);
    EnableGroup({kAge, kAgeSpin, kAgeLabel}, deleteMode_ == 1);
    EnableGroup({kSize, kSizeSpin, kSizeLabel}, deleteMode_ == 2);
}

void COptionsDlg::SetDiscardShort(bool on)
{
    discardShort_ = on ? 1 : 0;
    controls_.Check(kSaveLonger, on);
    controls_.Check(kSaveAll, !on);
    EnableGroup({kDiscardLength, kDiscardSpin, kSecondsLabel}, on);
}

void COptionsDlg::ShowValues()
{
    // Every field is rewritten from the members, so text typed into size or age that has not yet
    // been read is replaced by the stored number.
    controls_[kAutoRecord].text = std::to_string(autoRecord_);
    controls_[kFormat].text = std::to_string(compress_);
    controls_.Check(kTagDirection, tagDirection_ != 0);
    controls_.Check(kWindowAtStart, windowAtStart_ != 0);
    controls_.Check(kPromptBefore, promptBefore_ != 0);
    controls_.Check(kPromptAfter, promptAfter_ != 0);
    controls_.Check(kGlobalSettings, globalSettings_ != 0);
    controls_.SetText(kDiscardLength, std::to_string(discardLength_));
    controls_.SetText(kPromptBeforeTime, std::to_string(promptBeforeTime_));
    controls_.SetText(kPromptAfterTime, std::to_string(promptAfterTime_));
    controls_.SetText(kLocalGain, std::to_string(localPercent_));
    controls_.SetText(kRemoteGain, std::to_string(remotePercent_));
    controls_.SetText(kPath, path_);
    controls_.SetText(kBuffer, buffer_);
    controls_.SetText(kSize, std::to_string(deleteSize_));
    controls_.SetText(kAge, std::to_string(deleteAge_));
}

// Returns the spin's edit id, a pointer to its member, its step and its bounds. The pointer points
// into this dialog. The gain spins and unknown ids get nullopt.
std::optional<COptionsDlg::Spin> COptionsDlg::FindSpin(int spin)
{
    switch (spin) {
    case kDiscardSpin:
        return Spin{spin, kDiscardLength, &discardLength_, 10, 0, 3600};
    case kPromptBeforeSpin:
        return Spin{spin, kPromptBeforeTime, &promptBeforeTime_, 10, 0, 60};
    case kPromptAfterSpin:
        return Spin{spin, kPromptAfterTime, &promptAfterTime_, 10, 0, 3600};
    case kSizeSpin:
        return Spin{spin, kSize, &deleteSize_, 1, kSizeLow, kSizeHigh};
    case kAgeSpin:
        return Spin{spin, kAge, &deleteAge_, 1, kAgeLow, kAgeHigh};
    default:
        return std::nullopt;
    }
}

void COptionsDlg::OnSpin(int spin, bool up)
{
    // Gain spins ignore clicks while disabled by the gain lock.
    if (spin == kLocalSpin || spin == kRemoteSpin) {
        if (!controls_.Enabled(spin))
            return;
        int& percent = spin == kLocalSpin ? localPercent_ : remotePercent_;
        // A typed size or age that fails to parse leaves the member as it was before the step. For
        // example, a typed 5 is accepted, stepped up to 6 and clamped to 10.
        percent = StepPercent(percent, up);
    } else if (auto s = FindSpin(spin)) {
        // A typed size or age is where the spin starts from, when it is a number.
        if (s->edit == kSize || s->edit == kAge)
            ReadTyped(s->edit, -kTypedLimit, kTypedLimit, *s->value);
        *s->value = std::clamp(*s->value + (up ? s->step : -s->step), s->low, s->high);
    }
    ShowValues();
}

void COptionsDlg::OnCheck(int id)
{
    switch (id) {
    case kTagDirection:
        // Each toggle uses `!`, so any nonzero stored value becomes 0 and 0 becomes 1.
        tagDirection_ = !tagDirection_;
        break;
    case kWindowAtStart:
        if (controls_.Enabled(kWindowAtStart))
            windowAtStart_ = !windowAtStart_;
        break;
    case kPromptBefore:
        promptBefore_ = !promptBefore_;
        break;
    case kPromptAfter:
        promptAfter_ = !promptAfter_;
        EnableGroup({kAfterLabel, kPromptAfterTime, kPromptAfterSpin, kAfterLabel2}, promptAfter_ != 0);
        break;
    case kGlobalSettings:
        globalSettings_ = !globalSettings_;
        break;
    case kSaveAll:
    case kSaveLonger:
        // Both discard radio buttons share SetDiscardShort, which sets both checks.
        SetDiscardShort(id == kSaveLonger);
        break;
    case kDeleteNever:
        SetDeleteMode(0);
        break;
    case kDeleteByAge:
        SetDeleteMode(1);
        break;
    case kDeleteBySize:
        SetDeleteMode(2);
        break;
    default:
        // An unknown id returns without redrawing.
        return;
    }
    ShowValues();
}

void COptionsDlg::OnFolderPicked(int button, const std::string& folder)
{
    // An empty folder is ignored. Any button other than kPickPath sets the buffer folder.
    if (folder.empty())
        return;
    (button == kPickPath ? path_ : buffer_) = WithSlash(folder);
    ShowValues();
}

void COptionsDlg::OnClearBuffer()
{
    buffer_.clear();
    ShowValues();
}

void COptionsDlg::OnListSelected(int list, int index)
{
    // Out-of-range selections are ignored, but the fields are still redrawn.
    if (list == kAutoRecord && index >= 0 && index <= 5)
        autoRecord_ = index;
    else if (list == kFormat && (index == 0 || index == 1))
        compress_ = index;
    ShowValues();
}

void COptionsDlg::OnTextTyped(int edit, const std::string& text)
{
    // Only size and age keep typed text in the controls, for ReadTyped to parse later.
    if (edit == kSize || edit == kAge)
        controls_.SetText(edit, text);
}

// The whole text must be a decimal int within [low, high]; a leading minus is accepted, but
// spaces, a plus sign or empty text fail. On failure `value` is left unchanged.
bool COptionsDlg::ReadTyped(int edit, int low, int high, int& value)
{
    const std::string& text = controls_.Text(edit);
    int typed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), typed);
    if (ec != std::errc() || end != text.data() + text.size() || typed < low || typed > high)
        return false;
    value = typed;
    return true;
}

bool COptionsDlg::OnOK()
{
    // Only the field of the deletion rule in use can have been typed in.
    if (controls_.Enabled(kSize) && !ReadTyped(kSize, kSizeLow, kSizeHigh, deleteSize_)) {
        // A failed check sets error_ and returns false before anything is saved, so the dialog
        // stays open.
        error_ = "Please enter a number of megabytes between 10 and 999999.";
        return false;
    }
    if (controls_.Enabled(kAge) && !ReadTyped(kAge, kAgeLow, kAgeHigh, deleteAge_)) {
        error_ = "Please enter a number of days between 1 and 9999.";
        return false;
    }
    error_.clear();
    CSettings& s = settings_;
    s.Set(Setting::AutoRecord, autoRecord_);
    s.Set(Setting::TagDirection, tagDirection_);
    s.Set(Setting::Compress, compress_);
    s.Set(Setting::WindowAtStart, windowAtStart_);
    s.Set(Setting::DiscardLength, discardLength_);
    s.Set(Setting::PromptBeforeCall, promptBefore_);
    s.Set(Setting::PromptAfterCall, promptAfter_);
    s.Set(Setting::PromptAfterTime, promptAfterTime_);
    s.Set(Setting::PromptBeforeTime, promptBeforeTime_);
    if (!s.Flag(Setting::LockGainControl)) {
        // Percent back to 256ths: 120 becomes 307, so a stored 300 shown as 120 is saved as 307.
        const int local = localPercent_ * 256 / 100;
        const int remote = remotePercent_ * 256 / 100;
        s.Set(Setting::LocalGain, local);
        s.Set(Setting::RemoteGain, remote);
        control_.SetLocalGain(local);
        control_.SetRemoteGain(remote);
    }
    s.SetPath(path_);
    s.SetLocalBuffer(buffer_);
    s.Set(Setting::AutoDeleteSize, deleteSize_);
    s.Set(Setting::AutoDeleteAge, deleteAge_);
    s.Set(Setting::AutoDeleteMode, deleteMode_);
    s.Set(Setting::DiscardShort, discardShort_);
    s.Set(Setting::GlobalSettings, globalSettings_);
    // The callback is optional and runs only after every setting has been written.
    if (applyAutoDelete_)
        applyAutoDelete_();
    // The window ends with kIdOk only after all writes, so the done handler sees the new settings.
    End(kIdOk);
    return true;
}
