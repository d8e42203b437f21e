// The waveform control's behaviour without a window toolkit: positions, mouse, blink,
// notifications and the exact strokes it draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/AudioWaveCtrl.h"

using player::AudioWaveCtrl;
using player::AudioWaveMessage;
using player::WaveBookmark;
using player::WavePen;
using player::WaveRange;

namespace {

// One notification the control sent its parent. The range is value-initialised when the control
// passed none, so a note built by Msg compares equal to it.
struct Note
{
    AudioWaveMessage message;
    std::int32_t value;
    WaveRange range;
    // Compares every field, both range ends included, so a whole sequence of notes can be checked
    // with one EXPECT_EQ.
    bool operator==(const Note& o) const
    {
        return message == o.message && value == o.value && range.start == o.range.start &&
               range.end == o.range.end;
    }
};

// Lets a failing EXPECT_EQ print each note as its message number, its value and the range written
// as [start,end).
std::ostream& operator<<(std::ostream& os, const Note& n)
{
    return os << static_cast<int>(n.message) << ":" << n.value << "[" << n.range.start << "," << n.range.end
              << ")";
}

// A Selection note: value 0 and the selection's two ends.
Note Sel(std::int32_t a, std::int32_t b)
{
    return {AudioWaveMessage::Selection, 0, {a, b}};
}
// Any other message, with its value and an empty range.
Note Msg(AudioWaveMessage m, std::int32_t v)
{
    return {m, v, {}};
}

// Acts as both the parent and the view. It keeps the notes in order, counts redraws, and keeps the
// last capture state and blink period asked for.
struct Recorder : player::AudioWaveParent, player::AudioWaveView
{
    std::vector<Note> notes;
    int redraws = 0;
    int timerPeriod = 0;
    bool captured = false;
    void OnAudioWave(AudioWaveMessage m, std::int32_t v, const WaveRange* r) override
    {
        // A null range is stored as an empty one, like the range Msg builds.
        notes.push_back({m, v, r ? *r : WaveRange{}});
    }
    void Redraw() override { ++redraws; }
    void SetMouseCapture(bool on) override { captured = on; }
    void StartBlinkTimer(int ms) override { timerPeriod = ms; }
};

// One stroke: the pen in effect and its two end points.
struct Line
{
    WavePen pen;
    int x0, y0, x1, y1;
};

// Keeps every stroke with the pen it was drawn with.
struct RecordingCanvas : player::AudioWaveCanvas
{
    // Starts as Spare. A final pen of Spare therefore shows that the drawing code gave the canvas
    // back the pen it found, as the waveform and bookmark drawings check.
    WavePen pen = WavePen::Spare;
    int x = 0, y = 0;
    std::vector<Line> lines;
    std::vector<std::vector<int>> inverts;
    std::vector<WavePen> saved;
    // Returns the pen it replaces, so the caller can select that pen again when done.
    WavePen SelectPen(WavePen p) override { return std::exchange(pen, p); }
    void MoveTo(int nx, int ny) override { x = nx, y = ny; }
    // Records the stroke from the current point and then moves there, so consecutive calls record
    // one connected polyline.
    void LineTo(int nx, int ny) override
    {
        lines.push_back({pen, x, y, nx, ny});
        x = nx, y = ny;
    }
    void FillBackground(int, int) override {}
    // Kept as left, top, right, bottom.
    void InvertRect(int l, int t, int r, int b) override { inverts.push_back({l, t, r, b}); }
    // Save and restore form a stack of pens.
    void SaveState() override { saved.push_back(pen); }
    void RestoreState() override { pen = saved.back(), saved.pop_back(); }
};

// A control of the given size with a window and a parent that records what it is told.
struct WaveFixture : ::testing::Test
{
    AudioWaveCtrl ctrl;
    Recorder rec;
    // Parent and view are attached before sizing. The control is 100 pixels wide, so a load of
    // 1000 samples gives 10 samples per pixel.
    void SetUp() override
    {
        ctrl.SetParent(&rec);
        ctrl.AttachView(&rec);
        ctrl.OnSize(100, 50);
    }
    // Loads n samples of a sawtooth running from -10000 up to 9900 in steps of 100 and repeating
    // every 200 samples. It then forgets the notes the load sent, so a test sees only its own.
    void Load(std::size_t n)
    {
        std::vector<std::int16_t> s(n);
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<std::int16_t>(i % 200 * 100 - 10000);
        ctrl.SetSamples(s.data(), s.size());
        rec.notes.clear();
    }
};

} // namespace

// The cases trace the rounding. 3*1/2 = 1.5 gives 2 and -3*1/2 gives -2. 7*-3/-2 = 10.5 gives 11.
// A zero divisor (5*7/0) and a result beyond 32 bits (0x40000000*4 = 2^32) both give -1.
// 100*2000000000/100 must still give 2000000000, although the product needs more than 32 bits.
TEST(AudioWaveMulDiv, RoundsToNearestWithHalvesAwayFromZero)
{
    struct Case
    {
        std::int32_t a, b, c, want;
    } cases[] = {
        {1, 1, 2, 1},
        {-1, 1, 2, -1},
        {3, 1, 2, 2},
        {-3, 1, 2, -2},
        {2, 3, 4, 2},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {3, 0, 5, 0},
        {5, 7, 0, -1},
        {50, 1000, 100, 500},
        {-32768, 100, 32767, -100},
        {1000, 100, 32767, 3},
        {0x40000000, 4, 1, -1},
        {7, -3, -2, 11},
        {100, 2000000000, 100, 2000000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(player::MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

// A load clears the selection and the Range2 range, then puts cursor and marker at 0. It notifies
// in exactly that order and leaves the control needing a fresh render.
TEST_F(WaveFixture, SetSamples_ResetsSelectionRangeCursorAndMarker_InThatOrder)
{
    std::vector<std::int16_t> s(1000, 0);
    ctrl.SetSamples(s.data(), s.size());
    EXPECT_EQ(rec.notes, (std::vector<Note>{Sel(-1, -1),
                                            {AudioWaveMessage::Range2, 0, {-1, -1}},
                                            Msg(AudioWaveMessage::Cursor, 0),
                                            Msg(AudioWaveMessage::Marker, 0)}));
    EXPECT_TRUE(ctrl.IsDirty());
    EXPECT_EQ(ctrl.Samples().size(), 1000u);
}

TEST_F(WaveFixture, CursorAndMarker_ClampToTheSampleCount_AndRepeatNothing)
{
    Load(1000);
    struct Case
    {
        std::int32_t set, stored;
        bool notified;
    } cases[] = {
        {-5, 0, false}, {1100, 1000, true}, {1000, 1000, false}, {500, 500, true}, {500, 500, false}};
    for (const Case& c : cases) {
        rec.notes.clear();
        ctrl.SetCursor(c.set);
        ctrl.SetMarker(c.set);
        EXPECT_EQ(ctrl.Cursor(), c.stored);
        EXPECT_EQ(ctrl.Marker(), c.stored);
        const std::vector<Note> want = c.notified ? std::vector<Note>{Msg(AudioWaveMessage::Cursor, c.stored),
                                                                      Msg(AudioWaveMessage::Marker, c.stored)}
                                                  : std::vector<Note>{};
        EXPECT_EQ(rec.notes, want) << c.set;
    }
}

TEST_F(WaveFixture, WithoutAWindow_ValuesChangeButNothingIsSentOrDrawn)
{
    // With the view detached the parent stays set. Still, no note is sent and no redraw happens,
    // while the values go on changing.
    ctrl.AttachView(nullptr);
    std::vector<std::int16_t> s(10, 0);
    ctrl.SetSamples(s.data(), s.size());
    ctrl.SetSelection(2, 5);
    ctrl.SetBookmarks({{"a", 1, 3}});
    EXPECT_TRUE(rec.notes.empty());
    EXPECT_EQ(rec.redraws, 0);
    EXPECT_EQ(ctrl.Cursor(), 0);
    EXPECT_EQ(ctrl.Selection().start, 2);
    EXPECT_EQ(ctrl.Bookmarks().size(), 1u);
}

TEST_F(WaveFixture, Selection_OrdersItsEnds_AndEqualEndsOrAClearAlwaysSendMinusOnes)
{
    Load(1000);
    // Clearing sends -1,-1 even when nothing was selected. 700,200 is stored as 200,700. 300,300
    // counts as no selection.
    ctrl.ClearSelection();
    ctrl.SetSelection(700, 200);
    ctrl.SetSelection(300, 300);
    EXPECT_EQ(rec.notes, (std::vector<Note>{Sel(-1, -1), Sel(200, 700), Sel(-1, -1)}));
}

TEST_F(WaveFixture, EmptyControl_PressClicksZeroAndSetsTheCursorToZero)
{
    // With no samples, the press still clears the selection, puts the cursor at 0, reports a click
    // at 0 and captures the mouse until the release.
    ctrl.OnLButtonDown(40, 10);
    EXPECT_EQ(rec.notes, (std::vector<Note>{Sel(-1, -1), Msg(AudioWaveMessage::Cursor, 0),
                                            Msg(AudioWaveMessage::Click, 0)}));
    EXPECT_TRUE(rec.captured);
    ctrl.OnLButtonUp(40, 10);
    EXPECT_FALSE(rec.captured);
    EXPECT_EQ(ctrl.GetMouseState(), AudioWaveCtrl::kIdle);
}

TEST_F(WaveFixture, PressAndReleaseWithinTheThreshold_MovesTheCursorAndLeavesNoSelection)
{
    Load(1000); // 10 samples per pixel
    ctrl.SetSelection(100, 200);
    rec.notes.clear();
    // Pixel 40 at 10 samples per pixel is sample 400.
    ctrl.OnLButtonDown(40, 10);
    ctrl.OnMouseMove(42, 11); // squared distance 5: still a press
    EXPECT_EQ(ctrl.GetMouseState(), AudioWaveCtrl::kPressed);
    // The release moves the cursor to the release sample, 420, and sends no selection; the press
    // had already cleared the one set before.
    ctrl.OnLButtonUp(42, 11);
    EXPECT_EQ(
        rec.notes,
        (std::vector<Note>{Sel(-1, -1), Msg(AudioWaveMessage::Cursor, 400), Msg(AudioWaveMessage::Click, 400),
                           Msg(AudioWaveMessage::Move, 420), Msg(AudioWaveMessage::Cursor, 420)}));
    EXPECT_EQ(ctrl.Selection().start, -1);
    EXPECT_EQ(ctrl.Cursor(), 420);
}

TEST_F(WaveFixture, DragFromRightToLeft_SelectsFromTheReleaseToTheAnchor_AndReportsTheAnchor)
{
    Load(1000);
    ctrl.OnLButtonDown(80, 10);
    rec.notes.clear();
    ctrl.OnMouseMove(78, 12); // squared distance 8: a drag
    ctrl.OnMouseMove(20, 12);
    ctrl.OnLButtonUp(20, 12);
    // Measured from the press, a squared distance of 5 stayed a press but 8 starts a drag. Each
    // Move note carries the anchor 800, while the selection follows the pointer: [780,800), then
    // [200,800). The release sends the final selection once more.
    EXPECT_EQ(rec.notes, (std::vector<Note>{Sel(780, 800), Msg(AudioWaveMessage::Move, 800), Sel(200, 800),
                                            Msg(AudioWaveMessage::Move, 800), Sel(200, 800)}));
    EXPECT_EQ(ctrl.GetMouseState(), AudioWaveCtrl::kIdle);
    EXPECT_EQ(ctrl.Cursor(), 800) << "the press placed the cursor; a drag leaves it";
}

TEST_F(WaveFixture, MovesClampToTheCount_PressesBelowIt)
{
    Load(1000);
    // Moves while idle send Move with the sample clamped to [0, 1000]: pixel 150 is sample 1500,
    // clamped to 1000, and pixel -3 becomes 0. A press at pixel 100 (sample 1000) is clamped to
    // 999, the last sample.
    ctrl.OnMouseMove(150, 10);
    ctrl.OnMouseMove(-3, 10);
    ctrl.OnLButtonDown(100, 10);
    EXPECT_EQ(rec.notes, (std::vector<Note>{Msg(AudioWaveMessage::Move, 1000), Msg(AudioWaveMessage::Move, 0),
                                            Sel(-1, -1), Msg(AudioWaveMessage::Cursor, 999),
                                            Msg(AudioWaveMessage::Click, 999)}));
}

TEST_F(WaveFixture, Escape_CancelsADragOnlyWhenPlainAndWhileTheButtonIsDown)
{
    Load(1000);
    ctrl.OnChar(27, 0); // idle: nothing
    ctrl.OnLButtonDown(10, 10);
    ctrl.OnMouseMove(50, 10);
    // Escape is character 27. With a second argument of 1 it is ignored, and any other character
    // is ignored as well.
    ctrl.OnChar(27, 1);
    EXPECT_EQ(ctrl.GetMouseState(), AudioWaveCtrl::kDragging);
    ctrl.OnChar('a', 0);
    EXPECT_EQ(ctrl.GetMouseState(), AudioWaveCtrl::kDragging);
    rec.notes.clear();
    // A plain Escape in mid-drag returns to idle, releases the capture and clears the selection.
    ctrl.OnChar(27, 0);
    EXPECT_EQ(ctrl.GetMouseState(), AudioWaveCtrl::kIdle);
    EXPECT_FALSE(rec.captured);
    EXPECT_EQ(rec.notes, (std::vector<Note>{Sel(-1, -1)}));
}

TEST_F(WaveFixture, DoubleClick_SelectsTheShortestBookmarkUnderThePointer_FirstOnATie)
{
    Load(1000);
    // Pixel 35 is sample 350, inside long, short and twin; the zero-length empty one is never
    // chosen. Short and twin tie at 200 samples, and short, listed first, wins. The selection
    // becomes its range and the cursor goes to its start.
    ctrl.SetBookmarks({{"long", 100, 600}, {"short", 300, 500}, {"twin", 300, 500}, {"empty", 350, 350}});
    rec.notes.clear();
    ctrl.OnLButtonDblClk(35, 10);
    EXPECT_EQ(rec.notes, (std::vector<Note>{Sel(300, 500), Msg(AudioWaveMessage::Cursor, 300)}));
    rec.notes.clear();
    ctrl.OnLButtonDblClk(15, 10); // only the long one
    EXPECT_EQ(rec.notes, (std::vector<Note>{Sel(100, 600), Msg(AudioWaveMessage::Cursor, 100)}));
    rec.notes.clear();
    // Pixel 60 is sample 600, the end of long, which the range excludes. Pixel 90 (sample 900)
    // lies under no bookmark. A miss sends nothing.
    ctrl.OnLButtonDblClk(60, 10); // the end pixel is outside
    ctrl.OnLButtonDblClk(90, 10);
    EXPECT_TRUE(rec.notes.empty());
}

TEST_F(WaveFixture, BlinkTimer_AlternatesTheCursor_HoldsItOnWhilePressed_AndTheMarkerFollowsWhenBlinking)
{
    Load(1000);
    ctrl.OnFirstPaint();
    ctrl.OnFirstPaint();
    // The blink period asked for is 500 ms.
    EXPECT_EQ(rec.timerPeriod, 500);
    EXPECT_TRUE(ctrl.TimerStarted());
    // In marker mode 0 the marker follows the cursor's blink: the first three ticks give states 4,
    // 3, 4 for both.
    ctrl.SetMarkerMode(0);
    std::vector<std::pair<int, int>> seen;
    for (int i = 0; i < 3; ++i) {
        ctrl.OnTimer(AudioWaveCtrl::kBlinkTimer);
        seen.push_back({ctrl.CursorState(), ctrl.MarkerState()});
    }
    // While the button is down, ticks leave both states at 4.
    ctrl.OnLButtonDown(10, 10);
    ctrl.OnTimer(AudioWaveCtrl::kBlinkTimer);
    seen.push_back({ctrl.CursorState(), ctrl.MarkerState()});
    ctrl.OnTimer(AudioWaveCtrl::kBlinkTimer);
    seen.push_back({ctrl.CursorState(), ctrl.MarkerState()});
    ctrl.OnLButtonUp(10, 10);
    // In mode 2 the marker state stays 2 while the cursor goes on alternating, here to 3. A timer
    // id other than kBlinkTimer changes nothing.
    ctrl.SetMarkerMode(2);
    ctrl.OnTimer(2); // another timer: nothing
    ctrl.OnTimer(AudioWaveCtrl::kBlinkTimer);
    seen.push_back({ctrl.CursorState(), ctrl.MarkerState()});
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{4, 4}, {3, 3}, {4, 4}, {4, 4}, {4, 4}, {3, 2}}));
}

TEST_F(WaveFixture, MarkerMode_CountsBlinkingStatesAsBlink)
{
    ctrl.SetMarkerMode(0);
    ctrl.OnTimer(AudioWaveCtrl::kBlinkTimer); // marker now 4
    const int before = rec.redraws;
    // After one tick the marker is in state 4. Asking for mode 0 again keeps that state and
    // redraws nothing, because 4 already counts as blinking; mode 1 sets the state to 1.
    ctrl.SetMarkerMode(0);
    EXPECT_EQ(ctrl.MarkerState(), 4);
    EXPECT_EQ(rec.redraws, before);
    ctrl.SetMarkerMode(1);
    EXPECT_EQ(ctrl.MarkerState(), 1);
}

TEST_F(WaveFixture, ColourChanges_RenderTheLayerAgainExceptForThePlayMarker)
{
    using Setter = void (AudioWaveCtrl::*)(player::Colour);
    struct Case
    {
        Setter set;
        bool rerender;
    } cases[] = {{&AudioWaveCtrl::SetBackgroundColour, true},   {&AudioWaveCtrl::SetWaveColour, true},
                 {&AudioWaveCtrl::SetBookmarkWaveColour, true}, {&AudioWaveCtrl::SetBookmarkColour, true},
                 {&AudioWaveCtrl::SetSpareColour, true},        {&AudioWaveCtrl::SetMarkerColour, false}};
    for (const Case& c : cases) {
        // The dirty flag is cleared first, so each setter's effect is seen alone. Every setter
        // redraws once, but only the marker colour leaves the rendered layer valid.
        ctrl.MarkRendered();
        const int before = rec.redraws;
        (ctrl.*c.set)(0x123456);
        EXPECT_EQ(ctrl.IsDirty(), c.rerender);
        EXPECT_EQ(rec.redraws, before + 1);
    }
    // Each setter set the same colour, so the marker and background both read back 0x123456.
    EXPECT_EQ(ctrl.GetColour(WavePen::Marker), 0x123456u);
    EXPECT_EQ(ctrl.GetBackgroundColour(), 0x123456u);
}

// Column pass: n = 10 samples on 4 columns cover [0,3) [3,5) [5,8) [8,10), the last sample
// included, and no column is empty.
TEST(AudioWaveDraw, Columns_CoverEverySampleOnce)
{
    AudioWaveCtrl ctrl;
    ctrl.OnSize(4, 100);
    const std::vector<std::int16_t> s = {0, 32767, 0, -32768, 0, 0, 16384, 0, 0, 32767};
    ctrl.SetSamples(s.data(), s.size());
    RecordingCanvas canvas;
    ctrl.DrawWaveform(canvas, 4, 100);
    // Keeps only the end point of each stroke. There are two per column, the first at the column's
    // lowest sample and the second at its highest. Column 1 holds -32768 and 0: MulDiv(-32768,
    // 100, 32767) is -100, so y = 0, and 0 gives y = 50. Column 2's 16384 gives MulDiv 50 and y =
    // 75.
    std::vector<std::vector<int>> strokes;
    for (const Line& l : canvas.lines)
        strokes.push_back({l.x1, l.y1});
    // y = (h + MulDiv(v, h, 32767)) / 2
    EXPECT_EQ(strokes, (std::vector<std::vector<int>>{
                           {0, 50}, {0, 100}, {1, 0}, {1, 50}, {2, 50}, {2, 75}, {3, 50}, {3, 100}}));
    EXPECT_EQ(canvas.pen, WavePen::Spare) << "the previous pen comes back";
}

TEST(AudioWaveDraw, Columns_ABookmarkShorterThanAColumnStartsAndEndsInIt)
{
    AudioWaveCtrl ctrl;
    ctrl.OnSize(10, 20);
    std::vector<std::int16_t> s(100, 0);
    ctrl.SetSamples(s.data(), s.size());
    // Ten samples per column. In the expected pens, a column that holds a bookmark's end is drawn
    // with the plain waveform pen. Short starts and ends in column 1 and leaves it plain. Long (35
    // to 62) colours columns 3 to 5 but not column 6. Reversed colours nothing.
    ctrl.SetBookmarks({{"short", 12, 15}, {"long", 35, 62}, {"reversed", 80, 70}});
    RecordingCanvas canvas;
    ctrl.DrawWaveform(canvas, 10, 20);
    std::vector<WavePen> pens;
    // One pen per column, taken from the column's first stroke.
    for (std::size_t i = 0; i < canvas.lines.size(); i += 2)
        pens.push_back(canvas.lines[i].pen);
    using P = WavePen;
    EXPECT_EQ(pens,
              (std::vector<P>{P::Waveform, P::Waveform, P::Waveform, P::BookmarkWaveform, P::BookmarkWaveform,
                              P::BookmarkWaveform, P::Waveform, P::Waveform, P::Waveform, P::Waveform}));
}

TEST(AudioWaveDraw, Points_ABookmarkFromTheFirstSampleIsDrawnWithTheBookmarkPen)
{
    AudioWaveCtrl ctrl;
    ctrl.OnSize(100, 20);
    std::vector<std::int16_t> s(10, 0);
    // Ten samples over 100 pixels are drawn sample to sample, one line per pair of neighbours
    // placed 10 pixels apart, 9 lines in all.
    ctrl.SetSamples(s.data(), s.size());
    ctrl.SetBookmarks({{"first", 0, 3}, {"later", 5, 7}});
    RecordingCanvas canvas;
    ctrl.DrawWaveform(canvas, 100, 20);
    ASSERT_EQ(canvas.lines.size(), 9u);
    std::string pens;
    for (const Line& l : canvas.lines)
        pens += l.pen == WavePen::BookmarkWaveform ? 'B' : 'w';
    // Lines end at samples 1..9; a bookmark covers the lines that end inside it.
    EXPECT_EQ(pens, "BBwwBBwww");
    EXPECT_EQ(canvas.lines[0].x0, 0);
    EXPECT_EQ(canvas.lines[0].x1, 10);
    EXPECT_EQ(canvas.lines[8].x1, 90);
    // A zero sample at height 20 lies at y = (20 + 0) / 2 = 10.
    EXPECT_EQ(canvas.lines[0].y0, 10);
}

TEST(AudioWaveDraw, NothingButTheBackgroundWithoutSamplesOrSize)
{
    AudioWaveCtrl ctrl;
    RecordingCanvas canvas;
    ctrl.OnSize(100, 20);
    // No samples, then zero width, then zero height, then a cursor that never had a blink tick:
    // none of these draws a stroke.
    ctrl.DrawWaveform(canvas, 100, 20);
    std::vector<std::int16_t> s(10, 0);
    ctrl.SetSamples(s.data(), s.size());
    ctrl.DrawWaveform(canvas, 0, 20);
    ctrl.DrawWaveform(canvas, 100, 0);
    ctrl.DrawCursor(canvas, 100, 20);
    EXPECT_TRUE(canvas.lines.empty());
}

TEST(AudioWaveDraw, BookmarkBrackets_CursorMarkerAndSelection_AtTheirPixels)
{
    AudioWaveCtrl ctrl;
    ctrl.OnSize(100, 50);
    std::vector<std::int16_t> s(1000, 0);
    ctrl.SetSamples(s.data(), s.size());
    // At 10 samples per pixel, the start 200 is pixel 20 and the end 505 is 50.5, rounded up to
    // 51.
    ctrl.SetBookmarks({{"b", 200, 505}});
    RecordingCanvas canvas;
    ctrl.DrawBookmarks(canvas, 100, 50);
    ASSERT_EQ(canvas.lines.size(), 14u);
    std::vector<std::vector<int>> got;
    for (const Line& l : canvas.lines) {
        EXPECT_EQ(l.pen, WavePen::Bookmark);
        got.push_back({l.x0, l.y0, l.x1, l.y1});
    }
    // Each end gets a full-height line from 0 to 49, a triangle 5 pixels deep at the top and one 3
    // pixels deep at the bottom. Both triangles point into the bookmark: rightwards from the
    // start, leftwards from the end.
    const std::vector<std::vector<int>> want = {
        {20, 0, 20, 49},  {20, 0, 25, 0},   {25, 0, 20, 5},   {20, 5, 20, 0},  {20, 49, 25, 49},
        {25, 49, 20, 46}, {20, 46, 20, 49}, {51, 0, 51, 49},  {51, 0, 46, 0},  {46, 0, 51, 5},
        {51, 5, 51, 0},   {51, 49, 46, 49}, {46, 49, 51, 46}, {51, 46, 51, 49}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(canvas.pen, WavePen::Spare) << "the saved state comes back";

    canvas.lines.clear();
    ctrl.SetCursor(333);
    ctrl.SetMarker(1000);                     // not below n: never drawn
    ctrl.OnTimer(AudioWaveCtrl::kBlinkTimer); // cursor shown
    ctrl.SetMarkerMode(2);
    ctrl.SetSelection(100, 250);
    // Only the cursor is stroked, at 333 / 10 = 33.3, rounded to 33. The selection 100 to 250 is
    // inverted as pixels 10 to 25 over the full height 50.
    ctrl.DrawOverlays(canvas, 100, 50);
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0].pen, WavePen::Cursor);
    EXPECT_EQ(canvas.lines[0].x0, 33);
    EXPECT_EQ(canvas.inverts, (std::vector<std::vector<int>>{{10, 0, 25, 50}}));
    ctrl.SetMarker(999);
    canvas.lines.clear();
    ctrl.DrawMarker(canvas, 100, 50);
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0].pen, WavePen::Marker);
    // Marker 999 falls at 99.9, rounded to pixel 100.
    EXPECT_EQ(canvas.lines[0].x0, 100);
}
