// The level meters' pictures: grid, traces and status texts.
#include "recorder/LevelMeters.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/CodecG711.h"
#include "recorder/tests/FakeRecorderControl.h"

namespace {

// Gives the first status text, or an empty string when the picture has none, so a case that
// expects no text can compare against "".
std::string Text(const ScopePicture& p)
{
    return p.texts.empty() ? std::string() : p.texts.front();
}

} // namespace

// Either side too small gives an empty picture: both a 4-pixel width and a 4-pixel height yield no
// grid, traces or texts.
TEST(CInputScope, TooSmall_OnlyBlack)
{
    FakeRecorderControl control;
    for (auto [w, h] : {std::pair{4, 100}, std::pair{100, 4}}) {
        const ScopePicture p = CInputScope::Paint(w, h, control);
        EXPECT_TRUE(p.grid.empty() && p.traces.empty() && p.texts.empty());
    }
}

TEST(CInputScope, GridOfBothPanels)
{
    FakeRecorderControl control;
    const ScopePicture p = CInputScope::Paint(200, 60, control);
    // Each panel has three horizontal and five vertical lines: the left panel fills indices 0 to 7
    // and the right panel 8 to 15.
    ASSERT_EQ(p.grid.size(), 16u);
    // Left panel: hmid = 100.
    EXPECT_EQ(p.grid[0], (ScopeLine{{2, 2}, {98, 2}}));
    EXPECT_EQ(p.grid[1], (ScopeLine{{2, 30}, {98, 30}}));
    EXPECT_EQ(p.grid[2], (ScopeLine{{2, 58}, {98, 58}}));
    // The verticals step 24 pixels across the panel's 96-pixel span, e.g. 2 + 24 * 2 = 50.
    const int leftX[] = {2, 26, 50, 74, 98};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(p.grid[3 + i], (ScopeLine{{leftX[i], 2}, {leftX[i], 58}})) << i;
    EXPECT_EQ(p.grid[8], (ScopeLine{{102, 2}, {198, 2}}));
    const int rightX[] = {102, 126, 150, 174, 198};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(p.grid[11 + i], (ScopeLine{{rightX[i], 2}, {rightX[i], 58}})) << i;
    // For a 60-pixel height the text band runs from 20 to 40, the middle third.
    EXPECT_EQ(p.fontHeight, 20);
    EXPECT_EQ(p.textTop, 20);
    EXPECT_EQ(p.textBottom, 40);
}

TEST(CInputScope, TracesOfBothSides)
{
    FakeRecorderControl control;
    control.inCall = true;
    control.first = {32767, -32768, 16384};
    control.second = {-16384};
    const ScopePicture p = CInputScope::Paint(200, 60, control);
    ASSERT_EQ(p.traces.size(), 2u);
    ASSERT_EQ(p.traces[0].size(), 128u);
    // Each point's y is the centre 30 plus (sample * height) >> 16: 32767 gives 59, -32768 gives
    // 0, 16384 gives 45 and -16384 gives 15.
    EXPECT_EQ(p.traces[0][0], (ScopePoint{2, 30 + ((32767 * 60) >> 16)}));
    EXPECT_EQ(p.traces[0][1], (ScopePoint{2, 0}));
    // x is ((96 * k) >> 7) + 2, so point 2 lies at 192 >> 7 = 1, plus 2, which is 3.
    EXPECT_EQ(p.traces[0][2], (ScopePoint{3, 45}));
    // Point 127 has no sample behind it and sits on the centre line at x = 12192 >> 7 = 95, plus
    // 2, which is 97.
    EXPECT_EQ(p.traces[0][127], (ScopePoint{((96 * 127) >> 7) + 2, 30})); // no sample: centre
    EXPECT_EQ(p.traces[1][0], (ScopePoint{102, 15}));
    // While a call is in progress the input scope shows no status text.
    EXPECT_TRUE(p.texts.empty());
}

TEST(CInputScope, StatusTexts)
{
    struct Case
    {
        int last;
        int callType;
        bool paused;
        const char* text;
    };
    // lastState together with callType picks the text; a positive state is shown as an
    // initialising percentage, and pausing the recording overrides the idle text.
    const Case cases[] = {
        {-104, 1, false, "Unwanted call"},         {-104, 0, false, "Telephone idle"},
        {0, 0, false, "Telephone idle"},           {-100, 2, false, "Unwanted call"},
        {-106, 0, false, "Start Recording"},       {-1, 0, false, "No USB Device"},
        {-2, 0, false, "Incompatible USB Device"}, {-3, 0, false, "Exchange not connected"},
        {-4, 0, false, "Telephone not connected"}, {-5, 0, false, "Telephone not communicating"},
        {-6, 0, false, "Not yet initialised"},     {-7, 0, false, "Initialisation Error!"},
        {-8, 0, false, "Too many interfaces!"},    {100, 0, false, "Initialising 100%"},
        {50, 0, false, "Initialising 50%"},        {-104, 0, true, "Recording Paused."},
    };
    for (const Case& c : cases) {
        FakeRecorderControl control;
        control.lastState = c.last;
        control.callType = c.callType;
        if (c.paused) {
            control.Recording(true);
        }
        EXPECT_EQ(Text(CInputScope::Paint(200, 60, control)), c.text) << c.last;
    }
}

TEST(COutputScope, TextsAndTrace)
{
    FakeRecorderControl control;
    COutputScope scope;
    // An inactive scope reads "Idle!" whatever the recorder does; an empty reader delivers
    // nothing.
    EXPECT_EQ(Text(scope.Paint(200, 60, control, {})), "Idle!");
    scope.SetActive(true);
    control.Recording();
    EXPECT_EQ(Text(scope.Paint(200, 60, control, {})), "Recording in Progress!");
    control.pluginEngine = false;
    control.roomRecorder = true;
    control.paused = true;
    EXPECT_EQ(Text(scope.Paint(200, 60, control, {})), "Paused!");
    control.paused = false;

    // A loud voice: ten bytes, the rest of the buffer padded.
    const uint8_t loud = LinearToALaw(32000);
    // The reader fills the byte buffer and returns how many bytes it delivered, here 10.
    const ScopePicture p = scope.Paint(200, 60, control, [&](uint8_t* bytes, int) {
        std::memset(bytes, loud, 10);
        return 10;
    });
    ASSERT_EQ(p.traces.size(), 1u);
    // With a width of 200 each x is ((198 * k) >> 7) + 2, so point 1 lies at 0 + 2 = 2.
    EXPECT_EQ(p.traces[0][1].x, ((198 * 1) >> 7) + 2);
    EXPECT_EQ(p.traces[0][1].y, SampleToY(ALawToLinear(loud), 60));
    EXPECT_EQ(Text(p), "Too Loud!");
    // The padding is A-law silence: every undelivered point lies on the centre line.
    for (int k = 10; k < 128; ++k)
        EXPECT_EQ(p.traces[0][k].y, 30) << k;
}

TEST(COutputScope, QuietVoice_NoWarning)
{
    FakeRecorderControl control;
    control.pluginEngine = false;
    control.roomRecorder = true;
    control.recording = true;
    COutputScope scope;
    scope.SetActive(true);
    const ScopePicture p = scope.Paint(200, 60, control, [](uint8_t* bytes, int n) {
        std::memset(bytes, LinearToALaw(8000), n);
        return n;
    });
    EXPECT_TRUE(p.texts.empty());
    // The output scope draws a single panel, so it has five grid lines against the input scope's
    // sixteen.
    ASSERT_EQ(p.grid.size(), 5u);
}
