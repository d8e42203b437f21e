// The helper's watch on its adapter's flags, on a told clock and an adapter whose state the
// test sets: a flap shorter than the grace ends nothing however often it is looked at, an
// adapter down past the grace ends the capture, and one taken away meanwhile is no set-down.
// The helper on a live adapter (CaptureHelperTest) seldom looks during a short flap, so these
// are what tells a grace that is too short, or a decision taken on an old look.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "capture/helper/LinkWatch.h"

namespace {

// An adapter that is up unless the test sets it down; one taken away reads as up (its capture
// fails by itself), as LinkWatch::ForAdapter says.
struct Adapter
{
    bool up = true;
    LinkWatch::UpTeller Teller()
    {
        return [this] { return up; };
    }
};

constexpr int64_t kGrace = LinkWatch::kGraceMs;
constexpr int64_t kLook = LinkWatch::kLookMs;

} // namespace

// Down for less than the grace, looked at all through it (a busy adapter wakes the helper
// often): nothing ends, and the next outage has its whole grace again.
TEST(LinkWatch, AFlapShorterThanTheGraceEndsNothingAndTheNextOutageGetsItsWholeGrace)
{
    for (const int64_t flap : {int64_t(0), kLook, kGrace / 2, kGrace - kLook, kGrace - 1}) {
        SCOPED_TRACE("down for " + std::to_string(flap) + " ms");
        Adapter adapter;
        LinkWatch watch(adapter.Teller());
        EXPECT_FALSE(watch.StayedDown(0));
        adapter.up = false;
        const int64_t downAt = kLook;
        for (int64_t now = downAt; now < downAt + flap; now += kLook / 5)
            EXPECT_FALSE(watch.StayedDown(now)) << "at " << now - downAt << " ms down";
        int64_t now = downAt + flap;
        adapter.up = true;
        EXPECT_FALSE(watch.StayedDown(now));
        EXPECT_FALSE(watch.StayedDown(now += kLook));
        EXPECT_FALSE(watch.Down());
        adapter.up = false;
        const int64_t downAgain = now += kLook;
        for (; now < downAgain + kGrace; now += kLook / 5)
            EXPECT_FALSE(watch.StayedDown(now)) << "at " << now - downAgain << " ms down again";
        EXPECT_TRUE(watch.StayedDown(now));
    }
}

// Down past the grace ends the capture at the grace, whether the helper wakes often or only
// when its wait is up; while down, no wait outlasts the next look or the grace.
TEST(LinkWatch, AnAdapterDownPastTheGraceEndsTheCaptureAtTheGrace)
{
    for (const int64_t step : {int64_t(1), kLook / 3, int64_t(0)}) {
        SCOPED_TRACE(step ? "woken every " + std::to_string(step) + " ms" : "woken when its wait is up");
        Adapter adapter;
        LinkWatch watch(adapter.Teller());
        EXPECT_FALSE(watch.StayedDown(0));
        adapter.up = false;
        int64_t now = kLook;
        EXPECT_FALSE(watch.StayedDown(now));
        ASSERT_TRUE(watch.Down());
        const int64_t downSince = now;
        while (!watch.StayedDown(now)) {
            ASSERT_LT(now, downSince + kGrace) << "not ended at the grace";
            const int64_t wait = watch.WaitMs(now);
            ASSERT_LE(wait, kLook);
            now += step ? std::min(step, wait) : wait;
        }
        EXPECT_EQ(now, downSince + kGrace);
    }
}

// An adapter set down and then taken away just before its grace is up (ifdown of a bridge on a
// slow machine) is no set-down: the decision at the grace looks at the adapter then, and the
// capture's own failure says it went, however late before the grace the last look was.
TEST(LinkWatch, AnAdapterTakenAwayJustBeforeTheGraceIsNoSetDown)
{
    for (const int64_t goneBefore : {int64_t(1), kLook / 2, kLook - 1}) {
        SCOPED_TRACE("taken away " + std::to_string(goneBefore) + " ms before the grace");
        Adapter adapter;
        LinkWatch watch(adapter.Teller());
        EXPECT_FALSE(watch.StayedDown(0));
        adapter.up = false;
        EXPECT_FALSE(watch.StayedDown(kLook));
        // The helper woke late: its last look falls just before the adapter went.
        EXPECT_FALSE(watch.StayedDown(kLook + kGrace - goneBefore));
        adapter.up = true; // taken away: it reads as up
        EXPECT_FALSE(watch.StayedDown(kLook + kGrace));
        EXPECT_FALSE(watch.Down());
    }
}
