/*
 * Checks CRecordManager's forwarders, first with no engine, where each getter returns its default
 * and the setters must not fail, and then over one fake call, from ringing to a saved recording.
 * The engine fixture drives the call through `fake_`, and `Settle()` lets the engine act on each
 * change. The last two tests run tables of cases: audio error codes mapped to the status text they
 * set, and the software and hardware type pairs that name the line unit.
 */
#include <cstdlib>
#include <ctime>

#include "recorder/tests/EngineFixture.h"
#include "tests/support/ZoneScope.h"

namespace {

// "HH:MM" and the C locale's short date, built field by field in UTC.
std::string StartText(std::time_t t)
{
    // Fills `tm` with UTC fields, so the text matches only while the test's zone is also UTC.
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    // tm_mon counts from 0 and tm_year from 1900. So 06:50 on 13 December 2026 gives "06:50
    // 12/13/26".
    std::snprintf(buf, sizeof buf, "%02d:%02d %02d/%02d/%02d", tm.tm_hour, tm.tm_min, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_year % 100);
    return buf;
}

} // namespace

TEST(RecordManager, WithoutAnEngine_TheForwardersGiveTheirDefaults)
{
    TempTree tree;
    // A fresh CSettings is installed before the manager exists.
    Singleton<CSettings>::Instance() = std::make_shared<CSettings>();
    {
        // The inner block destroys the manager before the settings are reset.
        CRecordManager m(RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so"});
        short samples[LevelRing::kCapacity];
        EXPECT_EQ(m.ReadFirstSideSamples(samples), 0);
        EXPECT_EQ(m.ReadSecondSideSamples(samples), 0);
        EXPECT_EQ(m.GetInterfaceDescription(), "");
        EXPECT_FALSE(m.GetImportant());
        EXPECT_EQ(m.GetComment(), "");
        EXPECT_EQ(m.GetCallerText(), "");
        EXPECT_EQ(m.GetCallType(), 0);
        EXPECT_EQ(m.GetStartTimeText(), "");
        EXPECT_EQ(m.GetDuration(), 0);
        EXPECT_FALSE(m.IsManualRecord());
        EXPECT_FALSE(m.IsPluginRecording());
        m.SetImportant(true);
        m.SetComment("x");
        m.SetCallerText("y");
        m.SetLocalGain(1);
        m.SetRemoteGain(2);
        EXPECT_FALSE(m.IsLiveMonitor());
        // The live-monitor flag is kept by the manager itself, so it changes even with no engine.
        m.SetLiveMonitor(true);
        EXPECT_TRUE(m.IsLiveMonitor());
    }
    Singleton<CSettings>::Instance().reset();
}

TEST_F(EngineTest, ManagerForwarders_ShowTheCallInProgress)
{
    // Puts the process zone in UTC, so the manager's start text can be compared with StartText,
    // which formats in UTC.
    ZoneScope utc("UTC");
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    EXPECT_EQ(manager_->GetStartTimeText(), ""); // nothing captured yet
    // The start time is taken between `before` and `after`, which bracket the caller-ID and
    // call-state changes.
    const std::time_t before = std::time(nullptr);
    fake_.SetCallerID(1, "5550100");
    Settle();
    fake_.SetCallState(1, 3);
    Settle();
    const std::time_t after = std::time(nullptr);
    PushAudio(1, 16000, 0x2A, 0xD5);

    EXPECT_TRUE(manager_->IsPluginRecording());
    EXPECT_FALSE(manager_->IsManualRecord());
    EXPECT_EQ(manager_->GetCallType(), 3);
    EXPECT_EQ(manager_->GetCallerText(), "5550100");
    // One whole 10240-byte block has gone to the writer: one second.
    for (int i = 0; i < 500 && manager_->GetDuration() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager_->GetDuration(), 1);
    const std::string start = manager_->GetStartTimeText();
    // Either bound is accepted, since the minute can roll over between the two reads of the clock.
    EXPECT_TRUE(start == StartText(before) || start == StartText(after)) << start;
    EXPECT_EQ(manager_->GetInterfaceDescription(), Engine().GetInterfaceDescription());

    short samples[LevelRing::kCapacity];
    ASSERT_EQ(manager_->ReadFirstSideSamples(samples), LevelRing::kCapacity);
    // PushAudio's first byte feeds the first side and its second byte the second side, each
    // decoded through the plugin's own conversion.
    EXPECT_EQ(samples[0], Engine().Plugin().MP_ConvertData(0x2A));
    ASSERT_EQ(manager_->ReadSecondSideSamples(samples), LevelRing::kCapacity);
    EXPECT_EQ(samples[0], Engine().Plugin().MP_ConvertData(0xD5));

    manager_->SetImportant(true);
    manager_->SetComment("call back");
    manager_->SetCallerText("Anna");
    EXPECT_TRUE(manager_->GetImportant());
    EXPECT_EQ(manager_->GetComment(), "call back");
    EXPECT_EQ(manager_->GetCallerText(), "Anna");
    manager_->SetLocalGain(300);
    manager_->SetRemoteGain(400);
    // The local gain lands on the fake's channel 0 and the remote gain on channel 1.
    EXPECT_EQ(fake_.Gain(1, 0), 300);
    EXPECT_EQ(fake_.Gain(1, 1), 400);

    fake_.SetCallState(1, 0);
    Settle();
    // Once the call state drops to 0, the recording has to be saved before the forwarders are
    // expected to clear.
    ASSERT_TRUE(window_.WaitSaved(1));
    EXPECT_FALSE(manager_->IsPluginRecording());
    EXPECT_EQ(manager_->GetStartTimeText(), "");
    EXPECT_EQ(manager_->GetDuration(), 0);

    manager_->SetRecord(true);
    EXPECT_TRUE(manager_->IsManualRecord());
    manager_->SetRecord(false);
}

TEST_F(EngineTest, AudioErrors_SetTheirTextAndPostAGeneralError)
{
    struct Case
    {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {2, "Audio device failed!\n\nSpecified device identifier is out of range"},
        {4, "Audio device failed!\n\nSpecified resource is already allocated"},
        {5, "Audio device failed!\n\nSpecified device handle is invalid"},
        {6, "Audio device failed!\n\nNo device driver is present"},
        {7, "Audio device failed!\n\nUnable to allocate or lock memory"},
        {8, "Audio device failed!\n\nSpecified device is synchronous and does not support pausing"},
        {32, "Audio device failed!\n\nAttempted to open with an unsupported waveform-audio format"},
        {33, "Audio device failed!\n\nStill something playing"},
        {34, "Audio device failed!\n\nThe data block hasn't been prepared"},
        {9999, "Audio device failed!\n\nAn unexpected audio error occurred. Error Code 9999"},
    };
    StartEngine();
    manager_->PostState(-104);
    for (const Case& c : cases) {
        size_t before = window_.States().size();
        manager_->SetAudioError(c.code);
        EXPECT_EQ(manager_->GetStatusText(), c.text) << c.code;
        // Each code posts exactly one state, -100, whether the code is known or falls to the
        // unexpected-error text with its number.
        ASSERT_EQ(window_.States().size(), before + 1) << c.code;
        EXPECT_EQ(window_.States().back(), -100);
    }
    // Code 0 keeps the text and posts it again; the last state is untouched throughout.
    manager_->SetAudioError(0);
    // cases[9] is the 9999 entry, the last text set, which code 0 leaves in place.
    EXPECT_EQ(manager_->GetStatusText(), cases[9].text);
    EXPECT_EQ(window_.States().back(), -100);
    EXPECT_EQ(manager_->GetLastState(), -104);
}

TEST(RecordEngineDiagnostics, InterfaceNames_NameTheLineUnitsByHardwareType)
{
    struct Case
    {
        const char* sw;
        const char* hw;
        const char* name;
    };
    const Case cases[] = {
        {"UK", "UK-2", "Brixel Line Unit 2"}, {"UK", "UK-4", "Brixel Line Unit 4"},
        {"UK", "UK-8", "Brixel Line Unit 8"}, {"UK", "n/a", "Brixel Adapter 3"},
        {"UK", "UK-16", "Brixel Adapter 3"},  {"NOIUN", "UK-2", "Nortel UniStim"},
        {"TOXUK", "", "Toshiba UK"},          {"ZZ-99", "", "ZZ-99"},
    };
    // When the software type is not in the table, it comes back unchanged as the name, as "ZZ-99"
    // does.
    for (const Case& c : cases)
        EXPECT_EQ(CRecordEngineMultiZYR::InterfaceNameOf(c.sw, c.hw), c.name) << c.sw << " " << c.hw;
}
