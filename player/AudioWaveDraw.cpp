// The drawing steps of the waveform control.
#include <algorithm>

#include "player/AudioWaveCtrl.h"

namespace player {

namespace {

bool Valid(const WaveBookmark& b)
{
    return b.start < b.end;
}

// Pen switching for the samples inside bookmarks: nested bookmarks keep the bookmark pen
// until the last of them is left. A bookmark is left only once it was entered, so a
// bookmark that lies partly outside the samples cannot unbalance the count.
class BookmarkPens
{
public:
    BookmarkPens(AudioWaveCanvas& canvas, const std::vector<WaveBookmark>& bookmarks)
        : canvas_(canvas), inside_(bookmarks.size(), false)
    {
    }
    void Enter(std::size_t i)
    {
        if (inside_[i])
            return;
        inside_[i] = true;
        if (depth_++ == 0)
            canvas_.SelectPen(WavePen::BookmarkWaveform);
    }
    void Leave(std::size_t i)
    {
        if (!inside_[i])
            return;
        inside_[i] = false;
        if (--depth_ == 0)
            canvas_.SelectPen(WavePen::Waveform);
    }

private:
    AudioWaveCanvas& canvas_;
    std::vector<bool> inside_;
    int depth_ = 0;
};

} // namespace

int AudioWaveCtrl::WaveY(std::int32_t value, int height) const
{
    return (height + MulDiv(value, height, 32767)) / 2;
}

void AudioWaveCtrl::Render(AudioWaveCanvas& canvas, int width, int height)
{
    DrawBackground(canvas, width, height);
    DrawWaveform(canvas, width, height);
    DrawBookmarks(canvas, width, height);
}

void AudioWaveCtrl::DrawOverlays(AudioWaveCanvas& canvas, int width, int height)
{
    DrawCursor(canvas, width, height);
    DrawMarker(canvas, width, height);
    DrawSecondRange(canvas, width, height);
    DrawSelection(canvas, width, height); // inverts on top of the lines
}

void AudioWaveCtrl::DrawBackground(AudioWaveCanvas& canvas, int width, int height)
{
    canvas.FillBackground(width, height);
}

void AudioWaveCtrl::DrawWaveform(AudioWaveCanvas& canvas, int width, int height)
{
    if (samples_->empty() || width <= 0 || height <= 0)
        return;
    const WavePen previous = canvas.SelectPen(WavePen::Waveform);
    if (Count() > width)
        DrawColumns(canvas, width, height);
    else
        DrawPoints(canvas, width, height);
    canvas.SelectPen(previous);
}

// One minimum/maximum stroke per column, each sample read once. Column x covers the
// samples [MulDiv(x, n, w), MulDiv(x + 1, n, w)), the last one up to n, so every sample
// is drawn and no column is empty.
void AudioWaveCtrl::DrawColumns(AudioWaveCanvas& canvas, int width, int height)
{
    const std::int32_t n = Count();
    BookmarkPens pens(canvas, bookmarks_);
    canvas.MoveTo(0, height / 2);
    const std::int16_t* samples = samples_->data();
    std::int32_t run = 0;
    for (int x = 0; x < width; ++x) {
        const std::int32_t end = x + 1 == width ? n : std::min(MulDiv(x + 1, n, width), n);
        // A bookmark shorter than a column both starts and ends in it.
        for (std::size_t i = 0; i < bookmarks_.size(); ++i) {
            const WaveBookmark& b = bookmarks_[i];
            if (!Valid(b))
                continue;
            const std::int32_t start = std::max(b.start, 0);
            if (start >= run && start < end)
                pens.Enter(i);
            if (b.end > run && b.end <= end)
                pens.Leave(i);
        }
        std::int16_t low = 32767, high = -32768;
        for (std::int32_t s = run; s < end; ++s) {
            low = std::min(low, samples[s]);
            high = std::max(high, samples[s]);
        }
        run = std::max(run, end);
        canvas.LineTo(x, WaveY(low, height));
        canvas.LineTo(x, WaveY(high, height));
    }
}

// Few samples: a polyline through every one of them.
void AudioWaveCtrl::DrawPoints(AudioWaveCanvas& canvas, int width, int height)
{
    const std::int32_t n = Count();
    const std::int16_t* samples = samples_->data();
    BookmarkPens pens(canvas, bookmarks_);
    canvas.MoveTo(0, WaveY(samples[0], height));
    // Bookmarks from the first sample on are entered before the first line.
    for (std::size_t i = 0; i < bookmarks_.size(); ++i)
        if (Valid(bookmarks_[i]) && bookmarks_[i].start <= 0)
            pens.Enter(i);
    for (std::int32_t s = 1; s < n; ++s) {
        for (std::size_t i = 0; i < bookmarks_.size(); ++i) {
            const WaveBookmark& b = bookmarks_[i];
            if (!Valid(b))
                continue;
            if (s == b.start)
                pens.Enter(i);
            else if (s == b.end)
                pens.Leave(i);
        }
        canvas.LineTo(MulDiv(s, width, n), WaveY(samples[s], height));
    }
}

void AudioWaveCtrl::DrawBracket(AudioWaveCanvas& canvas, int x, int flagX, int height)
{
    canvas.MoveTo(x, 0);
    canvas.LineTo(x, height - 1);
    canvas.MoveTo(x, 0);
    canvas.LineTo(flagX, 0);
    canvas.LineTo(x, 5);
    canvas.LineTo(x, 0);
    canvas.MoveTo(x, height - 1);
    canvas.LineTo(flagX, height - 1);
    canvas.LineTo(x, height - 4);
    canvas.LineTo(x, height - 1);
}

void AudioWaveCtrl::DrawBookmarks(AudioWaveCanvas& canvas, int, int height)
{
    canvas.SaveState();
    canvas.SelectPen(WavePen::Bookmark);
    for (const WaveBookmark& b : bookmarks_) {
        if (!Valid(b))
            continue;
        const int begin = PixelOf(b.start), end = PixelOf(b.end);
        DrawBracket(canvas, begin, begin + 5, height);
        DrawBracket(canvas, end, end - 5, height);
    }
    canvas.RestoreState();
}

void AudioWaveCtrl::DrawLineAt(AudioWaveCanvas& canvas, WavePen pen, std::int32_t sample, int height)
{
    const WavePen previous = canvas.SelectPen(pen);
    const int x = PixelOf(sample);
    canvas.MoveTo(x, 0);
    canvas.LineTo(x, height - 1);
    canvas.SelectPen(previous);
}

void AudioWaveCtrl::DrawCursor(AudioWaveCanvas& canvas, int, int height)
{
    if (cursor_ >= 0 && cursor_ < Count() && (cursorState_ == kShown || cursorState_ == kBlinkOn))
        DrawLineAt(canvas, WavePen::Cursor, cursor_, height);
}

void AudioWaveCtrl::DrawMarker(AudioWaveCanvas& canvas, int, int height)
{
    if (marker_ >= 0 && marker_ < Count() && (markerState_ == kShown || markerState_ == kBlinkOn))
        DrawLineAt(canvas, WavePen::Marker, marker_, height);
}

void AudioWaveCtrl::DrawSecondRange(AudioWaveCanvas&, int, int)
{
    // The second range is kept but not shown.
}

void AudioWaveCtrl::DrawSelection(AudioWaveCanvas& canvas, int, int height)
{
    if (selection_.start == -1 || selection_.end == -1)
        return;
    if (static_cast<std::uint32_t>(selection_.end) <= static_cast<std::uint32_t>(selection_.start))
        return;
    canvas.InvertRect(PixelOf(selection_.start), 0, PixelOf(selection_.end), height);
}

} // namespace player
