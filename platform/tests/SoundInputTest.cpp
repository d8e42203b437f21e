#include "platform/SoundInput.h"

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

struct Buffers
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::int16_t>> got;
    std::vector<std::uint64_t> generations;

    SoundInput::DataFn Fn()
    {
        return [this](std::uint64_t gen, std::span<const std::int16_t> s) {
            std::lock_guard<std::mutex> lk(m);
            got.emplace_back(s.begin(), s.end());
            generations.push_back(gen);
            cv.notify_all();
        };
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return got.size() >= n; });
    }
};

// A card whose reader is slow to reach Read: each Read begins only once Interrupt was called,
// as when the device thread is held up between taking a buffer to fill and the call.
class LateReader final : public PcmSource
{
public:
    explicit LateReader(std::shared_ptr<FakeSource> card) : card_(std::move(card)) {}
    int Open(const SoundFormat& format) override { return card_->Open(format); }
    int Start() override { return card_->Start(); }
    long Read(std::span<std::int16_t> samples) override
    {
        if (!door_.WaitToEnter())
            return 0;
        return card_->Read(samples);
    }
    void Interrupt() override
    {
        card_->Interrupt();
        door_.Open();
    }
    // True once the device thread waits to begin a Read (bounded wait).
    bool WaitAtTheDoor() { return door_.WaitForTheThread(); }
    void Stop() override { card_->Stop(); }
    void Close() override { card_->Close(); }

private:
    std::shared_ptr<FakeSource> card_;
    devicedoor::DeviceThreadDoor door_;
};

} // namespace

TEST(SoundInput, DeliversFullBuffersInOrderOnlyWhileStarted)
{
    auto source = std::make_shared<FakeSource>();
    SoundInput in(source);
    Buffers buffers;
    ASSERT_EQ(in.Open({}, 4, buffers.Fn()), kSoundOk);
    EXPECT_EQ(in.Open({}, 4, buffers.Fn()), kSoundAllocated);
    std::vector<std::int16_t> fed(8);
    std::iota(fed.begin(), fed.end(), -5);
    source->Feed(fed);
    EXPECT_FALSE(source->IsStarted()); // opening does not capture
    ASSERT_EQ(in.Start(), kSoundOk);
    ASSERT_TRUE(buffers.WaitFor(2));
    EXPECT_EQ(in.Reset(), kSoundOk); // with the thread waiting for a third buffer
    EXPECT_FALSE(source->IsStarted());
    const std::vector<std::vector<std::int16_t>> expected = {{-5, -4, -3, -2}, {-1, 0, 1, 2}};
    EXPECT_EQ(buffers.got, expected);
    EXPECT_EQ(buffers.generations, (std::vector<std::uint64_t>{in.Generation(), in.Generation()}));

    source->Feed(std::vector<std::int16_t>{7, 8, 9, 10});
    ASSERT_EQ(in.Start(), kSoundOk);
    ASSERT_TRUE(buffers.WaitFor(3));
    EXPECT_EQ(buffers.got[2], (std::vector<std::int16_t>{7, 8, 9, 10}));
    EXPECT_EQ(in.Close(), kSoundOk); // returns though the thread waits for more audio
    EXPECT_EQ(in.Start(), kSoundInvalidHandle);
}

TEST(SoundInput, OpenResults)
{
    auto source = std::make_shared<FakeSource>();
    SoundInput in(source);
    for (int code : {int(kSoundAllocated), int(kSoundNoDriver)}) {
        source->FailOpen(code);
        EXPECT_EQ(in.Open({}, 960, nullptr), code);
    }
    EXPECT_EQ(in.Open({}, 0, nullptr), kSoundBadFormat);
    EXPECT_EQ(in.Reset(), kSoundInvalidHandle);
    EXPECT_EQ(in.Close(), kSoundInvalidHandle);
}

TEST(SoundInput, ResetWaitsForACallbackInProgress)
{
    auto source = std::make_shared<FakeSource>();
    SoundInput in(source);
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> inside{false};
    ASSERT_EQ(in.Open({}, 2,
                      [&](std::uint64_t, std::span<const std::int16_t>) {
                          inside = true;
                          entered.set_value();
                          releaseFuture.wait();
                          inside = false;
                      }),
              kSoundOk);
    source->Feed(std::vector<std::int16_t>{1, 2});
    ASSERT_EQ(in.Start(), kSoundOk);
    entered.get_future().wait();
    auto reset = std::async(std::launch::async, [&] { return in.Reset(); });
    EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(reset.get(), kSoundOk);
    EXPECT_FALSE(inside.load());
}

// A stop that comes while the device thread is on its way into Read, on a card with nothing
// to give: the Read returns, and so does the stop, instead of both waiting for audio for ever.
TEST(SoundInput, ResetAndCloseReturnWhenTheThreadReachesReadAfterThem)
{
    auto card = std::make_shared<FakeSource>();
    auto late = std::make_shared<LateReader>(card);
    SoundInput in(late);
    Buffers buffers;
    ASSERT_EQ(in.Open({}, 4, buffers.Fn()), kSoundOk);
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "Close" : "Reset");
        ASSERT_EQ(in.Start(), kSoundOk);
        ASSERT_TRUE(late->WaitAtTheDoor());
        auto stop = std::async(std::launch::async, [&] { return close ? in.Close() : in.Reset(); });
        if (stop.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the stop still waits for the device thread's Read after 10 s";
            card->Feed(std::vector<std::int16_t>(4)); // lets the Read, and so the stop, end
        }
        EXPECT_EQ(stop.get(), kSoundOk);
    }
}
