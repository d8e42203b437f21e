// Whole generated calls in every codec replayed through the capture path: each side of
// the port's A-law audio against ffmpeg's decode of what that side sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/G711.h"
#include "capture/StreamSettings.h"
#include "capture/tests/AudioToolsSupport.h"
#include "capture/tests/G729TestEncoder.h"
#include "capture/tests/support/LogCapture.h"
#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/TempTree.h"

namespace {
struct Sides
{
    std::vector<uint8_t> local, remote; // A-law bytes of the port's first and second side
};

class AudioReplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* tool : {"ffmpeg", "sox", "espeak-ng", "python3"})
            if (!tooltest::HaveTool(tool))
                GTEST_SKIP() << "needs " << tool;
        dir = tree.Root().string() + "/";
        // The phone's side speaks; the other party is a steady 1000 Hz tone.
        Run("espeak-ng --stdout 'This call is recorded. One two three. The quick brown fox.' | "
            "sox -t wav - -r 8000 -c 1 -b 16 -e signed -t raw " +
            dir + "local.raw trim 0 3");
        Run("sox -n -r 8000 -c 1 -b 16 -e signed -t raw " + dir + "remote.raw synth 3 sine 1000 gain -8");
    }
    void TearDown() override { SetDTMFSettings(DTMFSettings{}); }

    void Run(const std::string& command) { ASSERT_EQ(tooltest::RunTool(command), 0) << command; }
    std::string Encode(const std::string& side, const std::string& args)
    {
        const std::string out = dir + side + ".coded";
        Run("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i " + dir + side + ".raw " + args + " " + out);
        return out;
    }
    // ffmpeg's decode of a coded file at 8 kHz.
    std::vector<int16_t> Reference(const std::string& side, const std::string& format)
    {
        Run("ffmpeg -v error -y -f " + format + " -i " + dir + side + ".coded -ar 8000 -f s16le " + dir +
            side + ".ref");
        return tooltest::ReadSamples(dir + side + ".ref");
    }

    Sides Replay(const std::string& codec)
    {
        Sides sides;
        const std::string extra = "--codec " + codec + " --local-payload " + dir +
                                  "local.coded --remote-payload " + dir + "remote.coded";
        EXPECT_TRUE(replay::Generate("outgoing", tree.Root().string(), extra));
        replay::Replay r(dir + "outgoing.json");
        r.Run(dir + "outgoing.pcap");
        const int n = r.ports[0].ReadAudio(0, nullptr, nullptr, nullptr);
        sides.local.resize(n);
        sides.remote.resize(n);
        r.ports[0].ReadAudio(n, reinterpret_cast<char*>(sides.local.data()),
                             reinterpret_cast<char*>(sides.remote.data()), nullptr);
        EXPECT_FALSE(log.Has("*** ERROR ***"));
        return sides;
    }

    // The first n bytes of both are equal, n covering all but the last packet of what was sent.
    static void ExpectPrefix(const std::vector<uint8_t>& got, const std::vector<uint8_t>& sent)
    {
        const size_t n = std::min(got.size(), sent.size());
        ASSERT_GE(n + 240, sent.size());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(n), sent.begin()));
    }
    // Both sides at least minSnr against their references, and neither against the other's.
    void ExpectSides(const Sides& sides, const std::vector<int16_t>& local,
                     const std::vector<int16_t>& remote, double minSnr, int maxLag)
    {
        ASSERT_GE(sides.local.size() + 480, local.size());
        const auto [l, lagL] = audiotest::BestSnr(local, ALawToLinear(sides.local), maxLag);
        const auto [r, lagR] = audiotest::BestSnr(remote, ALawToLinear(sides.remote), maxLag);
        EXPECT_GE(l, minSnr) << "local, lag " << lagL;
        EXPECT_GE(r, minSnr) << "remote, lag " << lagR;
        EXPECT_LT(audiotest::BestSnr(remote, ALawToLinear(sides.local), maxLag).first, 1.0)
            << "remote tone on the local side";
    }

    TempTree tree;
    LogCapture log;
    std::string dir;
};
} // namespace

TEST_F(AudioReplay, PcmaSidesAreByteIdenticalToWhatWasSent)
{
    const auto local = tooltest::ReadBytes(Encode("local", "-f alaw"));
    const auto remote = tooltest::ReadBytes(Encode("remote", "-f alaw"));
    const Sides sides = Replay("PCMA");
    ExpectPrefix(sides.local, local);
    ExpectPrefix(sides.remote, remote);
}

TEST_F(AudioReplay, PcmuSidesAreWithinOneALawCode)
{
    Encode("local", "-f mulaw");
    Encode("remote", "-f mulaw");
    const Sides sides = Replay("PCMU");
    const auto local = LinearToALaw(Reference("local", "mulaw -ar 8000 -ac 1"));
    ASSERT_GE(std::min(sides.local.size(), local.size()) + 240, local.size());
    for (size_t i = 0; i < std::min(sides.local.size(), local.size()); ++i)
        ASSERT_LE(std::abs((sides.local[i] ^ 0x55) - (local[i] ^ 0x55)), 1) << i;
}

TEST_F(AudioReplay, GsmSidesAreIdenticalToFfmpegAfterALaw)
{
    Encode("local", "-c:a libgsm -f gsm");
    Encode("remote", "-c:a libgsm -f gsm");
    const Sides sides = Replay("GSM");
    const auto local = LinearToALaw(Reference("local", "gsm"));
    const auto remote = LinearToALaw(Reference("remote", "gsm"));
    ExpectPrefix(sides.local, local);
    ExpectPrefix(sides.remote, remote);
}

TEST_F(AudioReplay, G722SidesAreAbove30dB)
{
    Encode("local", "-ar 16000 -c:a g722 -f g722");
    Encode("remote", "-ar 16000 -c:a g722 -f g722");
    const Sides sides = Replay("G722");
    ExpectSides(sides, Reference("local", "g722"), Reference("remote", "g722"), 30.0, 200);
}

TEST_F(AudioReplay, G7231SidesAreAbove30dB)
{
    Encode("local", "-c:a g723_1 -b:a 6300 -f g723_1");
    Encode("remote", "-c:a g723_1 -b:a 6300 -f g723_1");
    const Sides sides = Replay("G723");
    ExpectSides(sides, Reference("local", "g723_1"), Reference("remote", "g723_1"), 30.0, 20);
}

TEST_F(AudioReplay, G729SidesAreAbove15dB)
{
    for (const char* side : {"local", "remote"}) {
        const auto coded = g729test::Encode(tooltest::ReadSamples(dir + side + ".raw"));
        tooltest::WriteBytes(dir + side + ".coded", coded.data(), coded.size());
    }
    const Sides sides = Replay("G729");
    ExpectSides(sides, Reference("local", "g729"), Reference("remote", "g729"), 15.0, 40);
}

TEST_F(AudioReplay, RemovedKeysAreGoneFromTheRecording)
{
    // Speech, then the keys 7, 3 and # (80 ms each, 70 ms apart), then speech again.
    Run("sox -n -r 8000 -c 1 -b 16 -e signed -t raw " + dir +
        "k7.raw synth 0.08 sine 852 sine 1209 remix 1,2 gain -n -6 pad 0 0.07");
    Run("sox -n -r 8000 -c 1 -b 16 -e signed -t raw " + dir +
        "k3.raw synth 0.08 sine 697 sine 1477 remix 1,2 gain -n -6 pad 0 0.07");
    Run("sox -n -r 8000 -c 1 -b 16 -e signed -t raw " + dir +
        "kh.raw synth 0.08 sine 941 sine 1477 remix 1,2 gain -n -6 pad 0 0.07");
    Run("sox -t raw -r 8000 -c 1 -b 16 -e signed " + dir + "local.raw -t raw " + dir + "head.raw trim 0 1");
    Run("sox -t raw -r 8000 -c 1 -b 16 -e signed " + dir + "local.raw -t raw " + dir + "tail.raw trim 1 1");
    Run("sox -t raw -r 8000 -c 1 -b 16 -e signed " + dir + "head.raw -t raw -r 8000 -c 1 -b 16 -e signed " +
        dir + "k7.raw -t raw -r 8000 -c 1 -b 16 -e signed " + dir +
        "k3.raw -t raw -r 8000 -c 1 -b 16 -e signed " + dir + "kh.raw -t raw -r 8000 -c 1 -b 16 -e signed " +
        dir + "tail.raw -t raw " + dir + "keys.raw");
    Run("cp " + dir + "keys.raw " + dir + "local.raw");
    Encode("local", "-f alaw");
    Encode("remote", "-f alaw");
    auto heard = [&](const std::vector<uint8_t>& alaw) {
        tooltest::WriteSamples(dir + "out.raw", ALawToLinear(alaw));
        std::string text;
        tooltest::RunTool("sox -t raw -r 8000 -e signed -b 16 -c 1 " + dir +
                              "out.raw -t raw -r 22050 - | "
                              "multimon-ng -q -t raw -a DTMF -",
                          &text);
        std::string keys;
        for (size_t pos = 0; (pos = text.find("DTMF: ", pos)) != std::string::npos; pos += 6)
            keys += text[pos + 6];
        return keys;
    };
    if (!tooltest::HaveTool("multimon-ng"))
        GTEST_SKIP() << "needs multimon-ng";
    const Sides kept = Replay("PCMA");
    EXPECT_EQ(heard(kept.local), "73#");
    SetDTMFSettings(DTMFSettings{1, 0, 0, 2, 0});
    const Sides removed = Replay("PCMA");
    EXPECT_EQ(heard(removed.local), "");
    // The speech around the keys stays.
    const auto original = ALawToLinear(kept.local), cleaned = ALawToLinear(removed.local);
    ASSERT_EQ(original.size(), cleaned.size());
    ASSERT_GE(original.size(), 19000u);
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 7000, cleaned.begin()));
    EXPECT_TRUE(std::equal(original.end() - 7000, original.end(), cleaned.end() - 7000));
}
