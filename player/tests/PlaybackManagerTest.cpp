// The playback manager against the in-process card and ALSA's file plugin: exact samples,
// the end of short recordings, the start before a stored position, device errors, pause,
// and a stop in the middle followed at once by another recording.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common/CodecALaw.h"
#include "common/QVRecordFileHdr.h"
#include "common/ZyRFile.h"
#include "platform/FakeSound.h"
#include "player/PlaybackManager.h"
#include "tests/support/EnvScope.h"
#include "tests/support/TempTree.h"

namespace {

// Counts the device's notices; tests wait on them with a bound.
struct Owner : PlaybackOwner
{
    std::mutex m;
    std::condition_variable cv;
    int opens = 0, dones = 0, closes = 0;
    std::vector<std::string> errors;
    CPlaybackManager* player = nullptr;

    void Bump(int& counter)
    {
        std::lock_guard<std::mutex> g(m);
        ++counter;
        cv.notify_all();
    }
    void OnDeviceOpen() override { Bump(opens); }
    void OnDeviceBlockDone() override { Bump(dones); }
    // The page resets the player when the device reports its close.
    void OnDeviceClose() override
    {
        player->OnClosed();
        Bump(closes);
    }
    void ShowError(const std::string& text) override
    {
        std::lock_guard<std::mutex> g(m);
        errors.push_back(text);
    }
    // Waits (bounded) until the played position reaches the end, as the page sees it.
    bool WaitEnd()
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] {
            const size_t count = player->GetSampleCount();
            return player->InFlight() == 0 && player->GetPosition() + 1 >= count;
        });
    }
};

std::vector<int16_t> Ramp(size_t n)
{
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(i % 30011 - 15000);
    return s;
}

struct PlaybackFixture : ::testing::Test
{
    std::shared_ptr<platform::FakeSink> sink = std::make_shared<platform::FakeSink>();
    Owner owner;
    CPlaybackManager player{sink};
    void SetUp() override
    {
        owner.player = &player;
        player.SetOwner(&owner);
    }
};

} // namespace

TEST_F(PlaybackFixture, PlaysExactlyItsSamplesToTheEnd_ThenPlaysAgain)
{
    const auto samples = Ramp(20000);
    player.SetSamples(samples);
    player.Play();
    EXPECT_EQ(player.GetState(), CPlaybackManager::kPlaying);
    ASSERT_TRUE(owner.WaitEnd());
    EXPECT_EQ(player.GetPosition(), samples.size());
    EXPECT_EQ(sink->Played(), samples);
    // The page ends playback at the last sample while the device is still open; the next
    // Play opens it again.
    player.OnClosed();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.GetState(), CPlaybackManager::kStopped);
    player.Play();
    ASSERT_TRUE(owner.WaitEnd());
    EXPECT_EQ(sink->Opens(), 2);
    EXPECT_EQ(sink->Played().size(), 2 * samples.size());
    EXPECT_EQ(owner.opens, 2);
    EXPECT_TRUE(owner.errors.empty());
}

// Blocks are counted when they are handed to the device, so recordings of fewer than 16
// blocks end too.
TEST_F(PlaybackFixture, RecordingsOfAnyLengthReachTheirEnd)
{
    for (size_t n : {1u, 255u, 256u, 3000u, 4095u, 4096u, 4097u}) {
        const auto samples = Ramp(n);
        player.SetSamples(samples);
        const size_t before = sink->Played().size();
        player.Play();
        ASSERT_TRUE(owner.WaitEnd()) << n << " samples: position " << player.GetPosition();
        EXPECT_EQ(player.GetPosition(), n);
        const auto played = sink->Played();
        EXPECT_TRUE(std::equal(played.begin() + before, played.end(), samples.begin(), samples.end())) << n;
        player.OnClosed();
    }
}

// Play from a stored position P starts 16 blocks (4096 samples) before it, or at 0.
TEST_F(PlaybackFixture, PlayFromAStoredPositionStartsSixteenBlocksBeforeIt)
{
    const auto samples = Ramp(12000);
    struct Case
    {
        size_t stored, start;
    } cases[] = {{10000, 5904}, {4096, 0}, {3000, 0}, {0, 0}, {20000, 12000 - 4096}};
    for (const Case& c : cases) {
        player.SetSamples(samples);
        player.SetPosition(c.stored);
        const size_t before = sink->Played().size();
        player.Play();
        ASSERT_TRUE(owner.WaitEnd());
        const auto played = sink->Played();
        ASSERT_EQ(played.size() - before, samples.size() - c.start) << c.stored;
        EXPECT_TRUE(std::equal(played.begin() + before, played.end(), samples.begin() + c.start)) << c.stored;
        player.OnClosed();
    }
}

TEST_F(PlaybackFixture, OpenErrorsShowTheirMessageAndLeaveThePlayerStopped)
{
    struct Case
    {
        int code;
        const char* text;
    } cases[] = {
        {platform::kSoundAllocated,
         "ERROR! Unable to open audio playback device\n\nPlayback device already in use"},
        {platform::kSoundNoDriver,
         "ERROR! Unable to open audio playback device\n\nNo playback device available"},
        {platform::kSoundNoMem, "ERROR! There was an error opening your audio device.\n\nError Code = 7"},
    };
    player.SetSamples(Ramp(1000));
    for (const Case& c : cases) {
        owner.errors.clear();
        sink->FailOpen(c.code);
        player.Play();
        EXPECT_EQ(owner.errors, std::vector<std::string>{c.text});
        EXPECT_EQ(player.GetState(), CPlaybackManager::kStopped);
        EXPECT_FALSE(player.IsOpen());
    }
    EXPECT_EQ(owner.opens, 0);
    EXPECT_TRUE(sink->Played().empty());
}

TEST_F(PlaybackFixture, OpeningAnOpenDeviceReturnsFourSilently_AndNoSamplesPlayNothing)
{
    EXPECT_EQ(player.Open(), 0);
    EXPECT_EQ(player.Open(), platform::kSoundAllocated);
    EXPECT_TRUE(owner.errors.empty());
    player.Stop();
    EXPECT_EQ(owner.closes, 1);
    player.Play();
    EXPECT_EQ(player.GetState(), CPlaybackManager::kPlaying);
    EXPECT_EQ(player.InFlight(), 0);
    EXPECT_TRUE(sink->Played().empty());
    player.Stop();
}

TEST_F(PlaybackFixture, PauseHoldsTheBlocks_PlayResumes_StopReleasesTheDevice)
{
    player.SetSamples(Ramp(8000));
    sink->Stall(true);
    player.Play();
    ASSERT_TRUE(sink->WaitStalledWrite(5000));
    EXPECT_EQ(player.InFlight(), 16);
    EXPECT_EQ(player.GetPosition(), 0u);
    EXPECT_TRUE(player.Pause());
    EXPECT_EQ(player.GetState(), CPlaybackManager::kPaused);
    player.Play();
    EXPECT_EQ(player.GetState(), CPlaybackManager::kPlaying);
    player.Stop();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.InFlight(), 0);
    EXPECT_EQ(player.GetState(), CPlaybackManager::kStopped);
    EXPECT_EQ(player.GetPosition(), 0u);
    EXPECT_EQ(owner.closes, 1);
}

// A "done" of an earlier opening arriving after the device was opened again neither counts
// nor writes anything.
TEST_F(PlaybackFixture, LateNoticeOfAnEarlierOpeningIsIgnored)
{
    player.SetSamples(Ramp(8000));
    sink->Stall(true);
    player.Play(); // the first opening
    ASSERT_TRUE(sink->WaitStalledWrite(5000));
    player.Stop();
    player.SetSamples(Ramp(9000));
    player.Play(); // the second
    ASSERT_TRUE(sink->WaitStalledWrite(5000));
    ASSERT_EQ(player.InFlight(), 16);
    const size_t position = player.GetPosition();
    player.OnBlockDone(1, 3);
    player.OnBlockDone(2, 99); // not one of the blocks
    EXPECT_EQ(player.InFlight(), 16);
    EXPECT_EQ(player.GetPosition(), position);
    player.Stop();
}

// Stopping in the middle and playing another recording at once, again and again: the
// blocks of each opening come back while the next one is opened (run under the sanitizers).
TEST_F(PlaybackFixture, StopDuringPlayThenANewRecordingAtOnce)
{
    for (int round = 0; round < 20; ++round) {
        player.SetSamples(Ramp(50000 + round));
        player.Play();
        player.SetPosition(size_t(round) * 700);
        player.Stop();
    }
    const auto last = Ramp(7000);
    player.SetSamples(last);
    const size_t before = sink->Played().size();
    player.Play();
    ASSERT_TRUE(owner.WaitEnd());
    const auto played = sink->Played();
    EXPECT_TRUE(std::equal(played.begin() + before, played.end(), last.begin(), last.end()));
}

// A tone recording made with the recording classes, decoded and played through ALSA's file
// plugin: the file holds exactly the decoded samples.
TEST(PlaybackAlsaTest, ToneRecordingThroughTheFilePlugin_GivesExactlyItsSamples)
{
    TempTree tree;
    std::vector<int16_t> tone(3000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(std::lround(12000 * std::sin(i * 2 * M_PI * 440 / 8000)));
    CodecALaw codec;
    std::vector<uint8_t> coded(tone.size());
    size_t n = tone.size(), m = coded.size();
    codec.Encode(n, tone.data(), m, coded.data());
    const std::string path = (tree.Root() / "tone.zyr").string();
    CQVRecordFileHdr h;
    h.hdr.format = 6;
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    h.Write(f);
    std::fwrite(coded.data(), 1, m, f);
    std::fclose(f);
    std::vector<int16_t> decoded;
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(path));
        ASSERT_TRUE(zf.GetAudio(decoded));
    }
    ASSERT_EQ(decoded.size(), 3000u);

    const auto out = tree.Root() / "played.raw";
    EnvScope pcm("ZYR_ALSA_PCM", "file:'" + out.string() + "',raw");
    Owner owner;
    CPlaybackManager player; // the ALSA device of the configuration
    owner.player = &player;
    player.SetOwner(&owner);
    player.SetSamples(decoded);
    player.Play();
    ASSERT_TRUE(owner.errors.empty()) << owner.errors.front();
    ASSERT_TRUE(owner.WaitEnd()) << "a recording of 3000 samples ends";
    player.OnClosed();

    std::ifstream in(out, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    std::vector<int16_t> played(bytes.size() / 2);
    for (size_t i = 0; i < played.size(); ++i)
        played[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    EXPECT_EQ(played, decoded);
}
