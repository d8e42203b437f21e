#include "platform/SoundOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <vector>

#include "platform/FakeSound.h"
#include "platform/tests/DeviceThreadDoor.h"

using namespace platform;

namespace {

// Collects done notices and lets a test wait for a number of them.
struct Notices
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::uint64_t, std::uintptr_t>> seen;

    SoundOutput::DoneFn Fn()
    {
        return [this](std::uint64_t gen, std::uintptr_t tag) {
            std::lock_guard<std::mutex> lk(m);
            seen.emplace_back(gen, tag);
            cv.notify_all();
        };
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
    std::vector<std::pair<std::uint64_t, std::uintptr_t>> Seen()
    {
        std::lock_guard<std::mutex> lk(m);
        return seen;
    }
};

std::vector<std::int16_t> Ramp(std::size_t n, int start)
{
    std::vector<std::int16_t> v(n);
    std::iota(v.begin(), v.end(), static_cast<std::int16_t>(start));
    return v;
}

// A card whose writer is slow to reach Write: each Write begins only once Interrupt was
// called, as when the device thread is held up between taking a chunk to play and the call.
class LateWriter final : public PcmSink
{
public:
    explicit LateWriter(std::shared_ptr<FakeSink> card) : card_(std::move(card)) {}
    int Open(const SoundFormat& format) override { return card_->Open(format); }
    long Write(std::span<const std::int16_t> samples) override
    {
        if (!door_.WaitToEnter())
            return 0;
        return card_->Write(samples);
    }
    void Interrupt() override
    {
        card_->Interrupt();
        door_.Open();
    }
    // True once the device thread waits to begin a Write (bounded wait).
    bool WaitAtTheDoor() { return door_.WaitForTheThread(); }
    void Drop() override { card_->Drop(); }
    void SetPaused(bool paused) override { card_->SetPaused(paused); }
    void Close() override { card_->Close(); }

private:
    std::shared_ptr<FakeSink> card_;
    devicedoor::DeviceThreadDoor door_;
};

} // namespace

TEST(SoundOutput, PlaysBlocksInOrderAndReturnsEachOnceWithItsTag)
{
    auto sink = std::make_shared<FakeSink>();
    SoundOutput out(sink);
    Notices notices;
    ASSERT_EQ(out.Open({8000, 1}, notices.Fn()), kSoundOk);
    const auto gen = out.Generation();
    std::vector<std::int16_t> all;
    for (std::uintptr_t tag = 0; tag < 5; ++tag) {
        auto block = Ramp(300 + tag, static_cast<int>(tag) * 1000 - 2000); // not a multiple of the chunk
        all.insert(all.end(), block.begin(), block.end());
        ASSERT_EQ(out.Write(block, tag), kSoundOk);
    }
    ASSERT_TRUE(notices.WaitFor(5));
    const std::vector<std::pair<std::uint64_t, std::uintptr_t>> expected = {
        {gen, 0}, {gen, 1}, {gen, 2}, {gen, 3}, {gen, 4}};
    EXPECT_EQ(notices.Seen(), expected);
    EXPECT_EQ(sink->Played(), all);
    EXPECT_EQ(out.Pending(), 0u);
    EXPECT_EQ(out.Close(), kSoundOk);
    EXPECT_FALSE(sink->IsOpen());
}

TEST(SoundOutput, OpenAndWriteResults)
{
    auto sink = std::make_shared<FakeSink>();
    SoundOutput out(sink);
    Notices notices;
    const std::int16_t one[2] = {1, 2};
    EXPECT_EQ(out.Write(one, 7), kSoundInvalidHandle); // refused: never comes back
    for (int code : {int(kSoundAllocated), int(kSoundNoDriver), 1234}) {
        sink->FailOpen(code);
        EXPECT_EQ(out.Open({}, notices.Fn()), code);
        EXPECT_FALSE(out.IsOpen());
    }
    ASSERT_EQ(out.Open({8000, 2}, notices.Fn()), kSoundOk);
    EXPECT_EQ(out.Open({}, notices.Fn()), kSoundAllocated);
    EXPECT_EQ(out.Write(std::span<const std::int16_t>(one, 1), 8), kSoundError); // half a frame
    EXPECT_EQ(out.Write(one, 9), kSoundOk);
    ASSERT_TRUE(notices.WaitFor(1));
    EXPECT_EQ(out.Close(), kSoundOk);
    EXPECT_EQ(out.Close(), kSoundInvalidHandle);
    EXPECT_EQ(out.Write(one, 10), kSoundInvalidHandle);
    ASSERT_EQ(notices.Seen().size(), 1u);
    EXPECT_EQ(notices.Seen()[0].second, 9u);
    EXPECT_EQ(sink->Format().channels, 2u);
}

TEST(SoundOutput, ResetOnAStalledCardReturnsEveryBlockUnplayed)
{
    auto sink = std::make_shared<FakeSink>();
    SoundOutput out(sink);
    Notices notices;
    ASSERT_EQ(out.Open({}, notices.Fn()), kSoundOk);
    sink->Stall(true);
    const auto block = Ramp(256, 0);
    for (std::uintptr_t tag = 0; tag < 16; ++tag)
        ASSERT_EQ(out.Write(block, tag), kSoundOk);
    ASSERT_TRUE(sink->WaitStalledWrite(10000));
    EXPECT_EQ(out.Pending(), 16u);
    EXPECT_EQ(out.Reset(), kSoundOk);
    ASSERT_TRUE(notices.WaitFor(16));
    auto seen = notices.Seen();
    for (std::uintptr_t tag = 0; tag < 16; ++tag)
        EXPECT_EQ(seen[tag].second, tag);
    EXPECT_TRUE(sink->Played().empty());
    EXPECT_EQ(sink->Drops(), 1);
    // Blocks written after the reset play once the card moves again.
    sink->Stall(false);
    ASSERT_EQ(out.Write(block, 99), kSoundOk);
    ASSERT_TRUE(notices.WaitFor(17));
    EXPECT_EQ(sink->Played(), block);
}

TEST(SoundOutput, CloseOnAStalledCardReturnsAndANewOpeningHasANewGeneration)
{
    auto sink = std::make_shared<FakeSink>();
    SoundOutput out(sink);
    Notices notices;
    ASSERT_EQ(out.Open({}, notices.Fn()), kSoundOk);
    const auto first = out.Generation();
    sink->Stall(true);
    const auto block = Ramp(100, 5);
    ASSERT_EQ(out.Write(block, 1), kSoundOk);
    ASSERT_EQ(out.Write(block, 2), kSoundOk);
    ASSERT_TRUE(sink->WaitStalledWrite(10000));
    EXPECT_EQ(out.Close(), kSoundOk); // joins the device's thread: every notice is in
    EXPECT_EQ(notices.Seen().size(), 2u);

    sink->Stall(false);
    ASSERT_EQ(out.Open({}, notices.Fn()), kSoundOk);
    const auto second = out.Generation();
    EXPECT_NE(second, first);
    ASSERT_EQ(out.Write(block, 3), kSoundOk);
    ASSERT_TRUE(notices.WaitFor(3));
    const std::vector<std::pair<std::uint64_t, std::uintptr_t>> expected = {
        {first, 1}, {first, 2}, {second, 3}};
    EXPECT_EQ(notices.Seen(), expected);
}

TEST(SoundOutput, PauseHoldsTheQueueUntilRestart)
{
    auto sink = std::make_shared<FakeSink>();
    SoundOutput out(sink);
    Notices notices;
    ASSERT_EQ(out.Open({}, notices.Fn()), kSoundOk);
    ASSERT_EQ(out.Pause(), kSoundOk);
    const auto block = Ramp(512, -100);
    ASSERT_EQ(out.Write(block, 1), kSoundOk);
    // The card hears of the pause from the device's thread; nothing is played meanwhile.
    for (int i = 0; i < 1000 && !sink->IsPaused(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(sink->IsPaused());
    EXPECT_TRUE(sink->Played().empty());
    EXPECT_EQ(out.Pending(), 1u);
    ASSERT_EQ(out.Restart(), kSoundOk);
    ASSERT_TRUE(notices.WaitFor(1));
    EXPECT_EQ(sink->Played(), block);
    EXPECT_FALSE(sink->IsPaused());
}

TEST(SoundOutput, ANoticeMayRefillAndReset)
{
    // The playback manager refills each block from its notice, and may reset from there.
    auto sink = std::make_shared<FakeSink>();
    SoundOutput out(sink);
    std::mutex m;
    std::condition_variable cv;
    int refills = 0;
    bool reset = false;
    const auto block = Ramp(256, 0);
    ASSERT_EQ(out.Open({},
                       [&](std::uint64_t, std::uintptr_t tag) {
                           std::lock_guard<std::mutex> lk(m);
                           if (tag == 0 && refills < 20) {
                               ++refills;
                               out.Write(block, 0);
                           } else if (tag == 0 && !reset) {
                               reset = out.Reset() == kSoundOk;
                           }
                           cv.notify_all();
                       }),
              kSoundOk);
    ASSERT_EQ(out.Write(block, 0), kSoundOk);
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return reset; }));
    lk.unlock();
    EXPECT_EQ(sink->Played().size(), 21u * 256u);
    EXPECT_EQ(out.Close(), kSoundOk);
}

// A reset or close that comes while the device thread is on its way into Write, on a card
// that takes nothing: the Write returns, and so does the reset or close, instead of both
// waiting for the card for ever.
TEST(SoundOutput, ResetAndCloseReturnWhenTheThreadReachesWriteAfterThem)
{
    auto card = std::make_shared<FakeSink>();
    auto late = std::make_shared<LateWriter>(card);
    SoundOutput out(late);
    Notices notices;
    ASSERT_EQ(out.Open({}, notices.Fn()), kSoundOk);
    card->Stall(true);
    const auto block = Ramp(64, 0);
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "Close" : "Reset");
        ASSERT_EQ(out.Write(block, close ? 2 : 1), kSoundOk);
        ASSERT_TRUE(late->WaitAtTheDoor());
        auto stop = std::async(std::launch::async, [&] { return close ? out.Close() : out.Reset(); });
        if (stop.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the stop still waits for the device thread's Write after 10 s";
            card->Stall(false); // lets the Write, and so the stop, end
        }
        EXPECT_EQ(stop.get(), kSoundOk);
    }
    EXPECT_TRUE(card->Played().empty());
    EXPECT_EQ(notices.Seen().size(), 2u);
}
