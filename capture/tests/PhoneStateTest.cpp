/*
 * Checks the phone model against a fake clock and fake key bytes: how display lines are kept and
 * cut, how the caller number is picked from the display, when a line goes off-hook or hangs up,
 * how dialled digits and the port's caller ID follow each other, and how the cursor moves. The
 * fixture puts in the fake clock before any test runs and takes it out afterwards. It also ties
 * each phone to its own port, so tests can read the call state and caller ID the phone passed on.
 * The end of the file checks how a call's time is split and measured.
 */
#include "capture/PhoneState.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/G711.h"
#include "capture/PhoneType.h"
#include "capture/Port.h"
#include "decoders/CallDuration.h"

namespace {

// The fake time only ever grows and is never reset between tests, so tests step it by offsets
// rather than setting it.
int64_t g_phoneNow = 1000;
int64_t FakeClock()
{
    return g_phoneNow;
}

class PhoneStateTest : public ::testing::Test
{
protected:
    PhoneStateTest()
    {
        CPhoneState::SetClock(FakeClock);
        phone.SetPort(&port);
        type1.SetPort(&port1);
    }
    // Puts the default clock back so that later tests do not read the fake time.
    ~PhoneStateTest() override { CPhoneState::SetClock(nullptr); }

    // n samples of (control byte, audio byte) pairs.
    static std::vector<uint8_t> Samples(int n, uint8_t control, int16_t level)
    {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < n; ++i) {
            // The control byte takes turns between control and control + 1, so it changes on every
            // sample.
            bytes.push_back(static_cast<uint8_t>(control + (i % 2))); // a changing control byte
            bytes.push_back(LinearToALaw(level));
        }
        return bytes;
    }
    void Feed(CPhoneState& p, int n, int16_t level)
    {
        // The PBX side is silent with control 0, and only the phone side carries audio at the
        // given level.
        auto pbx = Samples(n, 0, 0), phoneBytes = Samples(n, 10, level);
        p.ProcessKeyBytes(pbx.data(), phoneBytes.data(), n);
    }

    CPort port, port1;
    CPhoneState phone;
    CPhoneType type1;
};

TEST_F(PhoneStateTest, LineEightDoesNotExist)
{
    phone.SetDisplayLine(8, "hello");
    EXPECT_EQ(phone.GetLine(8), "");
    // A 40-character line is cut to the display width of 32 columns.
    phone.SetDisplayLine(0, std::string(40, 'x'));
    EXPECT_EQ(phone.GetLine(0), std::string(32, 'x'));
}

TEST_F(PhoneStateTest, CallerNumberFromTheLongestDisplayRun)
{
    struct Case
    {
        const char* line;
        const char* number;
    };
    const Case cases[] = {
        {"Call 0123456789", "0123456789"}, {"Call 4711", "Call 4711"}, {"a 12.34-56 b 1234567", "12.34-56"}};
    for (const Case& c : cases) {
        CPhoneState p;
        p.SetDisplayLine(0, c.line);
        EXPECT_EQ(p.GetCallerNumber(), c.number) << c.line;
    }
}

TEST_F(PhoneStateTest, ActivityTakesTheLineOffHookAfter41SamplesAndHangsUpAfter20010Quiet)
{
    Feed(type1, 10, 0); // the first block only primes the detector
    // 40 loud samples are one short of going off-hook, and the 41st tips it to state 1.
    Feed(type1, 40, 4000);
    EXPECT_EQ(type1.OffHookState(), 0);
    Feed(type1, 1, 4000);
    EXPECT_EQ(type1.OffHookState(), 1);
    EXPECT_EQ(port1.GetCallState(), 1);
    // 20010 quiet samples still hold the line, and the next one hangs it up.
    Feed(type1, 20010, 0);
    EXPECT_EQ(type1.OffHookState(), 1);
    Feed(type1, 1, 0);
    EXPECT_EQ(type1.OffHookState(), 0);
    EXPECT_EQ(port1.GetCallState(), 0);
}

TEST_F(PhoneStateTest, BaseModelIgnoresKeyBytes)
{
    Feed(phone, 10, 0);
    Feed(phone, 100, 4000);
    EXPECT_EQ(phone.OffHookState(), 0);
}

TEST_F(PhoneStateTest, DigitsMakeACallOutgoingOnlyFromState1)
{
    // A digit turns state 1 into state 3, the outgoing state, and the digit becomes the port's
    // caller ID. In state 2 a digit changes nothing, and a digit passed with true is not stored.
    phone.OnHookChange(1);
    phone.AddDialledDigit('4', false);
    EXPECT_EQ(phone.OffHookState(), 3);
    EXPECT_EQ(port.GetCallState(), 3);
    EXPECT_EQ(port.GetCallerID(), "4");
    phone.OnHookChange(0);
    EXPECT_EQ(port.GetCallerID(), "");
    phone.OnHookChange(2);
    phone.AddDialledDigit('5', false);
    EXPECT_EQ(phone.OffHookState(), 2);
    phone.AddDialledDigit('6', true);
    EXPECT_EQ(phone.DialledDigits(), "5");
}

TEST_F(PhoneStateTest, GoingOffHookKeepsOnlyARecentLastDigit)
{
    struct Case
    {
        int64_t after;
        const char* kept;
    };
    // One clock step after the last digit, going off-hook keeps "3". After three steps it keeps
    // nothing.
    for (const Case& c : {Case{1, "3"}, Case{3, ""}}) {
        CPhoneState p;
        p.AddDialledDigit('1', false);
        p.AddDialledDigit('2', false);
        p.AddDialledDigit('3', false);
        g_phoneNow += c.after;
        p.OnHookChange(1);
        EXPECT_EQ(p.DialledDigits(), c.kept);
    }
}

TEST_F(PhoneStateTest, DialledDigitsAreCappedAndTheCallerIDKeepsTheLast32)
{
    phone.OnHookChange(2);
    for (int i = 0; i < 70; ++i)
        phone.AddDialledDigit(static_cast<char>('0' + i % 10), false);
    // Of 70 digits only 64 are kept. The caller ID holds the last 32, and the 70th digit is (69 %
    // 10) = '9'.
    EXPECT_EQ(phone.DialledDigits().size(), 64u);
    EXPECT_EQ(port.GetCallerID().size(), 32u);
    EXPECT_EQ(port.GetCallerID().back(), '9');
}

TEST_F(PhoneStateTest, CursorAndShift)
{
    phone.SetCursor(33, 0);
    // Column 33 is past the 32-column line, so the cursor becomes invalid (-1).
    EXPECT_EQ(phone.CursorColumn(), -1);
    phone.PutChar('x'); // invalid cursor: skipped
    phone.SetCursor(28, 1);
    phone.PutText("abc");
    EXPECT_TRUE(phone.WrapCursor() == false);
    phone.PutChar('d');
    EXPECT_TRUE(phone.WrapCursor());
    EXPECT_EQ(phone.CursorLine(), 2);
    phone.SetDisplayLine(3, "abcdef");
    // Shifting columns 0-5 right by 2 drops "ef" and fills with blanks. Shifting left by 1 drops
    // one blank and pads the end.
    phone.ShiftLine(3, 2, 0, 5);
    EXPECT_EQ(phone.GetLine(3), "  abcd");
    phone.ShiftLine(3, -1, 0, 5);
    EXPECT_EQ(phone.GetLine(3), " abcd ");
    phone.ClearLine(3);
    EXPECT_EQ(phone.GetLine(3), std::string(32, ' '));
}

TEST_F(PhoneStateTest, BusyWhileTheLineIsActiveAndFiveSecondsAfter)
{
    EXPECT_FALSE(phone.IsBusy());
    phone.SetLineState(1);
    EXPECT_TRUE(phone.IsBusy());
    phone.SetLineState(0);
    g_phoneNow += 5;
    // Five clock steps after the line goes idle it is still busy, and at six it is not.
    EXPECT_TRUE(phone.IsBusy());
    g_phoneNow += 1;
    EXPECT_FALSE(phone.IsBusy());
}

TEST(PhoneType, IsType1WithMarkerAndValues)
{
    CPhoneType p;
    EXPECT_TRUE(p.IsType1());
    EXPECT_FALSE(p.IsType2());
    EXPECT_EQ(p.ValueQuery5(), 10);
    p.MarkerOn();
    EXPECT_TRUE(p.Marker());
    p.MarkerOff();
    EXPECT_FALSE(p.Marker());
    EXPECT_EQ(p.PortNumber(), 0);
    p.SetRingInUse(true); // the destructor drains the ring
}

struct SplitCase
{
    int64_t startS;
    uint16_t startMs;
    int64_t lastS;
    uint16_t lastMs;
    int days, hours, minutes;
    // The expected days, hours, minutes and seconds for a call that runs from start to last
    // message.
    float seconds;
};

TEST(CallDuration, SplitsTheTimeFromStartToLastMessage)
{
    const SplitCase cases[] = {{0, 0, 0, 0, 0, 0, 0, 0.0f},
                               {10, 900, 12, 100, 0, 0, 0, 1.2f},
                               {0, 0, 90061, 500, 1, 1, 1, 1.5f},
                               {100, 0, 40, 0, 0, 0, -1, 0.0f}};
    for (const SplitCase& c : cases) {
        CallDuration d;
        d.startTime = {c.startS, c.startMs, 0, 0};
        d.lastTime = {c.lastS, c.lastMs, 0, 0};
        int32_t days, hours, minutes;
        float seconds;
        d.Split(days, hours, minutes, seconds);
        EXPECT_EQ(days, c.days);
        EXPECT_EQ(hours, c.hours);
        EXPECT_EQ(minutes, c.minutes);
        EXPECT_NEAR(seconds, c.seconds, 1e-4);
    }
}

TEST(CallDuration, DefaultsAndRingTime)
{
    CallDuration d;
    EXPECT_EQ(d.callReference, 0x00000000FFFFFFFFull);
    EXPECT_EQ(d.channel, -1);
    EXPECT_EQ(d.port, -1);
    EXPECT_EQ(d.Compute(), 0);
    d.ringStart = {100, 700, 0, 0};
    d.lastTime = {130, 200, 0, 0};
    // From ring 100.7 to last 130.2 is 29.5 s, and only whole seconds are kept. Once an end time
    // of 140.7 is set, it is used in place of the last time, giving 40.
    EXPECT_EQ(d.Compute(), 29);
    d.endTime = {140, 700, 0, 0};
    EXPECT_EQ(d.Compute(), 40);
    CallDuration copy(d);
    EXPECT_EQ(copy.Compute(), 40);
    EXPECT_EQ(CallDuration(7).callReference, 7u);
}

} // namespace
