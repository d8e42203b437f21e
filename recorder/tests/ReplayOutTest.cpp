// The live monitor: what it plays (decoded, boosted), when it plays it, and that a card that
// stops taking audio costs the plug-in's thread nothing; once through the record engine into
// ALSA's file plugin, compared sample by sample.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <type_traits>
#include <utility>

#include "common/CodecG711.h"
#include "platform/FakeSound.h"
#include "platform/SoundDevice.h"
#include "recorder/AudioConversions.h"
#include "recorder/ReplayOut.h"
#include "recorder/tests/ClockedSpeaker.h"
#include "recorder/tests/EngineFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBufferSamples = CReplayOut::kBufferSamples;

class ReplayOutTest : public ::testing::Test
{
protected:
    void SetUp() override { Singleton<CSettings>::Instance() = std::make_shared<CSettings>(); }
    void TearDown() override
    {
        monitor_.reset();
        Singleton<CSettings>::Instance().reset();
    }
    void OpenMonitor()
    {
        monitor_ = std::make_unique<CReplayOut>(card_, [this](int code) { errors_.push_back(code); });
        monitor_->Open();
        monitor_->Enable();
    }
    void Add(const std::vector<uint8_t>& bytes, int format = 6)
    {
        monitor_->Add(bytes.data(), static_cast<int>(bytes.size()), format);
    }

    std::shared_ptr<platform::FakeSink> card_ = std::make_shared<platform::FakeSink>();
    std::unique_ptr<CReplayOut> monitor_;
    std::vector<int> errors_;
};

std::vector<uint8_t> Codes(size_t n, int start = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(start + i * 7);
    return v;
}

} // namespace

TEST_F(ReplayOutTest, PlaysWholeBuffersOfTheDecodedAudio)
{
    struct Case
    {
        int format;
        bool boost;
    } cases[] = {{6, false}, {7, false}, {6, true}, {7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " boost " << c.boost);
        card_ = std::make_shared<platform::FakeSink>();
        Singleton<CSettings>::Instance()->Set(Setting::AudioBoost, c.boost ? 1 : 0);
        OpenMonitor();
        const auto bytes = Codes(kBufferSamples * 2 + 100);
        Add(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000), c.format);
        Add(std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()), c.format);
        ASSERT_TRUE(card_->WaitPlayed(kBufferSamples * 2, 10000));
        std::vector<int16_t> expected;
        for (size_t i = 0; i < kBufferSamples * 2; ++i) {
            int16_t s = c.format == 6 ? ALawToLinear(bytes[i]) : MuLawToLinear(bytes[i]);
            expected.push_back(c.boost ? BoostSample(s, 20) : s);
        }
        monitor_->Close();
        // The 100 samples short of a buffer never play; Close empties the ring.
        EXPECT_EQ(card_->Played(), expected);
        EXPECT_EQ(monitor_->RingBytes(), 0);
        EXPECT_TRUE(errors_.empty());
    }
}

TEST_F(ReplayOutTest, BoostSaturatesAtTheSymmetricLimit)
{
    Singleton<CSettings>::Instance()->Set(Setting::AudioBoost, 1);
    OpenMonitor();
    const uint8_t plus = LinearToALaw(2000), minus = LinearToALaw(-2000);
    std::vector<uint8_t> bytes(kBufferSamples);
    for (int i = 0; i < kBufferSamples; ++i)
        bytes[static_cast<size_t>(i)] = i % 2 ? minus : plus;
    Add(bytes);
    ASSERT_TRUE(card_->WaitPlayed(kBufferSamples, 10000));
    const auto played = card_->Played();
    EXPECT_EQ(played[0], 32767);
    EXPECT_EQ(played[1], -32767);
}

TEST_F(ReplayOutTest, OtherFormatsAndAudioAfterStopAreNotPlayed)
{
    OpenMonitor();
    Add(Codes(kBufferSamples * 2), 49);
    EXPECT_EQ(monitor_->RingBytes(), 0);
    monitor_->Stop();
    EXPECT_FALSE(monitor_->IsEnabled());
    Add(Codes(kBufferSamples * 2));
    EXPECT_EQ(monitor_->RingBytes(), 0);
    // Open again after Close starts without old audio.
    monitor_->Enable();
    Add(Codes(kBufferSamples / 2));
    monitor_->Close();
    monitor_->Open();
    monitor_->Enable();
    Add(Codes(kBufferSamples, 3));
    ASSERT_TRUE(card_->WaitPlayed(kBufferSamples, 10000));
    monitor_->Close();
    EXPECT_EQ(card_->Played(), ALawToLinear(Codes(kBufferSamples, 3)));
}

// Once the card has played all it got, new audio waits for the cushion again (or for the
// cushion's time), so that the next burst finds audio still ahead.
TEST_F(ReplayOutTest, AfterTheCardRanDryNewAudioWaitsForTheCushion)
{
    OpenMonitor();
    const int cushion = CReplayOut::kCushionBytes / 2;
    Add(Codes(static_cast<size_t>(cushion)));
    ASSERT_TRUE(card_->WaitPlayed(static_cast<size_t>(cushion), 10000));
    // This card takes audio at once; it would have played it in real time.
    std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(cushion / 8 + 100));
    const auto start = Clock::now();
    Add(Codes(kBufferSamples * 2, 1));
    ASSERT_TRUE(card_->WaitPlayed(static_cast<size_t>(cushion + kBufferSamples * 2), 10000));
    EXPECT_GE(Clock::now() - start, CReplayOut::kCushionWait - std::chrono::milliseconds(50));
}

TEST_F(ReplayOutTest, AStalledCardNeverHoldsUpTheDrain)
{
    card_->Stall(true);
    OpenMonitor();
    // Four seconds of audio in drain-sized pieces. A drain that waited for the card would
    // sleep on every piece; this one only appends, and the ring keeps the newest second.
    const auto piece = Codes(4096);
    auto slowest = Clock::duration::zero();
    for (int i = 0; i < 8; ++i) {
        const auto start = Clock::now();
        Add(piece);
        slowest = std::max(slowest, Clock::now() - start);
    }
    EXPECT_LT(slowest, std::chrono::milliseconds(100));
    EXPECT_LE(monitor_->RingBytes(), CReplayOut::kRingBytes);
    for (int i = 0; i < 1000 && monitor_->BuffersInUse() < CReplayOut::kBuffers; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(monitor_->BuffersInUse(), CReplayOut::kBuffers); // no more than eight on the card
    EXPECT_TRUE(card_->Played().empty());
    const auto start = Clock::now();
    monitor_->Close(); // with the card still stalled
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(monitor_->RingBytes(), 0);
}

// The recorder's monitor on a card that runs on the wall clock, fed as the plug-in's poll
// feeds it (a tenth of a second of audio ten times a second, now and then late). What the
// listener heard is the card's file: the audio, and silence wherever the card ran dry.
// ZYR_MONITOR_SECONDS lengthens the run, for measuring on a loaded machine (stress-ng).
TEST_F(EngineTest, LiveMonitorOnACardRunningInRealTimeIsHeardWithoutGaps)
{
    const auto heard = tree_ / "heard.raw";
    clockedspeaker::Use(tree_ / "asound.conf", heard);
    const char* seconds = std::getenv("ZYR_MONITOR_SECONDS");
    const int tenths = (seconds ? std::atoi(seconds) : 5) * 10;
    StartEngine();
    manager_->SetLiveMonitor(true);
    CReplayOut* monitor = manager_->LiveMonitor();
    ASSERT_NE(monitor, nullptr);
    // Every two seconds the feeding thread is held up for 0.2 s, as a busy machine holds up
    // the plug-in's thread, and then hands over what it owes at once.
    const std::vector<uint8_t> tenth(800, 0x2A); // a steady loud sample
    auto due = Clock::now();
    for (int i = 0; i < tenths; ++i) {
        const int owed = i % 20 == 10 && i + 2 < tenths ? 3 : 1;
        if (owed > 1)
            std::this_thread::sleep_until(due + std::chrono::milliseconds(200));
        for (int n = 0; n < owed; ++n)
            monitor->Add(tenth.data(), static_cast<int>(tenth.size()), 6);
        i += owed - 1;
        due += std::chrono::milliseconds(100 * owed);
        std::this_thread::sleep_until(due);
    }
    for (int i = 0; i < 300 && (monitor->RingBytes() >= 2048 || monitor->BuffersInUse() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    manager_->SetLiveMonitor(false);
    clockedspeaker::Leave();
    const std::string raw = TempTree::ReadAll(heard.string());
    size_t sound = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        sound += raw[i] != 0 || raw[i + 1] != 0;
    const std::string gaps = TempTree::ReadAll(heard.string() + ".gaps");
    const double listened = raw.size() / 2 / 8000.0;
    std::printf("live monitor: %.2f s of sound in %.2f s of listening; gaps (at, length):\n%s",
                sound / 8000.0, listened, gaps.c_str());
    // Whole buffers of 1024 samples play; the last part buffer waits for more audio.
    EXPECT_GE(sound, static_cast<size_t>(tenths * 800 - 1024));
    EXPECT_EQ(gaps, "") << "the card ran dry";
    EXPECT_LT(listened - sound / 8000.0, 0.01);
}

// The plug-in hands audio over a second at a time: the monitor gets a second of audio at a
// time, a little late now and then, and the card must still never run dry.
TEST_F(EngineTest, LiveMonitorFedInBurstsOfASecondIsHeardWithoutGaps)
{
    const auto heard = tree_ / "heard.raw";
    clockedspeaker::Use(tree_ / "asound.conf", heard);
    StartEngine();
    manager_->SetLiveMonitor(true);
    CReplayOut* monitor = manager_->LiveMonitor();
    ASSERT_NE(monitor, nullptr);
    // Seven bursts of 8000 samples, handed over in drain-sized pieces; every other one 150 ms late.
    const std::vector<uint8_t> piece(4000, 0x2A);
    auto due = Clock::now();
    for (int burst = 0; burst < 7; ++burst) {
        std::this_thread::sleep_until(due + std::chrono::milliseconds(burst % 2 ? 150 : 0));
        for (int n = 0; n < 2; ++n)
            monitor->Add(piece.data(), static_cast<int>(piece.size()), 6);
        due += std::chrono::seconds(1);
    }
    for (int i = 0; i < 400 && (monitor->RingBytes() >= 2048 || monitor->BuffersInUse() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    manager_->SetLiveMonitor(false);
    clockedspeaker::Leave();
    const std::string gaps = TempTree::ReadAll(heard.string() + ".gaps");
    EXPECT_EQ(gaps, "") << "the card ran dry";
    EXPECT_GE(TempTree::ReadAll(heard.string()).size() / 2, static_cast<size_t>(7 * 8000 - 1024));
}

namespace {

// The recorder's card, whose feeding thread a loaded machine holds up: a write that comes
// before the set moment waits for it, as a thread waits for the processor.
class HeldUpCard final : public platform::PcmSink
{
public:
    explicit HeldUpCard(std::shared_ptr<platform::PcmSink> card) : card_(std::move(card)) {}
    void HoldUpUntil(Clock::time_point until)
    {
        std::lock_guard<std::mutex> lk(m_);
        until_ = until;
    }
    int Open(const platform::SoundFormat& format) override { return card_->Open(format); }
    long Write(std::span<const std::int16_t> samples) override
    {
        Clock::time_point until;
        {
            std::lock_guard<std::mutex> lk(m_);
            until = until_;
        }
        std::this_thread::sleep_until(until);
        return card_->Write(samples);
    }
    void Interrupt() override { card_->Interrupt(); }
    void Drop() override { card_->Drop(); }
    void SetPaused(bool paused) override { card_->SetPaused(paused); }
    void Close() override { card_->Close(); }

private:
    std::shared_ptr<platform::PcmSink> card_;
    std::mutex m_;
    Clock::time_point until_;
};

} // namespace

namespace {

// The times the card ran dry while audio waited in the program (more than the part buffer
// that waits for more) that had been handed to the monitor while the card still held at least
// `ahead` seconds: time enough for the monitor to give it to the card. A card that runs dry
// because the call's audio itself came late (here: the test's own thread, held up by a loaded
// machine) is no fault of the monitor's. handed: when each piece was handed over (seconds on
// the card's clock), and all samples handed by then.
std::string DryWhileAudioWaited(const std::string& gaps, const std::vector<std::pair<double, size_t>>& handed,
                                double ahead)
{
    std::istringstream lines(gaps);
    std::string faults;
    double at = 0, length = 0, when = 0, heard = 0;
    while (lines >> at >> length >> when >> heard) {
        size_t given = 0;
        for (const auto& [moment, total] : handed)
            if (moment <= when - ahead)
                given = total;
        const double waiting = given / 8000.0 - heard;
        if (waiting * 8000 > kBufferSamples)
            faults += "ran dry " + std::to_string(length) + " s after " + std::to_string(heard) +
                      " s heard, while " + std::to_string(waiting) + " s handed over waited\n";
    }
    return faults;
}

double Seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

} // namespace

// On a machine beside stress-ng the thread that feeds the card waited up to 1.24 s for the
// processor while a second of the call waited in the program. The audio handed over plays
// on from the card meanwhile: a thread held up 0.7 s, longer than half a second (what a card
// held before), right after a burst, costs the listener nothing. Judged by the card's own
// clock: where it ran dry, against what the monitor had been given by then.
TEST_F(EngineTest, LiveMonitorWhoseCardThreadIsHeldUpIsHeardWithoutAGap)
{
    static_assert(std::is_same_v<Clock, std::chrono::steady_clock>, "the card's clock is CLOCK_MONOTONIC");
    const auto heard = tree_ / "heard.raw";
    clockedspeaker::Use(tree_ / "asound.conf", heard);
    auto card = std::make_shared<HeldUpCard>(platform::MakeAlsaLiveSink());
    manager_ = std::make_unique<CRecordManager>(
        RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/libCloudServices_QVN.so", card, nullptr});
    manager_->Init(&window_);
    Engine().Plugin().SetPauseMs(0);
    manager_->SetLiveMonitor(true);
    CReplayOut* monitor = manager_->LiveMonitor();
    ASSERT_NE(monitor, nullptr);
    const std::vector<uint8_t> piece(4000, 0x2A);
    const int bursts = 6;
    constexpr auto kHeldUp = std::chrono::milliseconds(700);
    std::vector<std::pair<double, size_t>> handed;
    auto due = Clock::now();
    for (int burst = 0; burst < bursts; ++burst) {
        std::this_thread::sleep_until(due);
        // Held up from the burst's hand-over for the hold-up's length, the time the judgement
        // below allows. Timed from a later moment (once the burst was seen on its way to the
        // card), a machine that had also held up the thread feeding the card made the hold
        // longer than the card holds, and the test's own hold made the gap it then blamed.
        if (burst == 3)
            card->HoldUpUntil(Clock::now() + kHeldUp);
        for (int n = 0; n < 2; ++n) {
            monitor->Add(piece.data(), static_cast<int>(piece.size()), 6);
            handed.emplace_back(Seconds(Clock::now()),
                                (handed.empty() ? 0 : handed.back().second) + piece.size());
        }
        due += std::chrono::seconds(1);
    }
    WaitUntil([&] { return monitor->RingBytes() < 2048 && monitor->BuffersInUse() == 0; });
    manager_->SetLiveMonitor(false);
    clockedspeaker::Leave();
    const std::string gaps = TempTree::ReadAll(heard.string() + ".gaps");
    std::printf("live monitor: pieces handed over at (s):");
    for (const auto& [moment, total] : handed)
        std::printf(" %.3f", moment - handed.front().first);
    std::printf("\ngaps (at, length, when, heard by then):\n%s", gaps.c_str());
    EXPECT_EQ(DryWhileAudioWaited(gaps, handed, std::chrono::duration<double>(kHeldUp).count()), "")
        << "the card ran dry";
    EXPECT_GE(TempTree::ReadAll(heard.string()).size() / 2, static_cast<size_t>(bursts * 8000 - 1024));
}

TEST_F(EngineTest, LiveMonitorPlaysExactlyTheCallIntoAlsasFilePlugin)
{
    const auto played = tree_ / "monitor.raw";
    setenv("ZYR_ALSA_PCM", ("file:'" + played.string() + "',raw").c_str(), 1);
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    manager_->SetLiveMonitor(true);
    EXPECT_TRUE(manager_->IsLiveMonitor());
    fake_.SetCallState(1, 3);
    Settle();
    std::vector<uint8_t> first(kBufferSamples * 5), second(first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<uint8_t>(i * 13);
        second[i] = static_cast<uint8_t>(0xD5 ^ (i % 3));
    }
    for (size_t at = 0; at < first.size(); at += 1600) {
        const int n = static_cast<int>(std::min<size_t>(1600, first.size() - at));
        fake_.PushAudio(1, first.data() + at, second.data() + at, n);
        Settle();
    }
    // The plug-in mixes both sides to A-law; the monitor plays that mix decoded.
    std::vector<int16_t> expected;
    for (size_t i = 0; i < first.size(); ++i) {
        const int sum = ALawToLinear(first[i]) + ALawToLinear(second[i]);
        expected.push_back(ALawToLinear(LinearToALaw(static_cast<int16_t>(std::clamp(sum, -32768, 32767)))));
    }
    // Every buffer handed over and back from the card.
    CReplayOut* monitor = manager_->LiveMonitor();
    ASSERT_NE(monitor, nullptr);
    for (int i = 0; i < 1000 && (monitor->RingBytes() > 0 || monitor->BuffersInUse() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uintmax_t bytes = expected.size() * 2;
    manager_->SetLiveMonitor(false);
    EXPECT_FALSE(manager_->IsLiveMonitor());
    setenv("ZYR_ALSA_PCM", "null", 1);
    const std::string raw = TempTree::ReadAll(played.string());
    ASSERT_EQ(raw.size(), bytes);
    std::vector<int16_t> got(expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        got[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1])
                                                                             << 8);
    EXPECT_EQ(got, expected);
}

TEST_F(EngineTest, LiveMonitorOnAStalledCardDoesNotDelayThePluginsCallbacks)
{
    auto card = std::make_shared<platform::FakeSink>();
    card->Stall(true);
    manager_ = std::make_unique<CRecordManager>(
        RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so", card, nullptr});
    manager_->Init(&window_);
    Engine().Plugin().SetPauseMs(0);
    Settings().Set(Setting::Compress, 0);
    fake_.SetStatus(1, 0);
    Settle();
    manager_->SetLiveMonitor(true);
    fake_.SetCallState(1, 3);
    Settle();
    // Five seconds of a call: each push is drained on the plug-in's thread, which also feeds
    // the monitor. A monitor that waited for its stalled card (250 ms a round) would hold
    // every drain back; Settle measures each callback's round trip.
    auto slowest = std::chrono::steady_clock::duration::zero();
    std::vector<uint8_t> a(1600, 0x2A), b(1600, 0xD5);
    for (int i = 0; i < 25; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fake_.PushAudio(1, a.data(), b.data(), 1600);
        Settle();
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(slowest, std::chrono::milliseconds(200));
    EXPECT_TRUE(card->WaitStalledWrite(10000));
    EXPECT_TRUE(card->Played().empty());
    // The recording did not lose the audio meanwhile.
    fake_.SetCallState(1, 0);
    Settle();
    manager_->SetLiveMonitor(false);
    for (int i = 0; i < 500 && Files(".zyr").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Files(".zyr").size(), 1u);
    EXPECT_EQ(ReadHeader(Files(".zyr")[0]).duration, 5);
}
