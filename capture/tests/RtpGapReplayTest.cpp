// A call whose RTP stops for a while (no packet on either side, then the stream resumes,
// with no word from the signalling) replayed through the capture path with the capture's
// times of its frames: each side of the port holds every byte the phone and the far end sent,
// with the gap as silence of its length where it came, whether the phones ran their RTP time
// stamps on through the silence, held them, or started them again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/G711.h"
#include "capture/tests/support/LogCapture.h"
#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/TempTree.h"

namespace {

constexpr int kPhoneRtpPort = 20000, kFarEndRtpPort = 30000;
constexpr double kTalkSeconds = 3;

struct Gap
{
    double seconds;
    double at; // seconds of talk before it
    const char* stamps;
};

void PrintTo(const Gap& g, std::ostream* os)
{
    *os << g.seconds << " s at " << g.at << " s, time stamps " << g.stamps;
}

// The A-law bytes each side sent, in order, from the capture.
struct Sent
{
    std::vector<uint8_t> phone, farEnd;
};

Sent SentAudio(const std::string& pcap)
{
    Sent sent;
    for (const auto& record : testpcap::Read(pcap)) {
        CQVIP packet;
        if (!packet.Parse(record.bytes.data(), record.bytes.size()) || !packet.UDPHeader())
            continue;
        auto* side = packet.SourcePort() == kPhoneRtpPort    ? &sent.phone
                     : packet.SourcePort() == kFarEndRtpPort ? &sent.farEnd
                                                             : nullptr;
        const auto payload = packet.UDPPayload();
        if (side && payload.size() > 12)
            side->insert(side->end(), payload.begin() + 12, payload.end());
    }
    return sent;
}

// What a side must hold: the audio before the gap, the gap's silence, the audio after it.
std::vector<uint8_t> WithSilence(const std::vector<uint8_t>& sent, const Gap& gap)
{
    const auto before = static_cast<size_t>(gap.at * 8000 + 0.5);
    const auto silence = static_cast<size_t>(gap.seconds * 8000 + 0.5);
    std::vector<uint8_t> out(sent.begin(), sent.begin() + static_cast<long>(before));
    const int16_t zero = 0;
    uint8_t quiet = 0;
    LinearToALaw(&zero, &quiet, 1);
    out.insert(out.end(), silence, quiet);
    out.insert(out.end(), sent.begin() + static_cast<long>(before), sent.end());
    return out;
}

// Where two sides first differ, or -1 when one is the start of the other.
long FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected)
{
    const size_t n = std::min(got.size(), expected.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i] != expected[i])
            return static_cast<long>(i);
    return -1;
}

class RtpGapReplay : public ::testing::TestWithParam<Gap>
{
protected:
    TempTree tree;
    LogCapture log;
};

} // namespace

TEST_P(RtpGapReplay, EveryPacketIsKeptAndTheGapIsSilenceOfItsLength)
{
    const Gap gap = GetParam();
    char args[160];
    std::snprintf(args, sizeof args, "--seconds %g --rtp-gap %g --rtp-gap-at %g --rtp-gap-stamps %s",
                  kTalkSeconds, gap.seconds, gap.at, gap.stamps);
    if (!replay::Generate("outgoing", tree.Root().string(), args))
        GTEST_SKIP() << "python3 cannot run the capture generator";
    const std::string base = tree.Root().string() + "/outgoing";
    const Sent sent = SentAudio(base + ".pcap");
    ASSERT_EQ(sent.phone.size(), static_cast<size_t>(kTalkSeconds * 8000));

    replay::Replay r(base + ".json");
    std::vector<uint8_t> phone, farEnd;
    std::vector<char> first(1 << 17), second(1 << 17);
    auto take = [&](size_t) {
        const int n =
            r.ports[0].ReadAudio(static_cast<int>(first.size()), first.data(), second.data(), nullptr);
        phone.insert(phone.end(), first.begin(), first.begin() + std::max(n, 0));
        farEnd.insert(farEnd.end(), second.begin(), second.begin() + std::max(n, 0));
    };
    r.Run(base + ".pcap", take);
    take(0);

    const auto expectedPhone = WithSilence(sent.phone, gap), expectedFarEnd = WithSilence(sent.farEnd, gap);
    EXPECT_EQ(FirstDifference(phone, expectedPhone), -1) << "of " << expectedPhone.size() << " bytes";
    EXPECT_EQ(FirstDifference(farEnd, expectedFarEnd), -1) << "of " << expectedFarEnd.size() << " bytes";
    EXPECT_NEAR(static_cast<double>(phone.size()), static_cast<double>(expectedPhone.size()), 160)
        << "the recording's length against the call's";
    EXPECT_FALSE(log.Has("arrived too late")) << "packets after the gap were dropped";
    EXPECT_FALSE(r.ports[0].IsEventPending(EVENT_AUDIO_OVERFLOW)) << "audio was dropped from the port";
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, RtpGapReplay,
    ::testing::Values(Gap{0.2, 1, "running"}, Gap{0.5, 1, "running"}, Gap{1, 1, "running"},
                      Gap{2, 1, "running"}, Gap{5, 1, "running"}, Gap{0.2, 1, "held"}, Gap{0.5, 1, "held"},
                      Gap{1, 1, "held"}, Gap{2, 1, "held"}, Gap{5, 1, "held"}, Gap{2, 1, "restart"},
                      Gap{5, 1, "restart"}, Gap{2, 0.02, "running"}, Gap{2, 0.02, "held"},
                      Gap{0.5, 0.02, "held"}, Gap{2, 0.02, "restart"}, Gap{2, 2.5, "held"},
                      Gap{2, 2.5, "running"}, Gap{0.2, 1.9, "running"}, Gap{0.5, 1.9, "running"}),
    [](const auto& info) {
        const Gap& g = info.param;
        std::string name = std::to_string(static_cast<int>(g.seconds * 1000)) + "ms_at" +
                           std::to_string(static_cast<int>(g.at * 1000)) + "ms_" + g.stamps;
        return name;
    });
