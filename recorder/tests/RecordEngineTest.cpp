#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <regex>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"

#include "recorder/AudioConversions.h"
#include "recorder/RecordRules.h"
#include "recorder/RecordingSummary.h"
#include "recorder/tests/EngineFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

bool Contains(const std::vector<int>& v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

} // namespace

TEST_F(EngineTest, OutgoingCall_IsRecordedKeptAndAnnounced)
{
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    Call(1, 3, " 5551234 ", 24000);
    ASSERT_TRUE(window_.WaitSaved(1));

    std::vector<std::string> kept = Files(".zyr");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(Files(".tmp").empty());
    EXPECT_EQ(window_.Saved().front(), kept.front());
    std::string name = std::filesystem::path(kept.front()).filename().string();
    EXPECT_TRUE(std::regex_match(
        name, std::regex(R"([A-Za-z0-9._-]+-\d{4}-[A-Z][a-z]{2}-\d{2}-\d{2}\.\d{2}\.\d{2}\.zyr)")))
        << name;

    std::string audio;
    ReadBack h = ReadHeader(kept.front(), &audio);
    EXPECT_EQ(h.version, 4);
    EXPECT_EQ(h.format, 49);
    EXPECT_EQ(h.partial, 0);
    EXPECT_EQ(h.callerId, "5551234");
    EXPECT_EQ(h.callType, 3);
    EXPECT_EQ(h.duration, 3);
    EXPECT_EQ(h.system, "NOIUN");
    EXPECT_EQ(audio.size(), GsmFramesLength(24000));
    EXPECT_EQ(name.rfind(h.terminalId + "-", 0), 0u);

    std::vector<int> states = window_.States();
    auto at = [&](int code) { return std::find(states.begin(), states.end(), code) - states.begin(); };
    EXPECT_LT(at(-103), at(-106));
    EXPECT_LT(at(-106), at(-104));
    EXPECT_EQ(fake_.Monitor(1), 0);
}

TEST_F(EngineTest, CompressOff_KeepsTheALawBytesAsDrained)
{
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    Call(1, 2, "777", 12345, 0x11, 0xD5);
    ASSERT_TRUE(window_.WaitSaved(1));
    std::string audio;
    ReadBack h = ReadHeader(Files(".zyr").front(), &audio);
    EXPECT_EQ(h.format, 6);
    EXPECT_EQ(h.callType, 2);
    ASSERT_EQ(audio.size(), 12345u);
    // The mix of 0x11 with silence (8) is one code throughout.
    EXPECT_EQ(audio.find_first_not_of(audio[0]), std::string::npos);
}

// Mode × state as the engine applies it: capture always starts for an active call; a
// file only when the table says so.
TEST_F(EngineTest, RecordModes_DecideWhetherAnActiveCallIsRecorded)
{
    struct Case
    {
        int mode, state;
        bool recorded;
    } cases[] = {{0, 3, false}, {1, 1, true}, {2, 1, false}, {2, 5, true}, {3, 2, false},
                 {3, 7, true},  {4, 1, true}, {4, 6, false}, {5, 1, true}, {5, 4, false}};
    StartEngine();
    size_t saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " state " << c.state);
        Settings().Set(Setting::AutoRecord, c.mode);
        fake_.SetCallState(1, c.state);
        Settle();
        EXPECT_EQ(fake_.Monitor(1), 1);
        EXPECT_EQ(Engine().IsRecording(), c.recorded);
        if (!c.recorded) {
            EXPECT_EQ(window_.States().back(), -104);
        }
        PushAudio(1, 800);
        fake_.SetCallState(1, 0);
        Settle();
        if (c.recorded) {
            ASSERT_TRUE(window_.WaitSaved(++saved));
        }
        EXPECT_EQ(Files(".zyr").size(), saved);
    }
}

TEST_F(EngineTest, ActivePort_LowestPortWinsAndMinusSevenReleasesIt)
{
    Settings().Set(Setting::LocalGain, 100);
    Settings().Set(Setting::RemoteGain, 300);
    StartEngine();
    fake_.SetStatus(5, 0);
    Settle();
    EXPECT_EQ(manager_->GetPort(), 5);
    EXPECT_EQ(fake_.Gain(5, 0), 100);
    EXPECT_EQ(fake_.Gain(5, 1), 300);

    fake_.SetCallState(7, 3); // a higher port is ignored entirely
    Settle();
    EXPECT_EQ(manager_->GetPort(), 5);
    EXPECT_FALSE(Engine().IsRecording());

    fake_.SetStatus(2, 0); // a lower one takes over
    Settle();
    EXPECT_EQ(manager_->GetPort(), 2);
    EXPECT_EQ(fake_.Gain(2, 1), 300);

    fake_.SetStatus(2, DEVICE_STATUS_INIT_ERROR);
    Settle();
    EXPECT_EQ(manager_->GetPort(), 0);
    fake_.SetStatus(9, 0);
    Settle();
    EXPECT_EQ(manager_->GetPort(), 9);
}

TEST_F(EngineTest, LineWithoutSignalling_SilenceEndsTheCallOnTheNinthTick)
{
    Settings().Set(Setting::TelephoneLine, 0);
    StartEngine();
    ASSERT_EQ(window_.TimerCount(1000), 1u);
    fake_.SetCallState(1, 3);
    Settle();
    PushAudio(1, 8000, 0x2A /* loud */, 0xD5);
    fake_.SetCallState(1, 0); // ignored on such a line
    Settle();
    EXPECT_TRUE(Engine().IsRecording());
    fake_.SetCallState(1, 3);
    Settle();
    PushAudio(1, 800); // silence
    for (int tick = 1; tick <= 8; ++tick) {
        window_.Tick(1000);
        EXPECT_TRUE(Engine().IsRecording()) << tick;
    }
    window_.Tick(1000);
    EXPECT_FALSE(Engine().IsRecording());
    EXPECT_FALSE(manager_->IsInCall());
    ASSERT_TRUE(window_.WaitSaved(1));
    EXPECT_EQ(fake_.Monitor(1), 0);
    // The timer clears the call type after asking for the close; the file keeps the call's.
    EXPECT_EQ(ReadHeader(Files(".zyr").front()).callType, 3);
}

TEST_F(EngineTest, ManualRecording_RunsWithoutACallAndIsNotEndedByIdle)
{
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    EXPECT_EQ(manager_->SetRecord(true), 1);
    EXPECT_EQ(fake_.Monitor(1), 1);
    fake_.SetCallState(1, 2);
    Settle();
    fake_.SetCallState(1, 0);
    Settle();
    EXPECT_TRUE(Engine().IsRecording());
    EXPECT_TRUE(manager_->IsInCall());
    PushAudio(1, 16000);
    EXPECT_EQ(manager_->SetRecord(false), 1);
    ASSERT_TRUE(window_.WaitSaved(1));
    EXPECT_EQ(ReadHeader(Files(".zyr").front()).duration, 2);
}

TEST_F(EngineTest, DiscardShort_DeletesShortCallsAndKeepsLongOnes)
{
    Settings().Set(Setting::DiscardShort, 1);
    Settings().Set(Setting::DiscardLength, 2);
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    Call(1, 3, "short", 15999);
    Call(1, 3, "long", 16000);
    ASSERT_TRUE(window_.WaitSaved(1));
    std::vector<std::string> kept = Files(".zyr");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadHeader(kept.front()).callerId, "long");
    EXPECT_TRUE(Files(".tmp").empty());
}

TEST_F(EngineTest, CallerText_OfAnEarlierCallNeverReachesTheNextRecording)
{
    Settings().Set(Setting::AutoRecord, 2); // incoming only
    StartEngine();
    Call(1, 3, "0123456789012", 800); // outgoing: not recorded
    Call(1, 2, "42", 8000);
    ASSERT_TRUE(window_.WaitSaved(1));
    EXPECT_EQ(ReadHeader(Files(".zyr").front()).callerId, "42");
}

// A recording cut short before its first block still names its call: the open file's
// header follows the caller ID and the call type as soon as they change, whichever comes
// first (the plug-in reports the state, then the caller ID), audio or none.
TEST_F(EngineTest, OpenRecording_HeaderNamesTheCallBeforeItsFirstBlock)
{
    struct Case
    {
        bool callerFirst;
        int audioBytes;
    } cases[] = {{false, 0}, {false, 3000}, {true, 0}};
    StartEngine();
    size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "caller first " << c.callerFirst << ", audio " << c.audioBytes);
        if (c.callerFirst) {
            fake_.SetCallerID(1, "4711");
            Settle();
        }
        fake_.SetCallState(1, 3);
        Settle();
        if (!c.callerFirst) {
            fake_.SetCallerID(1, "4711");
            Settle();
        }
        if (c.audioBytes > 0)
            PushAudio(1, c.audioBytes);
        ASSERT_EQ(Files(".zyr.tmp").size(), 1u);
        const std::string open = Files(".zyr.tmp").front();
        EXPECT_TRUE(WaitUntil([&] {
            const ReadBack h = ReadHeader(open);
            return h.callerId == "4711" && h.callType == 3;
        })) << "caller '"
            << ReadHeader(open).callerId << "' type " << ReadHeader(open).callType;
        // A longer number later in the call reaches the open header too.
        fake_.SetCallerID(1, "4711 Sales");
        Settle();
        EXPECT_TRUE(WaitUntil([&] { return ReadHeader(open).callerId == "4711 Sales"; }));
        // The call ends as the plug-in ends it: idle, then no number.
        fake_.SetCallState(1, 0);
        Settle();
        fake_.SetCallerID(1, "");
        Settle();
        ASSERT_TRUE(window_.WaitSaved(++calls));
        const ReadBack kept = ReadHeader(window_.Saved().back());
        EXPECT_EQ(kept.callerId, "4711 Sales");
        EXPECT_EQ(kept.callType, 3);
    }
}

TEST_F(EngineTest, TagDirection_PrefixesTheCallerText)
{
    Settings().Set(Setting::TagDirection, 1);
    StartEngine();
    fake_.SetCallState(1, 2);
    Settle();
    fake_.SetCallerID(1, "555");
    Settle();
    EXPECT_EQ(Engine().GetCallerText(), ">555");
    fake_.SetCallState(1, 0);
    Settle();
    ASSERT_TRUE(window_.WaitSaved(1));
    EXPECT_EQ(ReadHeader(Files(".zyr").front()).callerId, ">555");
}

TEST_F(EngineTest, Snapshot_CopiesThePartSoFarAndTheCallGoesOn)
{
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    fake_.SetCallerID(1, "900");
    fake_.SetCallState(1, 3);
    Settle();
    PushAudio(1, 20480);
    Engine().SetImportant(true);
    manager_->Snapshot();
    ASSERT_TRUE(window_.WaitSaved(1));
    std::string snapshot = window_.Saved().front();
    EXPECT_NE(snapshot.find("/Snapshot-"), std::string::npos);
    std::string audio;
    ReadBack s = ReadHeader(snapshot, &audio);
    EXPECT_EQ(s.partial, 1);
    EXPECT_EQ(s.callerId, "Part-900");
    EXPECT_EQ(s.important, 0);
    EXPECT_EQ(audio.size(), 20480u);
    PushAudio(1, 8000);
    fake_.SetCallState(1, 0);
    Settle();
    ASSERT_TRUE(window_.WaitSaved(2));
    std::string full;
    ReadBack h = ReadHeader(window_.Saved().back(), &full);
    EXPECT_EQ(h.partial, 0);
    EXPECT_EQ(h.callerId, "900");
    EXPECT_EQ(full.size(), 28480u); // no header bytes were appended as audio
}

// A snapshot marks its copy as a part; the recording going on stays the whole call, in case
// it is cut short and recovered before its end.
TEST_F(EngineTest, Snapshot_LeavesTheOpenRecordingNamedAsTheWholeCall)
{
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    fake_.SetCallerID(1, "900");
    fake_.SetCallState(1, 3);
    Settle();
    PushAudio(1, 12000);
    const std::string open = Files(".zyr.tmp").front();
    manager_->Snapshot();
    ASSERT_TRUE(window_.WaitSaved(1));
    EXPECT_TRUE(WaitUntil([&] {
        const ReadBack h = ReadHeader(open);
        return h.callerId == "900" && h.partial == 0 && h.callType == 3;
    })) << "caller '"
        << ReadHeader(open).callerId << "' partial " << ReadHeader(open).partial;
    fake_.SetCallState(1, 0);
    Settle();
    ASSERT_TRUE(window_.WaitSaved(2));
}

TEST_F(EngineTest, FinalName_NeverReplacesAnExistingRecording)
{
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    Call(1, 3, "a", 800);
    Call(1, 3, "b", 800);
    Call(1, 3, "c", 800);
    ASSERT_TRUE(window_.WaitSaved(3));
    EXPECT_EQ(Files(".zyr").size(), 3u);
}

TEST_F(EngineTest, UnwritableFolder_ReportsTheFileErrorAndKeepsRunning)
{
    // A folder that cannot be made: a file stands where its parent would be.
    TempTree::WriteAll(tree_ / "a-file", "");
    Settings().SetPath((tree_ / "a-file/folder").string());
    StartEngine();
    fake_.SetCallState(1, 3);
    Settle();
    EXPECT_FALSE(Engine().IsRecording());
    EXPECT_TRUE(Contains(window_.States(), -100));
    EXPECT_NE(manager_->GetStatusText().find("Recording failed!"), std::string::npos);
    fake_.SetCallState(1, 0);
    Settle();
}

TEST_F(EngineTest, Warning_BecomesTheStatusText)
{
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    fake_.SetWarning(1, "  phone lost \n");
    Settle();
    EXPECT_EQ(manager_->GetStatusText(), "phone lost");
    EXPECT_TRUE(Contains(window_.States(), -107));
}

TEST_F(EngineTest, EnableCapture_SetsAutoRecordAndStopsARecording)
{
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    manager_->EnableCapture(true);
    EXPECT_EQ(fake_.AutoRecord(1), 1);
    fake_.SetCallState(1, 3);
    Settle();
    PushAudio(1, 1600);
    manager_->EnableCapture(false);
    EXPECT_EQ(fake_.AutoRecord(1), 0);
    EXPECT_FALSE(Engine().IsRecording());
    EXPECT_EQ(Files(".zyr").size(), 1u);
    EXPECT_TRUE(Files(".tmp").empty());
}

TEST_F(EngineTest, Shutdown_DuringACallKeepsTheRecording)
{
    StartEngine();
    fake_.SetCallState(1, 3);
    Settle();
    PushAudio(1, 12000);
    manager_.reset();
    EXPECT_EQ(Files(".zyr").size(), 1u);
    EXPECT_TRUE(Files(".tmp").empty());
}

TEST_F(EngineTest, Restart_LeavesExactlyOneIdleTimer)
{
    Settings().Set(Setting::TelephoneLine, 0);
    StartEngine();
    Engine().Start();
    Engine().Start();
    EXPECT_EQ(window_.TimerCount(1000), 1u);
    EXPECT_EQ(window_.TimerCount(180000), 1u);
}

TEST_F(EngineTest, CloudPlugin_ReceivesTheCallsInOrder)
{
    StartEngine(ZYR_FAKE_CLOUD);
    ASSERT_TRUE(manager_->Cloud().IsLoaded());
    platform::DynamicLibrary cloud;
    ASSERT_TRUE(cloud.Open(ZYR_FAKE_CLOUD));
    auto take = reinterpret_cast<void (*)(char*, int)>(cloud.Symbol("FakeCloudTake"));
    ASSERT_NE(take, nullptr);
    char buffer[4096];
    take(buffer, sizeof buffer);

    Settings().Set(Setting::DiscardShort, 1);
    Settings().Set(Setting::DiscardLength, 1);
    fake_.SetStatus(1, 0);
    Settle();
    Call(1, 7, "0800", 8000); // kept, outgoing
    Call(1, 2, "0900", 800);  // discarded, incoming
    fake_.SetStatus(1, -3);
    Settle();
    ASSERT_TRUE(window_.WaitSaved(1));
    window_.Tick(180000);
    take(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "12 00\n24 00 0800\n21 00 0800\n10 00 1 1 0800 0 1\n25 00 1 0800 tmp\n"
                                   "24 00 0900\n14 00 0900\n10 00 0 4 0900 0 1\n23 00\n13\n");
}

TEST_F(EngineTest, WithoutTheCloudPlugin_NothingIsCalledOrLogged)
{
    StartEngine();
    EXPECT_FALSE(manager_->Cloud().IsLoaded());
    Call(1, 3, "1", 800);
    ASSERT_TRUE(window_.WaitSaved(1));
    EXPECT_EQ(TempTree::ReadAll(AppLog().GetPath()).find("cloud"), std::string::npos);
}

// Many short calls while another thread starts and stops manual recordings at random
// (a manual recording may span calls, a manual stop ends the call's recording): nothing
// stays temporary, nothing is refused or fails, and no audio is written twice.
TEST_F(EngineTest, ManyCallsWithManualToggles_LoseNothing)
{
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    const int calls = 1000;
    std::atomic<bool> done{false};
    // Toggles race with the call events, never with one push of audio and its drain: so
    // the audio that must be in the files is known exactly.
    std::mutex pushing;
    std::thread toggler([&] {
        unsigned seed = 12345;
        while (!done) {
            seed = seed * 1103515245 + 12345;
            {
                std::lock_guard<std::mutex> g(pushing);
                manager_->SetRecord((seed >> 16) & 1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200 + (seed >> 20) % 300));
        }
        manager_->SetRecord(false);
    });
    size_t expected = 0;
    int recordedPushes = 0;
    for (int i = 0; i < calls; ++i) {
        fake_.SetCallerID(1, ("c" + std::to_string(i)).c_str());
        fake_.SetCallState(1, 3);
        Settle();
        {
            std::lock_guard<std::mutex> g(pushing);
            const bool recording = Engine().IsRecording();
            std::vector<uint8_t> audio(160, 0x11);
            fake_.PushAudio(1, audio.data(), audio.data(), 160);
            Settle();
            if (recording) {
                expected += 160;
                ++recordedPushes;
            }
        }
        fake_.SetCallState(1, 0);
        Settle();
    }
    done = true;
    toggler.join();
    Settle();
    // A manual stop during a call leaves the close to the writer; let it finish.
    for (int i = 0; i < 500 && !Engine().GetCurrentFile().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Files(".tmp").empty());
    std::vector<std::string> kept = Files(".zyr");
    EXPECT_GE(kept.size(), static_cast<size_t>(calls / 2));
    size_t audioBytes = 0;
    for (const std::string& f : kept) {
        std::string audio;
        ReadBack h = ReadHeader(f, &audio);
        EXPECT_EQ(h.partial, 0);
        audioBytes += audio.size();
    }
    EXPECT_EQ(audioBytes, expected);
    // Every call starts a recording; only a manual stop just before its audio loses it.
    EXPECT_GE(recordedPushes, calls / 4);
    for (int code : window_.States())
        EXPECT_NE(code, -100);
    EXPECT_EQ(TempTree::ReadAll(AppLog().GetPath()).find("Exception in CRecordEngineMultiZYR::Record"),
              std::string::npos);
}

TEST_F(EngineTest, Summary_ReadsTheRecordingBackThroughTheRecordingFileClasses)
{
    StartEngine();
    Call(1, 3, "4711", 16000);
    Call(1, 2, "6135550123", 24000);
    ASSERT_TRUE(window_.WaitSaved(2));
    std::vector<std::string> files = RecordingsIn(calls_);
    ASSERT_EQ(files.size(), 2u);
    std::vector<RecordingSummary> s;
    for (const std::string& f : files)
        s.push_back(*SummariseRecording(f));
    std::sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.durationSeconds < b.durationSeconds; });
    EXPECT_EQ(s[0].callerId, "4711");
    EXPECT_EQ(s[0].direction, "outgoing");
    EXPECT_EQ(s[0].durationSeconds, 2);
    EXPECT_EQ(s[1].callerId, "6135550123");
    EXPECT_EQ(s[1].direction, "incoming");
    EXPECT_EQ(s[1].durationSeconds, 3);
    EXPECT_EQ(s[1].format, 49);
    EXPECT_NE(FormatSummary(s[1]).find("caller ID: 6135550123  direction: incoming  duration: 0:03"),
              std::string::npos);
    EXPECT_FALSE(SummariseRecording(calls_ + "missing.zyr").has_value());
}

TEST_F(EngineTest, InterfaceDescription_FollowsTheLastState)
{
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    EXPECT_EQ(Engine().GetInterfaceDescription(), "Nortel UniStim  unit:00000001  DLL: 9.8.7.6  - Ether");
    manager_->PostState(37);
    EXPECT_EQ(Engine().GetInterfaceDescription(), "Interface initialising 37% - Ether");
    manager_->PostState(-7);
    EXPECT_EQ(Engine().GetInterfaceDescription(), "Device disconnected or comms error - No device");
}

TEST_F(EngineTest, Pause_KeepsDrainingButAddsNothingToTheFile)
{
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    fake_.SetCallState(1, 3);
    Settle();
    PushAudio(1, 4000);
    manager_->SetPause(true);
    EXPECT_TRUE(manager_->IsPaused());
    PushAudio(1, 4000);
    EXPECT_EQ(fake_.Monitor(1), 1);
    manager_->SetPause(false);
    PushAudio(1, 1000);
    fake_.SetCallState(1, 0);
    Settle();
    ASSERT_TRUE(window_.WaitSaved(1));
    std::string audio;
    ReadHeader(Files(".zyr").front(), &audio);
    EXPECT_EQ(audio.size(), 5000u);
}

TEST_F(EngineTest, LocalBuffer_HoldsTheRecordingButSnapshotsGoToThePath)
{
    const std::string buffer = (tree_ / "buffer").string() + "/";
    std::filesystem::create_directories(buffer);
    Settings().SetLocalBuffer(buffer);
    StartEngine();
    fake_.SetCallState(1, 3);
    Settle();
    PushAudio(1, 10240);
    EXPECT_EQ(Engine().GetCurrentFile().rfind(buffer, 0), 0u);
    manager_->Snapshot();
    ASSERT_TRUE(window_.WaitSaved(1));
    EXPECT_EQ(window_.Saved().front().rfind(calls_ + "Snapshot-", 0), 0u);
    fake_.SetCallState(1, 0);
    Settle();
    EXPECT_EQ(manager_->GetLastFile().rfind(buffer, 0), 0u);
}

TEST_F(EngineTest, LockGainControl_PushesTheAdapterSettingsOnEveryReadyReport)
{
    Settings().Set(Setting::LockGainControl, 1);
    Settings().Set(Setting::LocalGain, 100);
    StartEngine();
    auto pushes = reinterpret_cast<int (*)()>(fake_.lib.Symbol("FakeLineGainCalls"));
    ASSERT_NE(pushes, nullptr);
    const int before = pushes();
    fake_.SetStatus(3, 0);
    Settle();
    fake_.SetStatus(5, 0); // a ready report makes even a higher port the active one
    Settle();
    EXPECT_EQ(manager_->GetPort(), 5);
    EXPECT_EQ(pushes(), before + 2);
    EXPECT_EQ(fake_.Gain(5, 0), 256); // the gains of the settings are not given then
}

// A disk that fills up during a call: the error is reported, the part written so far
// stays for the recovery, and the next call is recorded again.
TEST_F(EngineTest, WriteFailure_ReportsTheErrorKeepsThePartAndRecordsTheNextCall)
{
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    fake_.SetCallState(1, 3);
    Settle();
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1440 + 10240 + 100; // room for the header and one block
    setrlimit(RLIMIT_FSIZE, &small);
    PushAudio(1, 3 * 10240);
    // The writer thread writes the blocks after the audio has been taken: the limit stays
    // until it has met it.
    const bool failed = window_.WaitState(-100);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(failed);
    EXPECT_NE(manager_->GetStatusText().find("Disk or Network error"), std::string::npos);
    EXPECT_NE(manager_->GetStatusText().find(".zyr.tmp': File too large"), std::string::npos)
        << "the file and the reason";
    fake_.SetCallState(1, 0);
    Settle();
    // The part that fitted is kept as the call's recording (whole blocks), not left unfinished.
    ASSERT_TRUE(WaitUntil([&] { return Files(".tmp").empty() && Files(".zyr").size() == 1; }));
    EXPECT_EQ(std::filesystem::file_size(Files(".zyr").front()), 1440u + 10240u);
    EXPECT_EQ(ReadHeader(Files(".zyr").front()).duration, 1);
    Call(1, 2, "next", 800);
    ASSERT_TRUE(WaitUntil([&] { return Files(".zyr").size() == 2; }));
    std::vector<std::string> callers;
    for (const std::string& f : Files(".zyr"))
        callers.push_back(ReadHeader(f).callerId);
    EXPECT_EQ(std::count(callers.begin(), callers.end(), "next"), 1);
}

TEST_F(EngineTest, PhoneControlData_IsTracedAsHexToTheDailyFileWithLogging)
{
    Settings().Set(Setting::EnableLogging, 1);
    StartEngine();
    fake_.SetStatus(2, 0);
    Settle();
    auto push = reinterpret_cast<void (*)(int, const char*, int)>(fake_.lib.Symbol("FakePushControlPhone"));
    ASSERT_NE(push, nullptr);
    const char bytes[3] = {0x0A, static_cast<char>(0xFF), 0x00};
    push(2, bytes, 3);
    Settle();
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const std::string file = QVSysUtils::GetLogFolder() + std::to_string(utc.tm_year + 1900) + "-" +
                             std::to_string(utc.tm_mon + 1) + "-" + std::to_string(utc.tm_mday) + "-";
    EXPECT_EQ(TempTree::ReadAll(file), "PHONE 2>0a,ff,00\n");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A call that is captured but not recorded has no file: a snapshot then is no error.
TEST_F(EngineTest, SnapshotWithoutARecording_PostsNoError)
{
    Settings().Set(Setting::AutoRecord, 0);
    StartEngine();
    fake_.SetCallState(1, 3);
    Settle();
    ASSERT_TRUE(Engine().IsCapturing());
    ASSERT_FALSE(Engine().IsRecording());
    manager_->Snapshot();
    PushAudio(1, 800);
    fake_.SetCallState(1, 0); // stopping capture joins the writer, which has seen the request
    Settle();
    EXPECT_FALSE(Contains(window_.States(), -100));
    EXPECT_EQ(manager_->GetStatusText(), "");
    EXPECT_TRUE(window_.Saved().empty());
    EXPECT_TRUE(Files(".zyr").empty());
}

// A copy whose header cannot be read is no snapshot: nothing is announced or left behind.
TEST(RecordingFile, SnapshotCopy_NeedsAReadableHeader)
{
    TempTree tree;
    const std::string good = (tree / "good.zyr.tmp").string();
    LegacyHeader h;
    h.version = 4;
    h.important = 1;
    auto bytes = h.Serialize();
    TempTree::WriteAll(good, std::string(bytes.begin(), bytes.end()) + std::string(100, '\x55'));
    const std::string base = (tree / "Snapshot-x").string();
    EXPECT_EQ(MakeSnapshotCopy(good, base), base + ".zyr");
    EXPECT_EQ(MakeSnapshotCopy(good, base), base + "-1.zyr");
    CQVRecordFileHdr copy;
    ASSERT_EQ(copy.Load(base + ".zyr", ""), 1440);
    EXPECT_EQ(copy.hdr.important, 0);

    const std::string broken = (tree / "broken.zyr.tmp").string();
    TempTree::WriteAll(broken, std::string(100, '\x55'));
    EXPECT_EQ(MakeSnapshotCopy(broken, (tree / "Snapshot-y").string()), "");
    EXPECT_FALSE(std::filesystem::exists(tree / "Snapshot-y.zyr"));
    EXPECT_EQ(MakeSnapshotCopy((tree / "missing").string(), (tree / "Snapshot-z").string()), "");
}

// A line without call signalling whose audio simply stops after the idle event: the
// silence of no audio ends the call, which keeps its direction, and the next call gets a
// file of its own.
TEST_F(EngineTest, LineWithoutSignalling_NoAudioIsSilenceAndTheCallKeepsItsType)
{
    Settings().Set(Setting::TelephoneLine, 0);
    StartEngine();
    const int types[] = {3, 2};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        fake_.SetCallState(1, types[n]);
        Settle();
        PushAudio(1, 8000, 0x2A /* loud */, 0xD5);
        window_.Tick(1000);
        fake_.SetCallState(1, 0);
        Settle();
        EXPECT_EQ(Engine().GetCallType(), types[n]);
        for (int tick = 1; tick <= 8; ++tick)
            window_.Tick(1000);
        EXPECT_TRUE(Engine().IsRecording());
        window_.Tick(1000);
        EXPECT_FALSE(Engine().IsRecording());
        ASSERT_TRUE(window_.WaitSaved(static_cast<size_t>(n + 1)));
        EXPECT_EQ(ReadHeader(window_.Saved().back()).callType, types[n]);
        EXPECT_EQ(Engine().GetCallType(), 0);
    }
    EXPECT_EQ(Files(".zyr").size(), 2u);
}

// Stopping the recorder during a call: the audio the plug-in still holds goes into the
// recording, which is kept and announced with its path.
TEST_F(EngineTest, ShutdownDuringACall_KeepsTheHeldAudioAndAnnouncesTheFile)
{
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    fake_.SetCallState(1, 3);
    Settle();
    PushAudio(1, 8000);
    auto hold = reinterpret_cast<int (*)(int, const uint8_t*, const uint8_t*, int)>(
        fake_.lib.Symbol("FakeHoldAudio"));
    ASSERT_NE(hold, nullptr);
    std::vector<uint8_t> a(11200, 0xD5), b(11200, 0xD5);
    ASSERT_EQ(hold(1, a.data(), b.data(), 11200), 11200);
    manager_->Shutdown();
    std::vector<std::string> kept = Files(".zyr");
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(window_.WaitSaved(1));
    EXPECT_EQ(window_.Saved().front(), kept.front());
    std::string audio;
    ReadHeader(kept.front(), &audio);
    EXPECT_EQ(audio.size(), 8000u + 11200u);
}

// Stopping the recorder as a call begins: the plug-in hears of the call only as it closes
// (the capture's last packets) and tells the engine, which still listens and keeps the call
// with its caller ID and audio. The device error that the close itself causes is no news:
// it is neither shown nor does it take the port away.
TEST_F(EngineTest, Shutdown_ACallBegunAsThePluginClosesIsKept)
{
    Settings().Set(Setting::Compress, 0);
    StartEngine();
    fake_.SetStatus(1, 0);
    Settle();
    static FakePlugin* fake = nullptr;
    fake = &fake_;
    fake_.OnClose([] {
        fake->SetCallerID(1, "0800");
        fake->SetCallState(1, 3);
        ASSERT_EQ(fake->Settle(5000), 1); // the engine has switched the port's audio on
        std::vector<uint8_t> a(1600, 0xD5), b(1600, 0xD5);
        ASSERT_EQ(fake->PushAudio(1, a.data(), b.data(), 1600), 1600);
        fake->SetStatus(1, -7);
    });
    manager_->Shutdown();
    std::vector<std::string> kept = Files(".zyr");
    ASSERT_EQ(kept.size(), 1u);
    std::string audio;
    const ReadBack h = ReadHeader(kept.front(), &audio);
    EXPECT_EQ(h.callerId, "0800");
    EXPECT_EQ(h.callType, 3);
    EXPECT_EQ(audio.size(), 1600u);
    const std::vector<int> states = window_.States();
    EXPECT_EQ(std::count(states.begin(), states.end(), -7), 0);
}

// A recording that cannot be created leaves the error showing: no "call recorded" state
// follows it.
TEST_F(EngineTest, FailedRecordingStart_PostsTheErrorAndNoRecordingState)
{
    StartEngine();
    // A folder that cannot be made: a file stands where its parent would be.
    TempTree::WriteAll(tree_ / "a-file", "");
    Settings().SetPath((tree_ / "a-file" / "calls").string() + "/");
    fake_.SetStatus(1, 0);
    Settle();
    fake_.SetCallState(1, 3);
    Settle();
    EXPECT_FALSE(Engine().IsRecording());
    const std::vector<int> states = window_.States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), -100);
    EXPECT_FALSE(Contains(states, -103));
    EXPECT_FALSE(Contains(states, -106));
    EXPECT_FALSE(Contains(states, -101));
    // The code's text alone ("Invalid file path") does not say which file or why.
    const std::string text = manager_->GetStatusText();
    const std::string head = CRecordManager::FileErrorText(3) + "\n\n'" + (tree_ / "a-file/calls/").string();
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(".zyr.tmp': Not a directory")) << text;
    fake_.SetCallState(1, 0);
    Settle();
}
