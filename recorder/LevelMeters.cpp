/*
 * Builds the two level meters as plain picture data. Blank sets the size and text band, HLine,
 * VLine and PanelGrid add grid lines, and Trace maps 128 samples to points across a span.
 * CInputScope draws one panel per call side, with traces only while a call is live or a manual
 * recording runs, and the status text otherwise. COutputScope draws one panel for the room
 * recorder's microphone from A-law bytes fetched through the caller's reader.
 */
#include "recorder/LevelMeters.h"

#include <algorithm>

#include "common/CodecG711.h"
#include "recorder/RecorderControl.h"
#include "recorder/RecorderStrings.h"
#include "recorder/StateCodes.h"

namespace {

// A-law's code for silence: bytes the microphone did not deliver draw on the centre line.
constexpr uint8_t kALawSilence = 0xD5;

// The band and font follow the width: width 200 and height 100 give textTop 40, textBottom 60 and
// fontHeight 20.
ScopePicture Blank(int width, int height)
{
    ScopePicture p;
    p.width = width;
    p.height = height;
    p.textTop = height / 2 - width / 20;
    p.textBottom = height / 2 + width / 20;
    p.fontHeight = width / 10;
    return p;
}

void HLine(ScopePicture& p, int y, int x1, int x2)
{
    p.grid.push_back({{x1, y}, {x2, y}});
}

void VLine(ScopePicture& p, int x, int y1, int y2)
{
    p.grid.push_back({{x, y1}, {x, y2}});
}

// One side's panel: three horizontal and five vertical lines between left and right.
void PanelGrid(ScopePicture& p, int left, int right)
{
    const int h = p.height;
    const int w = right - left;
    for (int y : {2, h / 2, h - 2})
        HLine(p, y, left + 2, right - 2);
    // Left edge, quarter, middle, three-quarter and right edge, inset by 2: for left 0 and right
    // 100 the lines fall at x 2, 26, 50, 74 and 98.
    for (int x :
         {left + 2, left + (w - 4) / 4 + 2, (left + right) / 2, left + (w - 4) * 3 / 4 + 2, right - 2})
        VLine(p, x, 2, h - 2);
}

std::vector<ScopePoint> Trace(const short* samples, int left, int span, int height)
{
    std::vector<ScopePoint> points;
    // The x step is span * k / 128 through the shift, so k = 127 with span 96 lands at left + 95,
    // just short of the span's end.
    for (int k = 0; k < kScopeSamples; ++k)
        points.push_back({((span * k) >> 7) + left, SampleToY(samples[k], height)});
    return points;
}

std::string LastStateText(RecorderControl& control)
{
    const int last = control.GetLastState();
    // The range test relies on the numeric order of the state codes; a non-zero call type turns
    // the idle text into the unwanted-call text.
    if (last == state::kGood || (last <= state::kGeneralError && last >= state::kPromptBeforeCallTime))
        return RecorderText(control.GetCallType() != 0 ? text::kUnwantedCall : text::kTelephoneIdle);
    if (last == state::kStartOfCall)
        return RecorderText(text::kStartRecording);
    if (last <= DEVICE_STATUS_NOT_CONNECTED && last >= DEVICE_STATUS_TOO_MANY_DEVICES)
        return RecorderText(154 - last); // -1 is "No USB Device" (155) ... -8 (162)
    // Any other state is shown as initialisation progress, with the code itself printed as a
    // percentage.
    return RecorderText(text::kInitialising) + " " + std::to_string(last) + "%";
}

} // namespace

int SampleToY(int sample, int height)
{
    // Height 100 and sample 32767 give 50 + 49 = 99, near the bottom edge.
    return height / 2 + ((sample * height) >> 16);
}

std::string CInputScope::StatusText(RecorderControl& control)
{
    if (control.IsPaused())
        return RecorderText(text::kRecordingPaused);
    return LastStateText(control);
}

ScopePicture CInputScope::Paint(int width, int height, RecorderControl& control)
{
    ScopePicture p = Blank(width, height);
    // Under 5 pixels in either direction only the band metrics are returned, with no grid.
    if (width < 5 || height < 5)
        return p;
    const int hmid = width / 2;
    PanelGrid(p, 0, hmid);
    PanelGrid(p, hmid, width);
    // A manual recording draws traces even while paused; a call needs to be unpaused.
    const bool live = (control.IsInCall() && !control.IsPaused()) || control.IsManualRecord();
    if (!live) {
        p.texts.push_back(StatusText(control));
        return p;
    }
    // Entries the control leaves unwritten stay 0, which SampleToY puts at mid height.
    short first[kScopeSamples] = {};
    short second[kScopeSamples] = {};
    control.ReadFirstSideSamples(first);
    control.ReadSecondSideSamples(second);
    // Each trace starts 2 inside its panel and spans the panel's width less 4.
    p.traces.push_back(Trace(first, 2, hmid - 4, height));
    p.traces.push_back(Trace(second, hmid + 2, hmid - 4, height));
    return p;
}

ScopePicture COutputScope::Paint(int width, int height, RecorderControl& control,
                                 const ALawReader& read) const
{
    ScopePicture p = Blank(width, height);
    for (int y : {2, height / 2, height - 2})
        HLine(p, y, 2, width - 2);
    VLine(p, 2, 2, height - 2);
    VLine(p, width - 2, 2, height - 2);
    // Inactive shows the idle text; a paused room recorder returns with its paused text; a live
    // room recorder gets a trace; a recording plug-in engine gets only a text; anything else gets
    // the grid alone.
    if (!active_) {
        p.texts.push_back(RecorderText(text::kIdle));
    } else if (control.IsRoomRecorder()) {
        if (control.IsPaused()) {
            p.texts.push_back(RecorderText(text::kScopePaused));
            return p;
        }
        uint8_t bytes[kScopeSamples];
        std::fill(std::begin(bytes), std::end(bytes), kALawSilence);
        if (read)
            read(bytes, kScopeSamples);
        short samples[kScopeSamples];
        int peak = 0;
        for (int k = 0; k < kScopeSamples; ++k) {
            samples[k] = ALawToLinear(bytes[k]);
            // The peak skips the first sample and, starting at 0, counts only positive values.
            if (k > 0)
                peak = std::max(peak, static_cast<int>(samples[k]));
        }
        p.traces.push_back(Trace(samples, 2, width - 2, height));
        // The too-loud text is added alongside the trace, not instead of it.
        if (peak > 30000)
            p.texts.push_back(RecorderText(text::kTooLoud));
    } else if (control.IsPluginEngine() && control.IsRecording()) {
        p.texts.push_back(RecorderText(text::kRecordingInProgress));
    }
    return p;
}
