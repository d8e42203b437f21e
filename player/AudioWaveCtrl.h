#pragma once
// The Playback page's waveform: the decoded samples of the selected recording across the
// whole width (no zoom, no scrolling), its bookmarks, a blinking cursor placed with the
// mouse, a play marker that follows playback and a selection dragged with the mouse.
//
// This class holds the control's whole behaviour and draws through AudioWaveCanvas; it
// knows no toolkit. A window shows it through AudioWaveView (player/ui/AudioWaveWidget is
// the Qt one) and forwards the mouse, the keyboard, the size and the blink timer here.
// Every user action reaches the parent (the page) as one of six notifications, in the
// order the control makes them. Positions are sample indices into the control's own copy.
//
// Notifications and redraws happen only while a view is attached; stored values change in
// any case. Single-threaded: the user-interface thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ZyRFile.h"
#include "player/PlaybackSeams.h"

namespace player {

// Colours are 0x00BBGGRR, as the page's settings give them: 0x0000FF is red.
using Colour = std::uint32_t;

// Windows' MulDiv: a * b / c with a 64-bit product, rounded to nearest (halves away from
// zero); -1 when c is 0 or the result does not fit 32 bits.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// The recording file's bookmark record: name, start sample, end sample.
using WaveBookmark = ZyRFile::Bookmark;

// The pens and the brush the control draws with.
enum class WavePen {
    Waveform,
    BookmarkWaveform,
    Spare,
    Cursor,
    Marker,
    Bookmark,
};

class AudioWaveCanvas
{
public:
    virtual ~AudioWaveCanvas() = default;
    // Selects a pen; the previous one is returned so that it can be restored.
    virtual WavePen SelectPen(WavePen pen) = 0;
    virtual void MoveTo(int x, int y) = 0;
    // A line from the current point to (x, y), which becomes the current point; like
    // Windows' LineTo it leaves out the end pixel.
    virtual void LineTo(int x, int y) = 0;
    virtual void FillBackground(int width, int height) = 0;
    virtual void InvertRect(int left, int top, int right, int bottom) = 0;
    virtual void SaveState() = 0;
    virtual void RestoreState() = 0;
};

// The six notifications the control sends its parent.
enum class AudioWaveMessage {
    Move,      // the pointer's sample; while dragging, the upper end of the new selection
    Click,     // a left press while idle: the pressed sample, within [0, n-1]
    Cursor,    // the new cursor sample
    Selection, // the selection pair, (-1, -1) when cleared
    Marker,    // the new play-marker sample
    Range2,    // the second range was cleared: (-1, -1)
};

// The names the messages are registered under, for logs and for a parent that keys on them.
const char* AudioWaveMessageName(AudioWaveMessage message);

struct WaveRange
{
    std::int32_t start = -1;
    std::int32_t end = -1;
};

class AudioWaveParent
{
public:
    virtual ~AudioWaveParent() = default;
    // value: the sample of Move, Click, Cursor and Marker; range: the control's own pair for
    // Selection and Range2 (valid during the call only), else null.
    virtual void OnAudioWave(AudioWaveMessage message, std::int32_t value, const WaveRange* range) = 0;
};

// What the control needs of its window.
class AudioWaveView
{
public:
    virtual ~AudioWaveView() = default;
    // Repaint the whole control now.
    virtual void Redraw() = 0;
    virtual void SetMouseCapture(bool on) = 0;
    virtual void StartBlinkTimer(int periodMs) = 0;
};

class AudioWaveCtrl : public PageWaveform
{
public:
    enum MouseState : std::int32_t { kIdle = 0, kPressed = 1, kDragging = 2 };
    // Display states of the cursor and the play marker; drawn in kShown and kBlinkOn only.
    enum DisplayState : std::int32_t {
        kBlinkNotShown = 0,
        kHidden = 1,
        kShown = 2,
        kBlinkOff = 3,
        kBlinkOn = 4,
    };
    static constexpr int kBlinkTimer = 1;
    static constexpr int kDragThreshold = 5; // squared pixels

    AudioWaveCtrl();
    ~AudioWaveCtrl() override = default;

    void SetParent(AudioWaveParent* parent) { parent_ = parent; }
    // The window that shows the control, or null when it has none.
    void AttachView(AudioWaveView* view) { view_ = view; }
    bool HasWindow() const { return view_ != nullptr; }

    void SetSamples(const std::int16_t* samples, std::size_t count);
    void SetSamples(const std::vector<std::int16_t>& samples) override
    {
        SetSamples(samples.data(), samples.size());
    }
    // The same, sharing samples that nobody changes any more (the page, the player and the
    // control may hold one decoded recording between them instead of three copies).
    void SetSamples(std::shared_ptr<const std::vector<std::int16_t>> samples);
    void SetCursor(std::int32_t sample) override;
    void SetMarker(std::int32_t sample) override;
    // 0 blink, 1 hidden, 2 steady.
    void SetMarkerMode(std::int32_t mode) override;
    void SetSelection(std::int32_t a, std::int32_t b);
    void ClearSelection();
    void ClearSecondRange();
    void SetBookmarks(const std::vector<WaveBookmark>& bookmarks) override;
    void ClearBookmarks() override;
    std::pair<int, int> GetSelection() const override { return {selection_.start, selection_.end}; }
    // An immediate repaint of the whole control, when it has a window.
    void Redraw() override;

    void SetBackgroundColour(Colour colour);
    void SetWaveColour(Colour colour);
    void SetBookmarkWaveColour(Colour colour);
    void SetBookmarkColour(Colour colour);
    void SetMarkerColour(Colour colour);
    void SetSpareColour(Colour colour);
    Colour GetColour(WavePen pen) const { return colours_[static_cast<int>(pen)]; }
    Colour GetBackgroundColour() const { return background_; }
    int GetPenWidth(WavePen pen) const { return pen == WavePen::Cursor ? 2 : 1; }

    // Window events, in client pixels.
    void OnSize(int width, int height);
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnLButtonDblClk(int x, int y);
    // flags: the high half of the key message's lParam.
    void OnChar(int key, int flags);
    void OnTimer(int id);
    // A paint: renders the static layer when it is stale (then the view draws it into
    // `staticLayer`), reports whether it did, and draws the overlays into `overlay`.
    bool NeedsRender() const { return dirty_; }
    void MarkRendered() { dirty_ = false; }
    void OnFirstPaint();
    void Render(AudioWaveCanvas& canvas, int width, int height);
    void DrawOverlays(AudioWaveCanvas& canvas, int width, int height);

    // Drawing steps; Render and DrawOverlays call them in the order a paint needs.
    virtual void DrawBackground(AudioWaveCanvas& canvas, int width, int height);
    virtual void DrawWaveform(AudioWaveCanvas& canvas, int width, int height);
    virtual void DrawCursor(AudioWaveCanvas& canvas, int width, int height);
    virtual void DrawMarker(AudioWaveCanvas& canvas, int width, int height);
    virtual void DrawSecondRange(AudioWaveCanvas& canvas, int width, int height);
    virtual void DrawSelection(AudioWaveCanvas& canvas, int width, int height);
    virtual void DrawBookmarks(AudioWaveCanvas& canvas, int width, int height);

    // State, read by the page and the tests.
    const std::vector<std::int16_t>& Samples() const { return *samples_; }
    const std::vector<WaveBookmark>& Bookmarks() const { return bookmarks_; }
    const WaveRange& Selection() const { return selection_; }
    const WaveRange& SecondRange() const { return range2_; }
    std::int32_t Cursor() const { return cursor_; }
    std::int32_t Marker() const { return marker_; }
    std::int32_t CursorState() const { return cursorState_; }
    std::int32_t MarkerState() const { return markerState_; }
    std::int32_t GetMouseState() const { return mouseState_; }
    bool IsDirty() const { return dirty_; }
    bool TimerStarted() const { return timerStarted_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Pixel <-> sample for the current width.
    std::int32_t SampleAt(int x) const;
    std::int32_t PixelOf(std::int32_t sample) const;

private:
    std::int32_t Count() const { return static_cast<std::int32_t>(samples_->size()); }
    std::int32_t ClampToCount(std::int32_t sample) const;
    std::int32_t ClampBelowCount(std::int32_t sample) const;
    int WaveY(std::int32_t value, int height) const;
    void DrawColumns(AudioWaveCanvas& canvas, int width, int height);
    void DrawPoints(AudioWaveCanvas& canvas, int width, int height);
    void DrawBracket(AudioWaveCanvas& canvas, int x, int flagX, int height);
    void DrawLineAt(AudioWaveCanvas& canvas, WavePen pen, std::int32_t sample, int height);
    void SetColour(WavePen pen, Colour colour, bool rerender);
    void Notify(AudioWaveMessage message, std::int32_t value, const WaveRange* range = nullptr);
    // Cursor and play marker: clamp, and only a change redraws and notifies.
    void MoveLine(std::int32_t& line, AudioWaveMessage message, std::int32_t sample);

    AudioWaveParent* parent_ = nullptr;
    AudioWaveView* view_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const std::vector<std::int16_t>> samples_;
    bool dirty_ = true;
    int pressX_ = 0;
    int pressY_ = 0;
    std::int32_t mouseState_ = kIdle;
    WaveRange selection_;
    std::vector<WaveBookmark> bookmarks_;
    std::int32_t cursor_ = -1;
    std::int32_t cursorState_ = kBlinkNotShown;
    int blinkPeriod_ = 500;
    bool timerStarted_ = false;
    WaveRange range2_;
    std::int32_t marker_ = -1;
    std::int32_t markerState_ = kHidden;
    Colour colours_[6] = {0xFF8080, 0x004000, 0x808080, 0x800000, 0x0000C0, 0x004000};
    Colour background_ = 0xFFFFFF;
};

} // namespace player
