#include "capture/JitterBuffer.h"

#include <gtest/gtest.h>

#include <numeric>

#include "capture/tests/RTPStreamSupport.h"
#include <vector>

namespace {
// A buffer whose blocks hold consecutive sample values, so any misplacement shows.
class JitterBufferTest : public ::testing::Test
{
protected:
    std::optional<int64_t> Put(uint32_t ts, int16_t firstValue, size_t n = 160)
    {
        DecodedBlock block = BlockPool::Instance().Take();
        block->samples.resize(n);
        std::iota(block->samples.begin(), block->samples.end(), firstValue);
        return buffer.Place(ts, std::move(block));
    }
    // A block that arrived at `arrival` (8-kHz samples of the capture clock).
    std::optional<int64_t> PutAt(uint32_t ts, int64_t arrival, int16_t firstValue = 0, size_t n = 160)
    {
        DecodedBlock block = BlockPool::Instance().Take();
        block->samples.resize(n);
        std::iota(block->samples.begin(), block->samples.end(), firstValue);
        return buffer.Place(ts, std::move(block), arrival);
    }
    std::vector<int16_t> Read(size_t n)
    {
        std::vector<int16_t> out(n, 77);
        buffer.Read(out);
        return out;
    }
    static std::vector<int16_t> Ramp(int16_t first, size_t n)
    {
        std::vector<int16_t> v(n);
        std::iota(v.begin(), v.end(), first);
        return v;
    }
    static std::vector<int16_t> Cat(std::initializer_list<std::vector<int16_t>> parts)
    {
        std::vector<int16_t> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    rtptest::ScopedPluginLog logFolder;
    JitterBuffer buffer;
};
} // namespace

TEST_F(JitterBufferTest, LostPacketBecomesExactlyOnePacketOfSilence)
{
    Put(1000, 0);
    Put(1320, 1000);
    EXPECT_EQ(buffer.BufferedAhead(), 480u);
    EXPECT_EQ(Read(480), Cat({Ramp(0, 160), std::vector<int16_t>(160, 0), Ramp(1000, 160)}));
    EXPECT_EQ(buffer.Position(), 480);
    EXPECT_EQ(buffer.BufferedAhead(), 0u);
}

TEST_F(JitterBufferTest, ReorderedAndDuplicatedPacketsGiveTheSameOutput)
{
    const uint32_t order[] = {0, 2, 1, 1, 4, 3, 2, 5, 0};
    for (uint32_t k : order)
        Put(5000 + 160 * k, static_cast<int16_t>(1000 * k));
    std::vector<int16_t> expected;
    for (int k = 0; k < 6; ++k)
        expected = Cat({expected, Ramp(static_cast<int16_t>(1000 * k), 160)});
    EXPECT_EQ(Read(960), expected);
}

TEST_F(JitterBufferTest, ReadAdvancesByExactlyTheCountWithSilenceAtTheEnd)
{
    EXPECT_EQ(buffer.BufferedAhead(), 0u);
    EXPECT_EQ(Read(100), std::vector<int16_t>(100, 0));
    EXPECT_EQ(buffer.Position(), 100);
    Read(0);
    EXPECT_EQ(buffer.Position(), 100);
}

TEST_F(JitterBufferTest, LateBlocksAreTrimmedOrDiscarded)
{
    Put(0, 0);
    Put(160, 160);
    Read(260);
    EXPECT_FALSE(Put(160, 5000).has_value()); // a duplicate of the block still playing
    EXPECT_FALSE(Put(0, 0).has_value());      // ends before the position: too late
    EXPECT_EQ(Put(320, 9000), 320);
    EXPECT_EQ(Read(160), Cat({Ramp(260, 60), Ramp(9000, 100)}));
}

TEST_F(JitterBufferTest, SlightlyLateBlockPlaysItsTail)
{
    Put(0, 0, 160);
    Read(200); // the next packet (index 160) comes late: position 200
    EXPECT_EQ(Put(160, 1000), 160);
    EXPECT_EQ(Read(120), Ramp(1040, 120));
}

TEST_F(JitterBufferTest, ThreeLateBlocksThenAnyBlockResynchronises)
{
    Put(0, 0);
    Read(1000);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Put(160 * i, 0).has_value());
    EXPECT_EQ(Put(480, 0), 1000 + 8000);
    EXPECT_EQ(Put(640, 0), 1000 + 8160); // the stream continues from there
}

TEST_F(JitterBufferTest, TimeStampJumpsResynchroniseOneSecondAhead)
{
    Put(0, 0);
    EXPECT_EQ(Put(20000, 0), 8000); // +20000 samples: "way too far in the future"
    EXPECT_EQ(Put(20160, 0), 8160);
    Read(100);
    // Far in the past: again 1 s ahead, but after the audio that waits there, not over it.
    EXPECT_EQ(Put(20160 - 40000, 0), 8320);
}

TEST_F(JitterBufferTest, RequestedResyncPlacesTheNextBlockOneSecondAhead)
{
    Put(0, 0);
    Read(500);
    buffer.RequestResync();
    EXPECT_EQ(Put(160, 0), 500 + 8000);
}

TEST_F(JitterBufferTest, LateStartingStreamLinesUpWithItsSister)
{
    Read(4000);
    EXPECT_EQ(Put(5000, 0), 5000); // absolute time stamps from zero
    EXPECT_EQ(Put(5160, 0), 5160);
}

TEST_F(JitterBufferTest, LateStartingStreamWithOldTimeStampsIsDroppedTwiceThenResynchronised)
{
    Read(4000);
    EXPECT_FALSE(Put(100, 0).has_value());
    EXPECT_FALSE(Put(260, 0).has_value());
    EXPECT_EQ(Put(420, 0), 4000 + 8000);
}

TEST_F(JitterBufferTest, LateStartingStreamFarAheadResynchronises)
{
    Read(4000);
    EXPECT_EQ(Put(4000 + 9000, 0), 4000 + 8000);
}

TEST_F(JitterBufferTest, EmptyBlocksNeverHideAudioOrCountAsLate)
{
    Put(0, 0);
    EXPECT_FALSE(Put(160, 0, 0).has_value()); // an event packet sharing the next audio's stamp
    EXPECT_EQ(Put(160, 1000), 160);           // the audio is still kept
    Read(400);
    for (int i = 0; i < 5; ++i)
        Put(0, 0, 0);               // repeated old event packets
    EXPECT_EQ(Put(320, 2000), 320); // no resync
}

TEST_F(JitterBufferTest, FortyEightKilohertzTimeStampsAreScaledIn64Bits)
{
    buffer.SetRate(48000);
    // Time stamps near the top of the 32-bit range: a 32-bit product would overflow.
    const uint32_t base = 0xFFFFF000u;
    EXPECT_EQ(Put(base, 0), 0);
    EXPECT_EQ(Put(base + 960, 0), 160);
    EXPECT_EQ(Put(base + 1920 + 960, 0), 480); // wraps past zero
    Read(1000);
    buffer.RequestResync();
    EXPECT_EQ(Put(base + 6 * 2000, 0), 9000);
    EXPECT_EQ(Put(base + 6 * 2160, 0), 9160); // the resync was converted into clock units
}

TEST_F(JitterBufferTest, MutedRangeSilencesPresentAndLaterBlocks)
{
    Put(0, 100);
    buffer.Mute(100, 250);
    Put(160, 1000);
    const auto out = Read(320);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 100), Ramp(100, 100));
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 100, out.begin() + 250), std::vector<int16_t>(150, 0));
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 250, out.end()), Ramp(1090, 70));
}

TEST_F(JitterBufferTest, TimeLineGrowsAndKeepsItsOrderAcrossTheRingsWrap)
{
    // Short blocks, many of them waiting, some swapped: the time line outgrows its first
    // slots while its front has moved on, then takes a block longer than any before.
    for (int k = 0; k < 64; ++k)
        Put(40 * k, static_cast<int16_t>(40 * k), 40);
    EXPECT_EQ(Read(1000), Ramp(0, 1000));
    const size_t slotsBefore = buffer.SlotCount();
    for (int k = 64; k < 380; k += 2) {
        Put(40 * (k + 1), static_cast<int16_t>(40 * (k + 1)), 40);
        Put(40 * k, static_cast<int16_t>(40 * k), 40);
    }
    EXPECT_FALSE(Put(40 * 100, 0, 40).has_value()); // a duplicate in the middle
    EXPECT_EQ(Put(40 * 380, 40 * 380, 400), 40 * 380);
    EXPECT_EQ(buffer.BlockCount(), 380u - 25u + 1u);
    EXPECT_GT(buffer.SlotCount(), slotsBefore);
    EXPECT_EQ(Read(40 * 380 + 400 - 1000), Ramp(1000, 40 * 380 + 400 - 1000));
    EXPECT_EQ(buffer.BlockCount(), 0u);
}

// A stream that falls silent: with its time stamps running on through the silence, the jump
// (past the look-ahead) that its arrival confirms is placed where it says; with them held,
// the silence its arrival shows goes in before it. Either way nothing waiting is overlaid.
TEST_F(JitterBufferTest, SilenceThatArrivalConfirmsKeepsItsPlace)
{
    constexpr int64_t t0 = 1'000'000;
    for (uint32_t k = 0; k < 50; ++k)
        PutAt(160 * k, t0 + 160 * k + 40, static_cast<int16_t>(k));
    // Time stamps running on: 3 s of silence, 24000 samples later than the last block's end.
    EXPECT_EQ(PutAt(160 * 50 + 24000, t0 + 160 * 50 + 24000 + 40), 8000 + 24000);
    EXPECT_EQ(PutAt(160 * 51 + 24000, t0 + 160 * 51 + 24000 + 40), 8160 + 24000);
    // Time stamps held: 2 s more of silence (whole packets, the clock's jitter aside).
    EXPECT_EQ(PutAt(160 * 52 + 24000, t0 + 160 * 52 + 24000 + 16000 + 43), 8320 + 24000 + 16000);
    EXPECT_EQ(PutAt(160 * 53 + 24000, t0 + 160 * 53 + 24000 + 16000 + 38), 8480 + 24000 + 16000);
    EXPECT_EQ(buffer.BlockCount(), 54u);
}

// One packet held up on the way (300 ms) and the ones behind it coming at once: a delay, not a
// silence of the sender; the silence its lateness put in is taken back by the packets after it.
TEST_F(JitterBufferTest, DelayOnTheWayLeavesNoSilence)
{
    constexpr int64_t t0 = 5'000'000;
    for (uint32_t k = 0; k < 10; ++k)
        PutAt(160 * k, t0 + 160 * k);
    const int64_t late = t0 + 160 * 10 + 2400;
    PutAt(160 * 10, late, 1000);
    for (uint32_t k = 11; k < 30; ++k)
        PutAt(160 * k, std::max<int64_t>(late + 10 * (k - 10), t0 + 160 * k), static_cast<int16_t>(1000 + k));
    EXPECT_EQ(PutAt(160 * 30, t0 + 160 * 30), 160 * 30);
    const auto out = Read(160 * 31);
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 1600, out.begin() + 1760), Ramp(1000, 160));
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 1760, out.begin() + 1920), Ramp(1011, 160));
}

// Arrival that wanders within the tolerance (network jitter, a capture clock that drifts)
// changes nothing: blocks stay where their time stamps put them.
TEST_F(JitterBufferTest, JitterWithinTheToleranceLeavesTheTimeStampsAlone)
{
    const int jitter[] = {0, 500, 30, 600, 5, 400, 0, 550, 120, 0}; // up to 75 ms
    for (uint32_t k = 0; k < 400; ++k)
        ASSERT_EQ(PutAt(7000 + 160 * k, 160 * k + jitter[k % 10] + k / 8), 160 * k) << k;
}

// A restart (time stamps from a new origin), after a silence or without one, lands where the
// stream's arrival puts it and never over the audio still waiting.
TEST_F(JitterBufferTest, RestartLandsWhereItsArrivalPutsIt)
{
    constexpr int64_t t0 = 70'000;
    for (uint32_t k = 0; k < 60; ++k)
        PutAt(160 * k, t0 + 160 * k);
    Read(2000);
    EXPECT_EQ(PutAt(0x40000000, t0 + 160 * 60), 160 * 60); // no silence: right after
    EXPECT_EQ(PutAt(0x40000000 + 160, t0 + 160 * 61), 160 * 61);
    EXPECT_EQ(PutAt(0x12345678, t0 + 160 * 62 + 12000), 160 * 62 + 12000); // after 1.5 s
    EXPECT_EQ(PutAt(0x12345678 + 160, t0 + 160 * 63 + 12000), 160 * 63 + 12000);
}

TEST(BlockPool, BlocksAreRecycled)
{
    rtptest::ScopedPluginLog logFolder;
    auto& pool = BlockPool::Instance();
    const size_t allocated = pool.Allocated();
    {
        JitterBuffer b;
        for (int i = 0; i < 10; ++i) {
            auto block = pool.Take();
            block->samples.resize(160);
            b.Place(160 * i, block);
        }
    }
    // The buffer copies a block into its own store and gives it back at once, so ten
    // blocks in a row are one block of the pool, taken and returned ten times.
    EXPECT_LE(pool.Allocated(), allocated + 1);
    EXPECT_GE(pool.FreeCount(), 1u);
    auto block = pool.Take();
    EXPECT_TRUE(block->samples.empty());
    pool.Return(block);
}

TEST(JitterStorePool, AStoreWaitingIsTakenBeforeAnyIsMadeAndGrowsWhenTooSmall)
{
    JitterStorePool pool;
    auto first = pool.Take(100);
    JitterStore* const made = first.get();
    EXPECT_EQ(first->capacity, 100u);
    pool.Return(std::move(first));
    auto smaller = pool.Take(50); // a larger store serves a smaller need as it is
    EXPECT_EQ(smaller.get(), made);
    EXPECT_EQ(smaller->capacity, 100u);
    pool.Return(std::move(smaller));
    auto larger = pool.Take(300); // the one waiting grows: still one store made
    EXPECT_EQ(larger.get(), made);
    EXPECT_EQ(larger->capacity, 300u);
    auto second = pool.Take(10); // none waits: a second one
    EXPECT_EQ(pool.Made(), 2u);
    pool.Return(std::move(second));
    pool.Return(std::move(larger));
    EXPECT_EQ(pool.SpareCount(), 2u);
    EXPECT_EQ(pool.Take(200)->capacity, 300u); // the one that fits, though returned first
    EXPECT_EQ(pool.SpareCount(), 1u);
}

TEST(JitterStorePool, StreamsThatComeAndGoUseNoMoreStoresThanTheMostAtOnce)
{
    rtptest::ScopedPluginLog logFolder;
    auto& pool = *JitterStorePool::Shared();
    auto round = [](int streams) {
        std::vector<std::unique_ptr<JitterBuffer>> buffers;
        for (int s = 0; s < streams; ++s) {
            buffers.push_back(std::make_unique<JitterBuffer>());
            const std::vector<int16_t> block(160, 1);
            buffers.back()->Place(0, block);
        }
    };
    const size_t spareBefore = pool.SpareCount(), madeBefore = pool.Made();
    round(6);
    const size_t made = pool.Made() - madeBefore;
    EXPECT_LE(made, 6u);
    EXPECT_EQ(pool.SpareCount(), spareBefore + made); // every ended stream's store waits
    for (int k = 0; k < 10; ++k)
        round(k % 2 ? 6 : 3);
    EXPECT_EQ(pool.Made() - madeBefore, made);
    EXPECT_EQ(pool.SpareCount(), spareBefore + made);
}

TEST(JitterStorePool, AStreamOnAStoreGivenBackHearsSilenceWhereNoBlockCame)
{
    rtptest::ScopedPluginLog logFolder;
    {
        // Loud blocks over every slot of the store, then the stream ends.
        JitterBuffer loud;
        for (uint32_t k = 0; k < 100; ++k)
            loud.Place(160 * k, std::vector<int16_t>(160, 12345));
        EXPECT_GT(loud.BlockCount(), 90u);
    }
    const size_t made = JitterStorePool::Shared()->Made();
    JitterBuffer quiet;
    // Short blocks leave most of their slots unwritten, a lost block leaves a gap, a muted
    // range covers a block: all silence, nothing of the last stream.
    quiet.Place(0, std::vector<int16_t>(80, 7));
    quiet.Place(320, std::vector<int16_t>(160, 8));
    quiet.Place(480, std::vector<int16_t>(160, 9));
    quiet.Mute(480, 640);
    EXPECT_EQ(JitterStorePool::Shared()->Made(), made); // the newest given back: the loud one's
    std::vector<int16_t> out(800, 77);
    quiet.Read(out);
    std::vector<int16_t> expected(800, 0);
    std::fill_n(expected.begin(), 80, int16_t(7));
    std::fill_n(expected.begin() + 320, 160, int16_t(8));
    EXPECT_EQ(out, expected);
}

// Blocks written into the room the buffer gives and then placed: in order, before the last,
// a duplicate, too late, and after the store had to grow; each plays exactly as a copied
// block would, and a dropped one leaves nothing behind.
TEST_F(JitterBufferTest, BlocksWrittenInPlacePlayAsCopiedOnes)
{
    auto putInPlace = [this](uint32_t ts, int16_t firstValue, size_t n) {
        std::span<int16_t> room = buffer.BlockSpace(n);
        EXPECT_GE(room.size(), n);
        std::iota(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n), firstValue);
        return buffer.Place(ts, room.first(n));
    };
    EXPECT_EQ(putInPlace(0, 0, 160), 0);
    EXPECT_EQ(putInPlace(320, 320, 160), 320);
    EXPECT_EQ(putInPlace(160, 160, 160), 160);            // before the last
    EXPECT_FALSE(putInPlace(160, 9999, 160).has_value()); // a duplicate
    EXPECT_EQ(Read(480), Ramp(0, 480));
    EXPECT_FALSE(putInPlace(0, 9999, 160).has_value()); // too late
    EXPECT_EQ(putInPlace(480, 480, 80), 480);           // a short block, its slot's tail unwritten
    const size_t slots = buffer.SlotCount();
    for (uint32_t k = 0; buffer.SlotCount() == slots; ++k) // short blocks until the store grows
        ASSERT_TRUE(putInPlace(640 + 40 * k, static_cast<int16_t>(640 + 40 * k), 40).has_value());
    const auto out = Read(static_cast<size_t>(buffer.BufferedAhead()));
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 80), Ramp(480, 80));
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 80, out.begin() + 160), std::vector<int16_t>(80, 0));
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 160, out.end()), Ramp(640, out.size() - 160));
}
