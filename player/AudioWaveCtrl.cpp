/*
 * Implements the waveform control's state and event handling. Mouse, keyboard and timer handlers
 * turn pixels into sample indices through MulDiv and drive the cursor, the selection and the mouse
 * state. Setters update stored values, set dirty_ when the rendered layer must be drawn again, and
 * redraw and notify the parent, both of which do nothing without an attached view. The mouse goes
 * from kIdle to kPressed on a press, to kDragging after a move past the threshold, and back to
 * kIdle on release or Escape.
 */
#include "player/AudioWaveCtrl.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/LargeBuffer.h"

namespace player {

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c)
{
    // A zero divisor gives -1, as does a quotient beyond INT32_MAX; SampleAt with a width of 0
    // therefore yields -1, which its callers clamp.
    if (c == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const bool negative = (product < 0) != (c < 0);
    const std::uint64_t magnitude = static_cast<std::uint64_t>(std::llabs(product));
    const std::uint64_t divisor = static_cast<std::uint64_t>(std::llabs(static_cast<std::int64_t>(c)));
    // Adding half the divisor rounds to nearest with halves away from zero: 7*1/2 gives (7+1)/2 =
    // 4, and -7*1/2 gives the same magnitude with the sign put back, -4.
    const std::uint64_t q = (magnitude + divisor / 2) / divisor;
    if (q > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return -1;
    return negative ? -static_cast<std::int32_t>(q) : static_cast<std::int32_t>(q);
}

const char* AudioWaveMessageName(AudioWaveMessage message)
{
    // Each message maps to a fixed registered name; any other value gives "".
    switch (message) {
    case AudioWaveMessage::Move:
        return "{34CDB3F8-FA9F-439b-95A8-B08FEA7A9FA3}";
    case AudioWaveMessage::Click:
        return "{62C07919-CAC1-45ff-8DC6-F9154701F7A8}";
    case AudioWaveMessage::Cursor:
        return "{E35137A5-090A-4d3f-B478-C4FF2F3C162F}";
    case AudioWaveMessage::Selection:
        return "{D0B9AD31-8530-48c4-9F9E-5A0B7F2CE855}";
    case AudioWaveMessage::Marker:
        return "{6204640E-5A94-4181-B73F-6A2F1A92383F}";
    case AudioWaveMessage::Range2:
        return "{DA2C4D4E-1106-42e1-8A09-44EB8B0F936B}";
    }
    return "";
}

// Starts with an empty shared vector so samples_ is never null and Count() is 0.
AudioWaveCtrl::AudioWaveCtrl() : samples_(std::make_shared<const std::vector<std::int16_t>>()) {}

std::int32_t AudioWaveCtrl::ClampToCount(std::int32_t sample) const
{
    return std::clamp(sample, 0, Count());
}

std::int32_t AudioWaveCtrl::ClampBelowCount(std::int32_t sample) const
{
    // With no samples this gives 0 rather than -1.
    return Count() == 0 ? 0 : std::clamp(sample, 0, Count() - 1);
}

std::int32_t AudioWaveCtrl::SampleAt(int x) const
{
    // Rounded x * Count / width: x=50 on a 100-pixel width with 1000 samples gives 500; a width of
    // 0 gives -1.
    return MulDiv(x, Count(), width_);
}

std::int32_t AudioWaveCtrl::PixelOf(std::int32_t sample) const
{
    // The inverse mapping; with no samples the divisor is 0 and the result is -1.
    return MulDiv(sample, width_, Count());
}

void AudioWaveCtrl::Notify(AudioWaveMessage message, std::int32_t value, const WaveRange* range)
{
    if (view_ && parent_)
        parent_->OnAudioWave(message, value, range);
}

void AudioWaveCtrl::Redraw()
{
    if (view_)
        view_->Redraw();
}

// --- Stored values ---------------------------------------------------------------------

void AudioWaveCtrl::SetSamples(const std::int16_t* samples, std::size_t count)
{
    auto copy = std::make_shared<std::vector<std::int16_t>>();
    platform::ReserveLarge(*copy, count);
    // The caller's buffer is copied, so it may change or be freed after the call.
    copy->assign(samples, samples + count);
    SetSamples(std::move(copy));
}

void AudioWaveCtrl::SetSamples(std::shared_ptr<const std::vector<std::int16_t>> samples)
{
    // Null is replaced by an empty vector to keep samples_ non-null.
    samples_ = samples ? std::move(samples) : std::make_shared<const std::vector<std::int16_t>>();
    dirty_ = true;
    // New samples clear the selection and the second range, each notifying, then move the cursor
    // and marker to 0, which notifies only when they were elsewhere; both start at -1, so the
    // first load notifies both.
    ClearSelection();
    ClearSecondRange();
    SetCursor(0);
    SetMarker(0);
    Redraw();
}

void AudioWaveCtrl::MoveLine(std::int32_t& line, AudioWaveMessage message, std::int32_t sample)
{
    // Clamped to [0, Count()], so a line may sit one past the last sample, where DrawCursor and
    // DrawMarker leave it undrawn.
    sample = ClampToCount(sample);
    if (sample == line)
        return;
    line = sample;
    Redraw();
    Notify(message, line);
}

void AudioWaveCtrl::SetCursor(std::int32_t sample)
{
    MoveLine(cursor_, AudioWaveMessage::Cursor, sample);
}

void AudioWaveCtrl::SetMarker(std::int32_t sample)
{
    MoveLine(marker_, AudioWaveMessage::Marker, sample);
}

void AudioWaveCtrl::SetMarkerMode(std::int32_t mode)
{
    // The three blink states all count as mode 0, so asking for blink while blinking keeps the
    // current phase; other modes are stored as the display state directly.
    const std::int32_t current =
        (markerState_ == kBlinkOff || markerState_ == kBlinkOn) ? kBlinkNotShown : markerState_;
    if (mode == current)
        return;
    markerState_ = mode;
    Redraw();
}

void AudioWaveCtrl::SetSelection(std::int32_t a, std::int32_t b)
{
    // An empty range clears the selection instead.
    if (a == b) {
        ClearSelection();
        return;
    }
    // Unsigned, as the control has always compared them.
    if (static_cast<std::uint32_t>(a) > static_cast<std::uint32_t>(b))
        std::swap(a, b);
    selection_ = {a, b};
    Redraw();
    Notify(AudioWaveMessage::Selection, 0, &selection_);
}

void AudioWaveCtrl::ClearSelection()
{
    // Resets to (-1, -1) and notifies even when nothing was selected.
    selection_ = {};
    Redraw();
    Notify(AudioWaveMessage::Selection, 0, &selection_);
}

void AudioWaveCtrl::ClearSecondRange()
{
    range2_ = {};
    Redraw();
    Notify(AudioWaveMessage::Range2, 0, &range2_);
}

void AudioWaveCtrl::SetBookmarks(const std::vector<WaveBookmark>& bookmarks)
{
    bookmarks_ = bookmarks;
    if (view_) {
        dirty_ = true;
        Redraw();
    }
}

void AudioWaveCtrl::ClearBookmarks()
{
    bookmarks_.clear();
    if (view_) {
        dirty_ = true;
        Redraw();
    }
}

void AudioWaveCtrl::SetColour(WavePen pen, Colour colour, bool rerender)
{
    colours_[static_cast<int>(pen)] = colour;
    // Only a colour of the rendered layer marks it stale; a redraw happens either way.
    if (rerender)
        dirty_ = true;
    Redraw();
}

void AudioWaveCtrl::SetBackgroundColour(Colour colour)
{
    background_ = colour;
    dirty_ = true;
    Redraw();
}

void AudioWaveCtrl::SetWaveColour(Colour colour)
{
    SetColour(WavePen::Waveform, colour, true);
}

void AudioWaveCtrl::SetBookmarkWaveColour(Colour colour)
{
    SetColour(WavePen::BookmarkWaveform, colour, true);
}

void AudioWaveCtrl::SetBookmarkColour(Colour colour)
{
    SetColour(WavePen::Bookmark, colour, true);
}

void AudioWaveCtrl::SetMarkerColour(Colour colour)
{
    // The marker is an overlay: the rendered layer stays as it is.
    SetColour(WavePen::Marker, colour, false);
}

void AudioWaveCtrl::SetSpareColour(Colour colour)
{
    SetColour(WavePen::Spare, colour, true);
}

// --- Window events ---------------------------------------------------------------------

void AudioWaveCtrl::OnSize(int width, int height)
{
    width_ = width;
    height_ = height;
    // Only stores the size and marks the layer stale; nothing is redrawn here.
    dirty_ = true;
}

void AudioWaveCtrl::OnFirstPaint()
{
    // The timer is started at most once; timerStarted_ is set even without a view, so a view
    // attached later gets no timer from this call.
    if (timerStarted_)
        return;
    if (view_)
        view_->StartBlinkTimer(blinkPeriod_);
    timerStarted_ = true;
}

void AudioWaveCtrl::OnTimer(int id)
{
    if (id != kBlinkTimer)
        return;
    // Any state other than kBlinkNotShown or kBlinkOff turns off, unless the button is pressed;
    // otherwise it turns on, so the cursor stays lit while the button is held.
    if (cursorState_ != kBlinkNotShown && cursorState_ != kBlinkOff && mouseState_ != kPressed)
        cursorState_ = kBlinkOff;
    else
        cursorState_ = kBlinkOn;
    // The marker takes the cursor's phase only while it is in a blink state; hidden and steady
    // markers keep their state.
    if (markerState_ == kBlinkNotShown || markerState_ == kBlinkOff || markerState_ == kBlinkOn)
        markerState_ = cursorState_;
    Redraw();
}

void AudioWaveCtrl::OnLButtonDown(int x, int y)
{
    // A press while already pressed or dragging is ignored.
    if (mouseState_ != kIdle)
        return;
    pressX_ = x;
    pressY_ = y;
    mouseState_ = kPressed;
    if (view_)
        view_->SetMouseCapture(true);
    ClearSelection();
    // Clamped to the last sample, so Click lies in [0, n-1], or is 0 with no samples.
    const std::int32_t p = ClampBelowCount(SampleAt(x));
    SetCursor(p);
    Notify(AudioWaveMessage::Click, p);
}

void AudioWaveCtrl::OnMouseMove(int x, int y)
{
    const std::int32_t p = ClampToCount(SampleAt(x));
    const int dx = x - pressX_, dy = y - pressY_;
    // Distances are squared: a 3-pixel move (9) starts a drag, a 2-pixel move (4) does not.
    if (mouseState_ == kPressed && dx * dx + dy * dy > kDragThreshold)
        mouseState_ = kDragging;
    std::int32_t value = p;
    if (mouseState_ == kDragging) {
        // The anchor is recomputed from the press pixel on every move.
        const std::int32_t anchor = ClampBelowCount(SampleAt(pressX_));
        SetSelection(std::min(anchor, p), std::max(anchor, p));
        value = std::max(anchor, p);
    }
    Notify(AudioWaveMessage::Move, value);
}

void AudioWaveCtrl::OnLButtonUp(int x, int)
{
    if (mouseState_ == kIdle)
        return;
    const std::int32_t p = ClampToCount(SampleAt(x));
    // A release without a drag places the cursor; a drag ends by setting the final selection,
    // which clears it when it collapses onto the anchor.
    if (mouseState_ == kPressed) {
        SetCursor(p);
    } else {
        const std::int32_t anchor = ClampBelowCount(SampleAt(pressX_));
        SetSelection(std::min(anchor, p), std::max(anchor, p));
    }
    mouseState_ = kIdle;
    if (view_)
        view_->SetMouseCapture(false);
}

void AudioWaveCtrl::OnLButtonDblClk(int x, int y)
{
    // Among valid bookmarks whose pixel span [start, end) holds x, the narrowest wins; the first
    // found is kept on a tie.
    if (y < 0 || y >= height_)
        return;
    const WaveBookmark* best = nullptr;
    for (const WaveBookmark& b : bookmarks_) {
        if (b.start >= b.end || x < PixelOf(b.start) || x >= PixelOf(b.end))
            continue;
        // The widths are taken in 64 bits so end - start cannot overflow.
        if (!best ||
            static_cast<std::int64_t>(b.end) - b.start < static_cast<std::int64_t>(best->end) - best->start)
            best = &b;
    }
    if (!best)
        return;
    const std::int32_t start = best->start, end = best->end;
    SetSelection(start, end);
    SetCursor(start);
}

void AudioWaveCtrl::OnChar(int key, int flags)
{
    // Only a plain Escape (27, no flags) during a press or drag cancels it; the cursor placed by
    // the press stays.
    if (key != 27 || flags != 0 || mouseState_ == kIdle)
        return;
    if (view_)
        view_->SetMouseCapture(false);
    mouseState_ = kIdle;
    ClearSelection();
}

} // namespace player
