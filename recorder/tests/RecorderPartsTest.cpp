// The small parts of the recorder: record rules, names, audio conversions, the logged
// semaphore, the plug-in binding without a plug-in, the message loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/QVLogger.h"
#include "recorder/AudioConversions.h"
#include "recorder/DynLoadDLL.h"
#include "recorder/LoggedSemaphore.h"
#include "recorder/MessageLoop.h"
#include "recorder/RecordRules.h"
#include "recorder/RecorderApp.h"
#include "recorder/Settings.h"
#include "tests/support/TempTree.h"

#if __has_include("capture/MultiZyR.h")
#include "capture/MultiZyR.h"
// Defined only when the plugin header can be included, so the decorated-name test further down
// builds only then.
#define HAVE_PLUGIN_HEADER 1
#endif

TEST(RecordRules, TableOfModesAndStates)
{
    // One string per mode and one character per call state. A '1' means ShouldRecord must return
    // true for that pair.
    const char* rows[6] = {"000000000", "011111110", "001011000", "000100110", "011011000", "010100110"};
    for (int mode = 0; mode < 6; ++mode)
        for (int state = 0; state < 9; ++state)
            EXPECT_EQ(ShouldRecord(mode, state), rows[mode][state] == '1') << mode << "," << state;
    // A state or mode outside the table's 6 × 9 range, including a negative mode, never records.
    EXPECT_FALSE(ShouldRecord(1, 9));
    EXPECT_FALSE(ShouldRecord(6, 3));
    EXPECT_FALSE(ShouldRecord(-1, 3));
}

TEST(RecordRules, DirectionPrefixAndCloudCategory)
{
    EXPECT_STREQ(DirectionPrefix(0), "");
    EXPECT_STREQ(DirectionPrefix(1), "?");
    EXPECT_STREQ(DirectionPrefix(5), ">");
    EXPECT_STREQ(DirectionPrefix(7), "<");
    EXPECT_STREQ(DirectionPrefix(12), "?");
    EXPECT_EQ(CloudCategory(6), 1);
    EXPECT_EQ(CloudCategory(10), 4);
    EXPECT_EQ(CloudCategory(2), 2);
}

TEST(RecordRules, NamesUseEnglishMonthsAndTheUserOrCall)
{
    // With TZ set to UTC, the fixed epoch value always formats to the same name, whatever the
    // host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(RecordingTimePart(1797144615), "2026-Dec-13-06.50.15");
    EXPECT_EQ(RecordingUserPart("operator1"), "operator1-");
    // An empty user name falls back to "Call-".
    EXPECT_EQ(RecordingUserPart(""), "Call-");
}

TEST(RecorderApp, StopCommandAndStartLogName)
{
    EXPECT_TRUE(IsStopCommand({"stop"}));
    EXPECT_TRUE(IsStopCommand({"/STOP"}));
    EXPECT_TRUE(IsStopCommand({"-Stop", "now"}));
    EXPECT_FALSE(IsStopCommand({"halt"}));
    EXPECT_FALSE(IsStopCommand({}));
    // The start-log name writes month and day without leading zeros.
    EXPECT_EQ(StartLogName(1804204800), "2027-3-5");
}

TEST(AudioConversions, ALawTablesAndRoundTrip)
{
    // Every sample from 0 to 15 encodes to one code, and every sample from -16 to -1 to another,
    // differing only by sign.
    for (int16_t s = 0; s < 16; ++s)
        EXPECT_EQ(LinearToALaw(std::vector<int16_t>{s})[0], 0xD5);
    for (int16_t s = -16; s < 0; ++s)
        EXPECT_EQ(LinearToALaw(std::vector<int16_t>{s})[0], 0x55);
    std::vector<uint8_t> codes = {0xD5, 0x55, 0x80, 0x00, 0xAA, 0x2A};
    EXPECT_EQ(ALawToLinear(codes), (std::vector<int16_t>{8, -8, 5504, -5504, 32256, -32256}));
    std::vector<uint8_t> all(256);
    // Each of the 256 codes must survive decode followed by encode unchanged.
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(LinearToALaw(ALawToLinear(all)), all);
}

TEST(AudioConversions, MuLawRows)
{
    std::vector<int16_t> samples = {0, 8, 128, 8000, 32760, -32768, -8};
    EXPECT_EQ(LinearToMuLaw(samples), (std::vector<uint8_t>{0xFF, 0xFE, 0xEF, 0xA0, 0x80, 0x00, 0x7E}));
    std::vector<uint8_t> codes = {0x00, 0x01, 0x0F, 0x10, 0x70, 0x7E, 0x7F, 0x80, 0xFE, 0xFF};
    // Both 0x7F and 0xFF decode to 0, so the two signed zeros meet.
    EXPECT_EQ(MuLawToLinear(codes),
              (std::vector<int16_t>{-32256, -31228, -16833, -16062, -120, -8, 0, 32256, 8, 0}));
}

TEST(AudioConversions, GsmFramesAndBoost)
{
    EXPECT_TRUE(EncodeGsmFrames({}).empty());
    // 161 samples make two 33-byte frames: one full frame of 160 samples, and one more for the
    // single leftover sample.
    std::vector<int16_t> samples(161, 1000);
    std::vector<uint8_t> frames = EncodeGsmFrames(samples);
    ASSERT_EQ(frames.size(), 66u);
    EXPECT_EQ(frames[0] >> 4, 0xD);
    EXPECT_EQ(frames[33] >> 4, 0xD);
    // 10240 bytes at 160 samples a frame make 64 frames, so 64 × 33 bytes.
    EXPECT_EQ(ALawToGsm(std::vector<uint8_t>(10240, 0xD5)).size(), 64u * 33);
    EXPECT_EQ(BoostSample(20000, 2), 32767);
    EXPECT_EQ(BoostSample(-20000, 2), -32767);
    EXPECT_EQ(BoostSample(-32768, 1), -32767);
}

TEST(LoggedSemaphore, WaiterReportsTheHolderAndForeignReleaseIsLogged)
{
    TempTree tree;
    AppLog().SetFolder(tree.Root().string());
    AppLog().SetName("sem");
    CQVLoggedSemaphore s("SETTINGS");
    // A 30 ms report interval lets the waiter, blocked for about 100 ms, log at least one timeout
    // report.
    s.SetReportIntervalMs(30);
    s.Lock("D:\\src\\rec\\Holder.cpp", 10);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        s.Lock("Waiter.cpp", 20);
        got = true;
        s.Unlock("Waiter.cpp", 21);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);
    // A thread that never locked the semaphore releases it, and the log names the holder's
    // location.
    std::thread releaser([&] { s.Unlock("Other.cpp", 30); });
    releaser.join();
    waiter.join();
    EXPECT_TRUE(got);
    std::string log = TempTree::ReadAll(AppLog().GetPath());
    EXPECT_NE(log.find("Semaphore <SETTINGS> timeout from [Waiter.cpp(20)] as thread"), std::string::npos);
    EXPECT_NE(log.find("[Holder.cpp(10)] has it\n"), std::string::npos);
    EXPECT_NE(log.find("Unlocking semaphore <SETTINGS> from [Other.cpp(30)], locked by thread"),
              std::string::npos);
    EXPECT_NE(log.find("[Holder.cpp(10)]\n"), std::string::npos); // each report is a line of its own
    // After the surplus unlock, TryLock succeeds once and then fails, so the extra release does
    // not let two holders in.
    s.Unlock("Extra.cpp", 1);                                     // a surplus release leaves it free
    EXPECT_TRUE(s.TryLock("x", 1));
    EXPECT_FALSE(s.TryLock("x", 2));
    // Points the log away from the temporary tree before the tree is removed.
    AppLog().SetFolder("/nonexistent");
}

TEST(DynLoadDLL, WithoutAPlugin_EveryWrapperReturnsItsDefault)
{
    TempTree tree;
    Singleton<CSettings>::Instance() = std::make_shared<CSettings>();
    DynLoadDLL dll;
    // Load returns 1 both for a missing file and for a relative path.
    EXPECT_EQ(dll.Load("/nonexistent/libMultiZyR.so"), 1);
    EXPECT_EQ(dll.Load("relative/libMultiZyR.so"), 1);
    EXPECT_FALSE(dll.IsLoaded());
    // Calls without a plugin must return at once, within 100 ms, rather than wait.
    auto start = std::chrono::steady_clock::now();
    dll.MP_SetAudioGain(1, 0, 256);
    dll.SetOptional(DynLoadDLL::SetIdle, 1, 2, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(dll.MP_GetSwType(), "");
    EXPECT_EQ(dll.MP_GetCallerID(1), "");
    // Hardware and call-info queries default to "n/a", whereas caller ID and software type default
    // to an empty string.
    EXPECT_EQ(dll.MP_GetHwVersion(1), "n/a");
    EXPECT_EQ(dll.MP_GetHwType(1), "n/a");
    EXPECT_EQ(dll.MP_GetCallInfo(1, 0), "n/a");
    EXPECT_EQ(dll.MP_GetCallState(1), 0);
    EXPECT_EQ(dll.MP_GetAudioData(1, 0, nullptr, nullptr, nullptr), 0);
    Singleton<CSettings>::Instance().reset();
}

TEST(DynLoadDLL, FakePlugin_BindsAllButTheTwoNamesNobodyExports)
{
    TempTree tree;
    Singleton<CSettings>::Instance() = std::make_shared<CSettings>();
    DynLoadDLL dll;
    // Load returns 0 on success.
    ASSERT_EQ(dll.Load(ZYR_FAKE_PLUGIN), 0);
    EXPECT_EQ(dll.GetVersion(), "9.8.7.6");
    EXPECT_FALSE(dll.IsBound(DynLoadDLL::GetDialedID));
    EXPECT_FALSE(dll.IsBound(DynLoadDLL::GetHwType));
    for (int row = 0; row < DynLoadDLL::RowCount; ++row) {
        auto r = static_cast<DynLoadDLL::Row>(row);
        EXPECT_EQ(dll.IsBound(r), r != DynLoadDLL::GetDialedID && r != DynLoadDLL::GetHwType)
            << DynLoadDLL::DecoratedName(r);
    }
    // GetHwType is unbound even with the plugin loaded, so it still gives its default.
    EXPECT_EQ(dll.MP_GetHwType(1), "n/a");
    // Unloading clears IsLoaded, and a second Load of the same library succeeds.
    dll.Unload();
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_EQ(dll.Load(ZYR_FAKE_PLUGIN), 0);
    Singleton<CSettings>::Instance().reset();
}

#ifdef HAVE_PLUGIN_HEADER
TEST(DynLoadDLL, DecoratedNamesAreThoseOfThePluginHeader)
{
    int matched = 0;
    for (int row = 0; row < DynLoadDLL::RowCount; ++row) {
        std::string name = DynLoadDLL::DecoratedName(static_cast<DynLoadDLL::Row>(row));
        for (const auto& d : kMultiZyRDecoratedNames) {
            std::string plain = d.plain;
            // The size guard comes before the substr below.
            if (name.find(plain) == std::string::npos || name.size() < plain.size())
                continue;
            // The substr skips a two-character prefix and the decimal length before the plain
            // name. For "MP_GetSwType", 12 characters long, that is 2 + 2 = 4 characters.
            if (name.substr(2 + std::to_string(plain.size()).size(), plain.size()) != plain)
                continue;
            EXPECT_EQ(name, d.mangled);
            ++matched;
        }
    }
    // Only the two rows that the fake plugin leaves unbound go without a match.
    EXPECT_EQ(matched, DynLoadDLL::RowCount - 2);
}
#endif

TEST(MessageLoop, RunsPostedMessagesInOrderAndTimers)
{
    MessageLoop loop;
    std::vector<int> seen;
    int ticks = 0;
    // The timer fires every 5 ms and quits the loop with code 7 on its third tick. Run returns
    // that code.
    int id = loop.StartTimer(5, [&] {
        if (++ticks == 3)
            loop.Quit(7);
    });
    // The poster is joined before Run, so all three messages are queued before the loop starts and
    // must run in posting order.
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            loop.Post([&seen, i] { seen.push_back(i); });
    });
    poster.join();
    EXPECT_EQ(loop.Run(), 7);
    loop.StopTimer(id);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ticks, 3);
}
