// In-band keys against multimon-ng: the 16 DTMF keys as sox makes them in A-law, and a
// sentence of espeak-ng speech. Needs sox, multimon-ng and espeak-ng.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/PhoneType.h"
#include "capture/PluginLog.h"
#include "capture/Port.h"
#include "tests/support/TempTree.h"

namespace {

bool Shell(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output(const std::string& cmd)
{
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

// The keys multimon-ng hears in an 8-kHz A-law file.
std::string MultimonKeys(const std::string& alaw)
{
    const std::string text =
        Output("sox -t al -r 8000 -c 1 '" + alaw +
               "' -t raw -e signed -b 16 -r 22050 - | multimon-ng -q -t raw -a DTMF - 2>/dev/null");
    std::string keys;
    for (size_t at = text.find("DTMF: "); at != std::string::npos; at = text.find("DTMF: ", at + 1))
        keys += text[at + 6];
    return keys;
}

// The keys a phone in a call detects in the same file, fed as the capture path does.
std::string PhoneKeys(const std::string& alaw, bool vector)
{
    const std::string bytes = TempTree::ReadAll(alaw);
    CPort port;
    CPhoneType phone;
    phone.SetPort(&port);
    phone.OnHookChange(5);
    phone.dtmf.mode = 1;
    phone.SetVectorDetector(vector);
    for (size_t at = 0; at < bytes.size(); at += 160) {
        std::vector<uint8_t> pairs;
        const size_t n = std::min<size_t>(160, bytes.size() - at);
        // A changing control byte keeps the phone's activity detector from hanging up.
        for (size_t i = 0; i < n; ++i)
            pairs.insert(pairs.end(),
                         {static_cast<uint8_t>(0x40 + i % 2), static_cast<uint8_t>(bytes[at + i])});
        phone.ProcessChannelData(pairs.data(), pairs.data(), static_cast<int>(n));
    }
    EXPECT_EQ(phone.OffHookState(), 5); // the call lasted the whole file
    return phone.DialledDigits();
}

class InbandDTMFPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!Shell("command -v sox") || !Shell("command -v multimon-ng") || !Shell("command -v espeak-ng"))
            GTEST_SKIP() << "sox, multimon-ng or espeak-ng is not installed (scripts/install-deps.sh)";
        PluginLog().SetEnabled(false);
    }
    TempTree tree;
};

TEST_F(InbandDTMFPeerTest, TheSixteenKeysOfSox)
{
    const char* rows[] = {"697", "770", "852", "941"};
    const char* columns[] = {"1209", "1336", "1477", "1633"};
    const std::string all = (tree / "keys.al").string();
    const std::string tone = (tree / "t.al").string(), gap = (tree / "q.al").string();
    ASSERT_TRUE(Shell("sox -n -r 8000 -c 1 -e a-law -t al '" + gap + "' trim 0 0.1"));
    std::string keys;
    for (const char* row : rows) {
        for (const char* column : columns) {
            ASSERT_TRUE(Shell(std::string("sox -n -r 8000 -c 1 -e a-law -t al '") + tone +
                              "' synth 0.1 sine " + row + " sine " + column + " remix - vol 0.7"));
            keys += TempTree::ReadAll(tone) + TempTree::ReadAll(gap);
        }
    }
    TempTree::WriteAll(all, keys);
    ASSERT_EQ(keys.size(), 16u * 1600u);
    const std::string heard = MultimonKeys(all);
    ASSERT_EQ(heard, "123A456B789C*0#D");
    // The fourth column (A to D) is no key of a phone: the detector gives none for it.
    std::string expected;
    for (char key : heard) {
        if (key < 'A' || key > 'D')
            expected += key;
    }
    EXPECT_EQ(PhoneKeys(all, false), expected);
    EXPECT_EQ(PhoneKeys(all, true), expected);
}

TEST_F(InbandDTMFPeerTest, SpeechGivesNoKeys)
{
    const std::string wav = (tree / "speech.wav").string(), alaw = (tree / "speech.al").string();
    ASSERT_TRUE(Shell("espeak-ng -w '" + wav +
                      "' 'Hello, this is the front desk. Your table for four is ready at nine thirty, "
                      "please call us back on extension two one five if anything changes.'"));
    ASSERT_TRUE(Shell("sox '" + wav + "' -r 8000 -c 1 -e a-law -t al '" + alaw + "'"));
    EXPECT_EQ(MultimonKeys(alaw), "");
    EXPECT_EQ(PhoneKeys(alaw, false), "");
    EXPECT_EQ(PhoneKeys(alaw, true), "");
}

} // namespace
