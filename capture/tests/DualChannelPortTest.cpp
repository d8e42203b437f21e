#include "capture/DualChannelPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "capture/G711.h"
#include "capture/tests/support/LogCapture.h"

namespace {

// Independent A-law reference: the G.711 decoding rule written from the standard's
// segment table, not from the plug-in's tables.
int RefALawDecode(uint8_t code)
{
    int v = code ^ 0x55;
    int exponent = (v >> 4) & 7;
    int mantissa = v & 15;
    int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 264) << (exponent - 1);
    return (v & 0x80) ? magnitude : -magnitude;
}

// The reference A-law encoder: the code whose quantisation interval (segment e, step
// 16 << (e - 1), level in the interval's middle) holds the magnitude; negative samples
// use -x - 1, as G.711's 13-bit interface does.
uint8_t RefALawEncode(int sample)
{
    int magnitude = sample >= 0 ? sample : -sample - 1;
    int code = 0x7F;
    for (int e = 0; e < 8; ++e)
        for (int m = 0; m < 16; ++m) {
            int lo = e == 0 ? m * 16 : ((m * 16) + 256) << (e - 1);
            int step = e == 0 ? 16 : 16 << (e - 1);
            if (magnitude >= lo && magnitude < lo + step)
                code = (e << 4) | m;
        }
    return static_cast<uint8_t>((sample >= 0 ? code | 0x80 : code) ^ 0x55);
}

struct MixReference
{
    int prevIn = 0, prevOut = 0;
    uint8_t Next(uint8_t a, uint8_t b)
    {
        int s1 = RefALawDecode(a), s2 = RefALawDecode(b);
        int x = (s1 > 0 && s2 > 0) ? std::max(s1, s2) : (s1 < 0 && s2 < 0) ? std::min(s1, s2) : s1 + s2;
        x = std::clamp(x, -32768, 32767);
        int y = std::clamp(x - prevIn + prevOut - (prevOut >> 4), -32768, 32767);
        prevIn = x;
        prevOut = y;
        return RefALawEncode(y);
    }
};

std::vector<uint8_t> RandomALaw(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

} // namespace

TEST(G711, TablesMatchTheStandard)
{
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(ALawToLinear(static_cast<uint8_t>(c)), RefALawDecode(static_cast<uint8_t>(c))) << c;
    EXPECT_EQ(LinearToALaw(int16_t{0}), 0xD5);
    EXPECT_EQ(LinearToALaw(int16_t{-1}), 0x55);
    for (int s = -32768; s <= 32767; s += 7)
        ASSERT_EQ(LinearToALaw(static_cast<int16_t>(s)), RefALawEncode(s)) << s;
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(LinearToALaw(ALawToLinear(static_cast<uint8_t>(c))), c);
}

TEST(G711, BlockFormsMatchTheSampleForms)
{
    std::vector<int16_t> samples(65536);
    for (int s = -32768; s <= 32767; ++s)
        samples[static_cast<size_t>(s + 32768)] = static_cast<int16_t>(s);
    std::vector<uint8_t> codes(samples.size());
    LinearToALaw(samples.data(), codes.data(), static_cast<int>(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(codes[i], RefALawEncode(samples[i])) << samples[i];
    std::vector<uint8_t> all(256);
    for (int c = 0; c < 256; ++c)
        all[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
    std::vector<int16_t> decoded(256);
    ALawToLinear(all.data(), decoded.data(), 256);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(decoded[static_cast<size_t>(c)], RefALawDecode(static_cast<uint8_t>(c))) << c;
}

TEST(DualChannelPort, SidesAndMixMatchTheSaturatingReference)
{
    CDualChannelPort port;
    port.SetAudioMonitor(1);
    auto first = RandomALaw(20000, 1), second = RandomALaw(20000, 2);
    // Full-scale swings, where a wrapping filter would flip sign, then opposite signs.
    for (int i = 0; i < 200; ++i)
        first[i] = second[i] = (i % 2) ? 0x2A : 0xAA;
    for (int i = 200; i < 300; ++i)
        first[i] = 0xAA, second[i] = 0x2A;
    MixReference reference;
    std::vector<char> a(4096), b(4096), m(4096);
    size_t done = 0;
    for (size_t offset = 0; offset < first.size(); offset += 1000) {
        port.WriteAudio(first.data() + offset, second.data() + offset, 1000);
        int n;
        while ((n = port.ReadAudio(1500, a.data(), b.data(), m.data())) > 0) {
            for (int i = 0; i < n; ++i, ++done) {
                ASSERT_EQ(static_cast<uint8_t>(a[i]), first[done]);
                ASSERT_EQ(static_cast<uint8_t>(b[i]), second[done]);
                ASSERT_EQ(static_cast<uint8_t>(m[i]), reference.Next(first[done], second[done])) << done;
            }
        }
    }
    EXPECT_EQ(done, first.size());
}

TEST(DualChannelPort, MixRules)
{
    EXPECT_EQ(CDualChannelPort::Mix(1000, 3000), 3000);
    EXPECT_EQ(CDualChannelPort::Mix(-1000, -3000), -3000);
    EXPECT_EQ(CDualChannelPort::Mix(-1000, 3000), 2000);
    EXPECT_EQ(CDualChannelPort::Mix(0, -50), -50);
    EXPECT_EQ(CDualChannelPort::Mix(32256, -32256), 0);
}

TEST(DualChannelPort, ConstantInputDecaysInTheMix)
{
    CDualChannelPort port;
    port.SetAudioMonitor(1);
    std::vector<uint8_t> constant(4000, 0xA5);
    port.WriteAudio(constant.data(), constant.data(), 4000);
    std::vector<char> m(4000);
    ASSERT_EQ(port.ReadAudio(4000, nullptr, nullptr, m.data()), 4000);
    EXPECT_LT(std::abs(ALawToLinear(static_cast<uint8_t>(m[3999]))), 64);
}

TEST(DualChannelPort, ReadRaisesAudioAgainOnlyWhileMoreWaits)
{
    CDualChannelPort port;
    port.SetAudioMonitor(1);
    std::vector<uint8_t> data(10000, 0xD5);
    port.WriteAudio(data.data(), data.data(), 10000);
    port.ClearEvent(EVENT_AUDIO);
    EXPECT_EQ(port.ReadAudio(0, nullptr, nullptr, nullptr), 10000);
    std::vector<char> a(4096);
    EXPECT_EQ(port.ReadAudio(4096, a.data(), nullptr, nullptr), 4096);
    EXPECT_TRUE(port.IsEventPending(EVENT_AUDIO));
    port.ClearEvent(EVENT_AUDIO);
    std::vector<char> rest(8000);
    EXPECT_EQ(port.ReadAudio(8000, rest.data(), rest.data(), nullptr), 5904);
    EXPECT_FALSE(port.IsEventPending(EVENT_AUDIO));
    EXPECT_EQ(port.ReadAudio(-5, rest.data(), rest.data(), rest.data()), 0);
}

TEST(DualChannelPort, HugeHostCountIsBoundedByWhatWaits)
{
    CDualChannelPort port;
    port.SetAudioMonitor(1);
    std::vector<uint8_t> data(100, 0xD5);
    port.WriteAudio(data.data(), data.data(), 100);
    std::vector<char> mixed(100);
    EXPECT_EQ(port.ReadAudio(0x7FFFFFFF, nullptr, nullptr, mixed.data()), 100);
}

TEST(DualChannelPort, MonitorOffStoresNothingAndEmpties)
{
    CDualChannelPort port;
    std::vector<uint8_t> data(3000, 0xD5);
    port.WriteAudio(data.data(), data.data(), 3000);
    EXPECT_EQ(port.ReadAudio(0, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(port.IsEventPending(EVENT_AUDIO));
    port.SetAudioMonitor(1);
    port.WriteAudio(data.data(), data.data(), 3000);
    EXPECT_TRUE(port.IsEventPending(EVENT_AUDIO));
    port.SetAudioMonitor(0);
    EXPECT_EQ(port.ReadAudio(0, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(port.IsEventPending(EVENT_AUDIO));
}

namespace {

// The port's clock, moved by the test.
std::chrono::steady_clock::time_point g_dualNow{std::chrono::hours(1)};
std::chrono::steady_clock::time_point TestNow()
{
    return g_dualNow;
}

struct FakePortClock
{
    FakePortClock() { CDualChannelPort::SetClock(TestNow); }
    ~FakePortClock() { CDualChannelPort::SetClock(nullptr); }
};

} // namespace

// A host that had the audio's own time to drain the buffer and did not: the buffer keeps the
// newest audio, after event 5.
TEST(DualChannelPort, OverflowKeepsTheNewestAfterEvent5)
{
    FakePortClock clock;
    CDualChannelPort port;
    port.SetAudioMonitor(1);
    std::vector<uint8_t> first(70000), second(70000);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<uint8_t>(i), second[i] = static_cast<uint8_t>(i * 3);
    port.WriteAudio(first.data(), second.data(), 60000);
    g_dualNow += std::chrono::seconds(10);
    port.WriteAudio(first.data() + 60000, second.data() + 60000, 10000);
    EXPECT_TRUE(port.IsEventPending(EVENT_AUDIO_OVERFLOW));
    std::vector<char> a(70000), b(70000);
    ASSERT_EQ(port.ReadAudio(70000, a.data(), b.data(), nullptr), 65536);
    EXPECT_EQ(static_cast<uint8_t>(a[0]), first[70000 - 65536]);
    EXPECT_EQ(static_cast<uint8_t>(b[65535]), second[69999]);
    EXPECT_EQ(port.KeptBytes(), 0);
}

// Audio that comes faster than it plays (a call's late audio, all at once) fills the buffer
// before the host could drain it: what does not fit waits after it, in order, up to the bound
// of a call's kept audio; beyond that the newest goes, after event 5 and a warning in the log.
// Once taken, its memory is given back.
TEST(DualChannelPort, AudioFasterThanItPlaysWaitsBeyondTheBufferUpToTheBound)
{
    LogCapture log;
    FakePortClock clock;
    CDualChannelPort port;
    port.SetAudioMonitor(1);
    const int64_t before = CDualChannelPort::KeptTotalBytes();
    const int bound = CDualChannelPort::KeptCallBytes();
    // Writes of 1000 bytes: the buffer takes 65 of them, the rest waits beyond it (the bound is
    // whole seconds of 8000 bytes).
    constexpr int kWrite = 1000;
    const int fits = CDualChannelPort::kBufferBytes / kWrite * kWrite + bound;
    const int total = fits + 8000;
    std::vector<uint8_t> first(static_cast<size_t>(total)), second(first.size());
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<uint8_t>(i / 7), second[i] = static_cast<uint8_t>(i / 11);
    for (int at = 0; at < total; at += kWrite) {
        port.WriteAudio(first.data() + at, second.data() + at, kWrite);
        if (at + kWrite <= fits) {
            ASSERT_FALSE(port.IsEventPending(EVENT_AUDIO_OVERFLOW)) << at;
        }
    }
    EXPECT_TRUE(port.IsEventPending(EVENT_AUDIO_OVERFLOW));
    EXPECT_EQ(port.KeptBytes(), bound);
    std::vector<char> a(first.size()), b(first.size());
    int taken = 0;
    for (int n; (n = port.ReadAudio(4000, a.data() + taken, b.data() + taken, nullptr)) > 0;)
        taken += n;
    ASSERT_EQ(taken, fits);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + taken, reinterpret_cast<const char*>(first.data())));
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + taken, reinterpret_cast<const char*>(second.data())));
    EXPECT_EQ(port.KeptBytes(), 0);
    EXPECT_EQ(CDualChannelPort::KeptTotalBytes(), before);
    EXPECT_TRUE(log.Has("### WARNING ###"));
}

// Writes and reads of many sizes, with the rings emptied now and then (after which writes
// start over at the storage's start) and overflowing now and then: both sides always give
// back what a plain queue that drops its oldest bytes gives.
TEST(DoubleBuffer, SidesMatchAQueueThroughEmptyingsWrapsAndOverflows)
{
    CDoubleBuffer buffer(64);
    std::deque<char> model;
    std::mt19937 random(7);
    char next = 0;
    for (int step = 0; step < 4000; ++step) {
        const int write = int(random() % 50);
        std::string a(size_t(write), '\0'), b(size_t(write), '\0');
        for (int i = 0; i < write; ++i) {
            a[size_t(i)] = next;
            b[size_t(i)] = char(~next);
            model.push_back(next++);
        }
        buffer.Write(a.data(), b.data(), write);
        while (model.size() > 64)
            model.pop_front();
        ASSERT_EQ(buffer.Read(nullptr, nullptr, 0), int(model.size())) << step;
        const int read = step % 3 == 0 ? 64 : 1 + int(random() % 40); // every third read empties
        std::string outA(64, '\0'), outB(64, '\0');
        const int got = buffer.Read(outA.data(), outB.data(), read);
        ASSERT_EQ(got, std::min(read, int(model.size()))) << step;
        for (int i = 0; i < got; ++i) {
            ASSERT_EQ(outA[size_t(i)], model.front()) << step;
            ASSERT_EQ(outB[size_t(i)], char(~model.front())) << step;
            model.pop_front();
        }
    }
}

TEST(DoubleBuffer, ResizeKeepsNewestPairsInOrder)
{
    CDoubleBuffer buffer(8);
    buffer.Write("abcdef", "ABCDEF", 6);
    buffer.Read(nullptr, nullptr, 4);
    buffer.Write("ghijk", "GHIJK", 5); // wraps
    int notified = 0;
    buffer.SetNotify([&](int excess) { notified = excess; });
    buffer.Resize(4);
    EXPECT_EQ(notified, 3);
    char a[4], b[4];
    ASSERT_EQ(buffer.Read(a, b, 4), 4);
    EXPECT_EQ(std::string(a, 4), "hijk");
    EXPECT_EQ(std::string(b, 4), "HIJK");
}

// A call's last burst: the port grows for it (never past its limit, never with the monitor
// off), keeps every pair in order, and shrinks back once the host has caught up.
TEST(DualChannelPort, BurstRoomIsBoundedAndGivenBack)
{
    CDualChannelPort port;
    port.ReserveForBurst(1 << 30);
    EXPECT_EQ(port.BufferCapacity(), CDualChannelPort::kBufferBytes) << "monitor off";
    port.SetAudioMonitor(1);
    std::vector<uint8_t> first(40000), second(40000);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<uint8_t>(i), second[i] = static_cast<uint8_t>(i * 7);
    port.WriteAudio(first.data(), second.data(), 40000);
    port.ReserveForBurst(CDualChannelPort::kBurstBytes);
    EXPECT_EQ(port.BufferCapacity(), 40000 + CDualChannelPort::kBurstBytes);
    port.ReserveForBurst(1 << 30);
    EXPECT_EQ(port.BufferCapacity(), CDualChannelPort::kMaxBufferBytes);
    for (int i = 0; i < 2; ++i)
        port.WriteAudio(first.data(), second.data(), 40000);
    EXPECT_FALSE(port.IsEventPending(EVENT_AUDIO_OVERFLOW));

    std::vector<char> a(120000), b(120000);
    ASSERT_EQ(port.ReadAudio(30000, a.data(), b.data(), nullptr), 30000);
    EXPECT_EQ(port.BufferCapacity(), CDualChannelPort::kMaxBufferBytes) << "90000 still wait";
    ASSERT_EQ(port.ReadAudio(90000, a.data() + 30000, b.data() + 30000, nullptr), 90000);
    EXPECT_EQ(port.BufferCapacity(), CDualChannelPort::kBufferBytes);
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(static_cast<uint8_t>(a[i]), first[i % 40000]) << i;
        ASSERT_EQ(static_cast<uint8_t>(b[i]), second[i % 40000]) << i;
    }
}

// Ports made anew (a device opened again) take the storage of the ports that went, and
// start empty on it: nothing the earlier port held is heard.
TEST(DualChannelPort, APortMadeAfterAnotherWentUsesItsStorageAndStartsEmpty)
{
    auto& pool = *RingStoragePool::Shared();
    constexpr size_t kStorage = CDualChannelPort::kMaxBufferBytes;
    const std::vector<uint8_t> loud(CDualChannelPort::kBufferBytes, 0xAA);
    size_t spare = 0;
    {
        CDualChannelPort earlier;
        earlier.SetAudioMonitor(1);
        earlier.WriteAudio(loud.data(), loud.data(), static_cast<int>(loud.size()));
        spare = pool.SpareCount(kStorage);
    }
    EXPECT_EQ(pool.SpareCount(kStorage), spare + 2); // one storage per side
    CDualChannelPort later;
    EXPECT_EQ(pool.SpareCount(kStorage), spare);
    later.SetAudioMonitor(1);
    EXPECT_EQ(later.ReadAudio(0, nullptr, nullptr, nullptr), 0);
    const std::vector<uint8_t> first = {1, 2, 3}, second = {4, 5, 6};
    later.WriteAudio(first.data(), second.data(), 3);
    std::vector<char> a(8, 0), b(8, 0);
    ASSERT_EQ(later.ReadAudio(8, a.data(), b.data(), nullptr), 3);
    EXPECT_EQ(std::vector<char>(a.begin(), a.begin() + 3), std::vector<char>({1, 2, 3}));
    EXPECT_EQ(std::vector<char>(b.begin(), b.begin() + 3), std::vector<char>({4, 5, 6}));
}
