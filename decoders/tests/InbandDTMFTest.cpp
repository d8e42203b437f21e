/*
 * Checks the in-band DTMF detectors on one window of A-law bytes. Both runs the scalar, vector and
 * default detectors and requires all three to agree. The tests feed it every row and column pair
 * at three offsets, tones that must give no key, and random bytes.
 */
#include "decoders/InbandDTMF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/CodecG711.h"
#include "tests/support/ToneSamples.h"

namespace {

char Both(const std::vector<uint8_t>& a)
{
    const char scalar = DetectDTMFScalar(a.data());
    EXPECT_EQ(DetectDTMFVector(a.data()), scalar);
    EXPECT_EQ(DetectDTMF(a.data()), scalar);
    return scalar;
}

TEST(InbandDTMFTest, TheSixteenPairs)
{
    const double rows[] = {697, 770, 852, 941};
    const double columns[] = {1209, 1336, 1477, 1633};
    // The fourth column (1633 Hz) gives 'E', the same result WhatIsNoKey expects for anything that
    // is not a key.
    const char* keys[] = {"123E", "456E", "789E", "*0#E"};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            for (int offset : {0, 37, 101}) {
                const auto a = Tones({{rows[r], 6000}, {columns[c], 6000}}, kDTMFWindow, offset);
                EXPECT_EQ(Both(a), keys[r][c]) << rows[r] << "+" << columns[c];
            }
        }
    }
}

TEST(InbandDTMFTest, WhatIsNoKey)
{
    const struct
    {
        std::vector<std::pair<double, double>> tones;
        const char* what;
    } cases[] = {
        {{}, "silence"},
        {{{697, 3}, {1209, 3}}, "too faint"},
        {{{350, 6000}, {440, 6000}}, "dial tone"},
        {{{697, 6000}}, "a row alone"},
        {{{697, 6000}, {770, 6000}}, "two rows"},
        {{{697, 5000}, {1209, 5000}, {1394, 4000}}, "second harmonic of the row"},
        {{{852, 5000}, {1477, 5000}, {1209, 5000}}, "two columns"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Both(Tones(c.tones, kDTMFWindow)), 'E') << c.what;
}

TEST(InbandDTMFTest, VectorAndScalarAgreeOnNoise)
{
    // A fixed seed gives the same 300 windows on each run; only agreement is checked, not which
    // key comes out.
    std::mt19937 random(5);
    std::vector<uint8_t> a(kDTMFWindow);
    for (int n = 0; n < 300; ++n) {
        for (uint8_t& b : a)
            b = static_cast<uint8_t>(random());
        Both(a);
    }
}

} // namespace
