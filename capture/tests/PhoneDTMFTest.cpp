// The in-band key detector as the phone model uses it: keys heard in a call's audio become
// its dialled digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "capture/G711.h"
#include "capture/PhoneType.h"
#include "capture/Port.h"
#include "tests/support/ToneSamples.h"

namespace {

// A phone model in a call, watching its audio for keys.
class PhoneDTMFTest : public ::testing::Test
{
protected:
    PhoneDTMFTest()
    {
        phone.SetPort(&port);
        phone.OnHookChange(5);
        phone.dtmf.mode = 1;
    }
    // Feeds audio as (control, audio) byte pairs in blocks of 80 samples.
    void Feed(const std::vector<uint8_t>& audio)
    {
        for (size_t at = 0; at < audio.size(); at += 80) {
            const size_t n = std::min<size_t>(80, audio.size() - at);
            std::vector<uint8_t> first, second;
            for (size_t i = 0; i < n; ++i) {
                first.insert(first.end(), {static_cast<uint8_t>(0x40 + i % 7), audio[at + i]});
                second.insert(second.end(), {0x40, 0xD5});
            }
            phone.ProcessChannelData(first.data(), second.data(), static_cast<int>(n));
        }
    }
    void Key(double row, double column, int ms = 80) { Feed(Tones({{row, 6000}, {column, 6000}}, ms * 8)); }
    void Quiet(int ms = 60) { Feed(Tones({}, ms * 8)); }

    CPort port;
    CPhoneType phone;
};

TEST_F(PhoneDTMFTest, KeysBecomeDialledDigitsOncePerPress)
{
    Key(697, 1209, 400); // held: one digit
    EXPECT_EQ(phone.DialledDigits(), "1");
    Quiet(10); // an interruption of 10 ms, 3 or 4 empty windows, is not yet a release
    Key(697, 1209);
    EXPECT_EQ(phone.DialledDigits(), "1");
    Quiet();
    Key(941, 1477);
    Quiet();
    Key(852, 1336);
    EXPECT_EQ(phone.DialledDigits(), "1#8");
}

TEST_F(PhoneDTMFTest, AKeyNeedsItsWindows)
{
    // A 40 ms tone touches about 17 windows of 245 samples that advance by 32.
    phone.dtmf.requiredWindows = 20;
    Key(697, 1209, 40);
    Quiet();
    EXPECT_EQ(phone.DialledDigits(), "");
    phone.dtmf.requiredWindows = 7;
    Key(697, 1209, 40);
    Quiet();
    EXPECT_EQ(phone.DialledDigits(), "1");
}

TEST_F(PhoneDTMFTest, NoCallOrModeOffDetectsNothing)
{
    phone.dtmf.mode = 0;
    Key(697, 1209);
    EXPECT_EQ(phone.AudioRing().GetCount(), 0);
    phone.dtmf.mode = 1;
    phone.OnHookChange(0);
    Feed(Tones({{697, 6000}, {1209, 6000}}, 80)); // one block: the phone is still on hook
    EXPECT_EQ(phone.AudioRing().GetCount(), 0);
    EXPECT_EQ(phone.DialledDigits(), "");
}

TEST_F(PhoneDTMFTest, OnlyTheAudioBytesOfThePairsAreHeard)
{
    // Control bytes that change every sample would hide every key if they were taken as sound.
    Key(852, 1209);
    Quiet();
    EXPECT_EQ(phone.DialledDigits(), "7");
}

TEST_F(PhoneDTMFTest, PauseAndResumeRestoreTheCallState)
{
    phone.dtmf.mode = 3;
    phone.dtmf.stopKey = '*';
    phone.dtmf.restartKey = '#';
    Key(941, 1209);
    Quiet();
    EXPECT_TRUE(phone.Paused());
    EXPECT_EQ(phone.OffHookState(), 9);
    Key(941, 1209); // the stop key again does nothing
    Quiet();
    EXPECT_EQ(phone.OffHookState(), 9);
    Key(697, 1209); // any other key is only latched
    Quiet();
    EXPECT_EQ(phone.OffHookState(), 9);
    Key(941, 1477);
    Quiet();
    EXPECT_FALSE(phone.Paused());
    EXPECT_EQ(phone.OffHookState(), 5); // the call goes on, not idle
    EXPECT_EQ(phone.DialledDigits(), "");
}

TEST_F(PhoneDTMFTest, TheLineSetsTheStateToReturnTo)
{
    phone.dtmf.mode = 3;
    Key(941, 1477);
    Quiet();
    ASSERT_TRUE(phone.Paused());
    SetPhoneCallState(phone, 7);
    EXPECT_FALSE(phone.Paused());
    EXPECT_EQ(phone.RestoreState(), 7);
    EXPECT_EQ(phone.OffHookState(), 7);
}

TEST_F(PhoneDTMFTest, VectorAndScalarPhonesAgree)
{
    CPhoneType scalar;
    scalar.OnHookChange(5);
    scalar.dtmf.mode = 1;
    scalar.SetVectorDetector(false);
    phone.SetVectorDetector(true);
    std::vector<uint8_t> audio;
    for (auto [r, c] : {std::pair{770.0, 1336.0}, {852.0, 1477.0}, {697.0, 1633.0}, {941.0, 1336.0}}) {
        auto k = Tones({{r, 6000}, {c, 6000}}, 800);
        auto q = Tones({}, 480);
        audio.insert(audio.end(), k.begin(), k.end());
        audio.insert(audio.end(), q.begin(), q.end());
    }
    Feed(audio);
    std::vector<uint8_t> pairs;
    for (uint8_t b : audio)
        pairs.insert(pairs.end(), {0, b});
    scalar.ProcessChannelData(pairs.data(), pairs.data(), static_cast<int>(audio.size()));
    EXPECT_EQ(phone.DialledDigits(), "590");
    EXPECT_EQ(scalar.DialledDigits(), "590");
}

} // namespace
