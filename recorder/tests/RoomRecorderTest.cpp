// The room recorder engine on an in-process microphone (and once on ALSA's file plugin):
// the recording's header and audio, the gain and its automatic control, pause, the
// refusal during a call, unique names and the lock on the file being written.
#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>

#include "common/CodecG711.h"
#include "common/QVLogger.h"
#include "common/tests/support/ToolRun.h"
#include "platform/FakeSound.h"
#include "platform/SoundDevice.h"
#include "platform/SysInfo.h"
#include "recorder/AudioConversions.h"
#include "recorder/ManagerControl.h"
#include "recorder/RecordEngineRoomRecorder.h"
#include "recorder/RecorderStrings.h"
#include "recorder/RoomRecorderDlg.h"
#include "recorder/TransferCopy.h"
#include "recorder/tests/EngineFixture.h"
#include "recorder/tests/TransferSupport.h"
#include "tests/support/BeforeKeep.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/SyncRefusal.h"

namespace {

constexpr int kBuffer = CRecordEngineRoomRecorder::kBufferSamples;

std::vector<int16_t> Sine(double peak, int samples, double hz = 440)
{
    std::vector<int16_t> v(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        v[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(peak * std::sin(2 * M_PI * hz * i / 8000)));
    return v;
}

class RoomRecorderTest : public EngineTest
{
protected:
    void StartRoom()
    {
        manager_ = std::make_unique<CRecordManager>(
            RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so", nullptr, mic_});
        manager_->Init(&window_, CRecordManager::kRoomRecorderEngine);
        spoken_ = 0;
        ASSERT_TRUE(manager_->IsRoomRecorder());
        ASSERT_TRUE(manager_->RoomRecorder()->IsDeviceOpen());
    }
    // Feeds the samples and waits until the engine has handled every whole buffer.
    void Speak(const std::vector<int16_t>& samples)
    {
        mic_->Feed(samples);
        spoken_ += static_cast<int64_t>(samples.size()) / kBuffer;
        auto* room = manager_->RoomRecorder();
        for (int i = 0; i < 2000 && room->BuffersHandled() < spoken_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(room->BuffersHandled(), spoken_);
    }
    // An uncompressed room recording under way in this folder (made first), ten buffers spoken.
    void RecordTenBuffers(const std::filesystem::path& folder)
    {
        Settings().Set(Setting::Compress, 0);
        std::filesystem::create_directories(folder);
        ASSERT_NO_FATAL_FAILURE(StartRoom());
        ASSERT_EQ(SetRecord(true), 1);
        Speak(std::vector<int16_t>(kBuffer * 10, 5));
    }
    void TearDown() override
    {
        if (manager_)
            Shutdown();
        EngineTest::TearDown();
    }
    // A stop (or a start that stops), bounded: one still waiting for the microphone's thread
    // after 10 s fails the case, and a buffer of silence then lets that thread, and the stop, end.
    int Bounded(const std::function<int()>& stop)
    {
        auto done = std::async(std::launch::async, stop);
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the stop still waits for the microphone's thread after 10 s";
            mic_->Feed(std::vector<int16_t>(kBuffer));
        }
        return done.get();
    }
    int SetRecord(bool on)
    {
        return Bounded([&] { return manager_->SetRecord(on); });
    }
    void Shutdown()
    {
        Bounded([&] {
            manager_.reset();
            return 0;
        });
    }
    // What the file holds for these samples at this gain (A-law, or GSM).
    static std::string Expected(const std::vector<int16_t>& samples, int gain, bool gsm)
    {
        std::vector<int16_t> gained(samples.size() / kBuffer * kBuffer);
        for (size_t i = 0; i < gained.size(); ++i)
            gained[i] = CRecordEngineRoomRecorder::ApplyGain(samples[i], gain);
        // One GSM stream for the whole recording, as a decoder reads it.
        auto bytes = gsm ? EncodeGsmFrames(gained) : LinearToALaw(gained);
        return std::string(bytes.begin(), bytes.end());
    }
    static std::string User()
    {
        std::string user = platform::SafeUserName();
        return user.empty() ? RecorderText(text::kLocalUser) : user;
    }

    std::shared_ptr<platform::FakeSource> mic_ = std::make_shared<platform::FakeSource>();
    int64_t spoken_ = 0;
};

} // namespace

TEST(RoomRecorderGain, MultipliesByHalfTheGainAndSaturates)
{
    struct Case
    {
        int16_t sample;
        int gain;
        int16_t expected;
    } cases[] = {
        {1000, 2, 1000},    {1000, 32, 16000},    {-3, 3, -4}, // truncated toward zero
        {2000, 33, 32767},  {-2000, 33, -32767},               // saturates, never wraps
        {32767, 32, 32767}, {-32768, 32, -32767}, {-32768, 2, -32767}, {0, 32, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRecordEngineRoomRecorder::ApplyGain(c.sample, c.gain), c.expected)
            << c.sample << " x " << c.gain;
}

TEST_F(RoomRecorderTest, ToneBecomesARecordingWithTheMemoHeaderAndTheGainedAudio)
{
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "GSM" : "A-law");
        Settings().Set(Setting::Compress, compress ? 1 : 0);
        Settings().Set(Setting::RoomRecorderAutoGain, 0);
        Settings().Set(Setting::RoomRecorderGain, 3);
        StartRoom();
        manager_->SetComment("kitchen interview");
        ASSERT_EQ(SetRecord(true), 1);
        EXPECT_EQ(window_.States().back(), -103);
        const std::string temp = manager_->RoomRecorder()->GetLastFile() + ".tmp";
        EXPECT_TRUE(IsRecordingHeld(temp)) << "the file being written is locked";
        const auto tone = Sine(15000, kBuffer * 75); // 9 s: gain 3 saturates the peaks
        Speak(tone);
        ASSERT_EQ(SetRecord(false), 0);
        EXPECT_EQ(window_.States().back(), -104);

        const std::string path = manager_->GetLastFile();
        EXPECT_EQ(std::filesystem::path(path).parent_path().string() + "/", calls_);
        EXPECT_EQ(std::filesystem::path(path).filename().string().rfind(User() + "-", 0), 0u) << path;
        EXPECT_FALSE(std::filesystem::exists(temp));
        std::string audio;
        const ReadBack h = ReadHeader(path, &audio);
        EXPECT_EQ(h.version, 4);
        EXPECT_EQ(h.format, compress ? 49 : 6);
        EXPECT_EQ(h.important, 1);
        EXPECT_EQ(h.duration, 75 * kBuffer / 8000);
        EXPECT_EQ(h.callerId, "Memo");
        EXPECT_EQ(h.terminalId, User());
        CQVRecordFileHdr file;
        file.Load(path, "");
        EXPECT_EQ(LegacyHeader::Text(file.hdr.comment), "kitchen interview");
        EXPECT_EQ(audio.size(), 75u * (compress ? 198u : 960u));
        EXPECT_EQ(audio, Expected(tone, 3, compress));
        // After a stop the comment is gone and the next recording is important again.
        EXPECT_EQ(manager_->GetComment(), "");
        EXPECT_TRUE(manager_->GetImportant());
        Shutdown();
        std::filesystem::remove(path);
    }
}

TEST_F(RoomRecorderTest, AutomaticGainRisesInQuietAndFallsAtOnceWhenLoud)
{
    Settings().Set(Setting::Compress, 0);
    Settings().Set(Setting::RoomRecorderAutoGain, 1);
    Settings().Set(Setting::RoomRecorderGain, 20);
    StartRoom();
    ASSERT_EQ(SetRecord(true), 1);
    // Quiet: one step up after more than 8000 samples (nine buffers) below 8000.
    Speak(std::vector<int16_t>(kBuffer * 8, 100));
    EXPECT_EQ(Settings().Get(Setting::RoomRecorderGain), 20);
    Speak(std::vector<int16_t>(kBuffer, 100));
    EXPECT_EQ(Settings().Get(Setting::RoomRecorderGain), 21);
    Speak(std::vector<int16_t>(kBuffer * 9 * 20, 0)); // stops at the top
    EXPECT_EQ(Settings().Get(Setting::RoomRecorderGain), 32);
    // Loud: every gained sample above 30000 takes a step down; a 20000 peak ends at 3.
    Speak(Sine(20000, kBuffer * 2));
    EXPECT_EQ(Settings().Get(Setting::RoomRecorderGain), 3);
    SetRecord(false);
}

TEST_F(RoomRecorderTest, PausedAudioIsNeitherWrittenNorCounted)
{
    Settings().Set(Setting::Compress, 0);
    Settings().Set(Setting::RoomRecorderAutoGain, 0);
    Settings().Set(Setting::RoomRecorderGain, 2);
    StartRoom();
    ASSERT_EQ(SetRecord(true), 1);
    const auto first = Sine(1000, kBuffer * 50);
    Speak(first);
    manager_->SetPause(true);
    EXPECT_TRUE(manager_->IsPaused());
    Speak(Sine(9000, kBuffer * 50));
    manager_->SetPause(false);
    const auto last = Sine(2000, kBuffer * 50);
    Speak(last);
    SetRecord(false);
    std::string audio;
    EXPECT_EQ(ReadHeader(manager_->GetLastFile(), &audio).duration, 100 * kBuffer / 8000);
    EXPECT_EQ(audio, Expected(first, 2, false) + Expected(last, 2, false));
}

TEST_F(RoomRecorderTest, ACallInProgressRefusesAStartAndStopsARecording)
{
    StartRoom();
    manager_->SetInCall(true);
    EXPECT_EQ(SetRecord(true), 0);
    EXPECT_TRUE(Files(".zyr").empty());
    EXPECT_TRUE(Files(".zyr.tmp").empty());
    manager_->SetInCall(false);
    ASSERT_EQ(SetRecord(true), 1);
    manager_->SetInCall(true);
    manager_->SetPause(true); // a call keeps the paused flag as it is
    EXPECT_FALSE(manager_->IsPaused());
    EXPECT_EQ(SetRecord(true), 0); // stops
    EXPECT_EQ(Files(".zyr").size(), 1u);
    // A second start while recording stops too (the request toggles).
    manager_->SetInCall(false);
    manager_->Init(&window_, CRecordManager::kRoomRecorderEngine);
    ASSERT_EQ(SetRecord(true), 1);
    EXPECT_EQ(SetRecord(true), 0);
}

TEST_F(RoomRecorderTest, ANameTakenMeanwhileIsNeverOverwritten)
{
    Settings().Set(Setting::Compress, 0);
    StartRoom();
    ASSERT_EQ(SetRecord(true), 1);
    const std::string planned = manager_->RoomRecorder()->GetLastFile();
    // Another recording took the name (the same second): it keeps it.
    {
        std::ofstream(planned) << "someone else's";
    }
    Speak(std::vector<int16_t>(kBuffer * 2, 5));
    SetRecord(false);
    const std::string kept = manager_->GetLastFile();
    EXPECT_NE(kept, planned);
    EXPECT_EQ(kept, planned.substr(0, planned.size() - 4) + "-1.zyr");
    EXPECT_EQ(TempTree::ReadAll(planned), "someone else's");
    EXPECT_EQ(ReadHeader(kept).callerId, "Memo");

    // A recording started while that name lies there takes the next free one at once (the
    // microphone is opened again for it, as the window does).
    manager_->Init(&window_, CRecordManager::kRoomRecorderEngine);
    ASSERT_EQ(SetRecord(true), 1);
    const std::string second = manager_->RoomRecorder()->GetLastFile();
    EXPECT_TRUE(second != planned && second != kept) << second;
    SetRecord(false);
    EXPECT_EQ(Files(".zyr").size(), 3u);
}

// The recordings folder deleted before a room recording is made again for it; renamed
// during one, the recording ends as a kept recording where its file now is.
TEST_F(RoomRecorderTest, AFolderDeletedBeforeOrRenamedDuringARecordingKeepsIt)
{
    Settings().Set(Setting::Compress, 0);
    StartRoom();
    std::filesystem::remove_all(calls_);
    ASSERT_EQ(SetRecord(true), 1) << "the folder is made again";
    Speak(std::vector<int16_t>(kBuffer * 2, 5));
    SetRecord(false);
    ASSERT_EQ(Files(".zyr").size(), 1u);

    manager_->Init(&window_, CRecordManager::kRoomRecorderEngine);
    ASSERT_EQ(SetRecord(true), 1);
    const std::string moved = (tree_ / "moved").string();
    std::filesystem::rename(calls_, moved);
    Speak(std::vector<int16_t>(kBuffer * 20, 5));
    SetRecord(false);
    const std::string kept = manager_->GetLastFile();
    EXPECT_EQ(std::filesystem::path(kept).parent_path().string(), moved);
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    EXPECT_TRUE(RecordingFiles(moved, ".zyr.tmp").empty()) << "nothing left unfinished";
    EXPECT_EQ(ReadHeader(kept).duration, 20 * kBuffer / 8000);
}

// The folder a room recording is written into (the recordings folder, or the local buffer)
// deleted in the middle of the recording, or at the program's end: the recording, which the
// open file still holds, is kept whole in the folder made again; made again meanwhile by
// someone else, it is kept there. A file put in the folder's place lets no folder be made: the
// user is told which recording and why, and the recorder stops as it should.
TEST_F(RoomRecorderTest, AFolderDeletedDuringARecordingIsMadeAgainAndTheRecordingKept)
{
    struct Case
    {
        const char* name;
        bool buffered;    // written into a local buffer beside the recordings folder
        bool madeAgain;   // an empty folder is there again before the stop
        bool fileInPlace; // a file takes the folder's name before the stop
        bool atShutdown;  // the recorder ends in place of a stop
    } cases[] = {
        {"path", false, false, false, false},
        {"buffer", true, false, false, false},
        {"made again", false, true, false, false},
        {"at shutdown", false, false, false, true},
        {"a file in its place", false, false, true, false},
    };
    Settings().Set(Setting::Compress, 0);
    Settings().Set(Setting::RoomRecorderAutoGain, 0);
    Settings().Set(Setting::RoomRecorderGain, 2);
    const std::vector<int16_t> said(kBuffer * 25, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = tree_ / (c.buffered ? "buffer" : "calls");
        Settings().SetLocalBuffer(c.buffered ? folder.string() + "/" : std::string());
        std::filesystem::create_directories(folder);
        StartRoom();
        ASSERT_EQ(SetRecord(true), 1);
        Speak({said.begin(), said.begin() + kBuffer * 10});
        std::filesystem::remove_all(folder);
        Speak({said.begin() + kBuffer * 10, said.end()}); // written on after the deletion
        if (c.madeAgain)
            std::filesystem::create_directories(folder);
        if (c.fileInPlace)
            TempTree::WriteAll(folder, "not a folder");
        if (c.atShutdown)
            Shutdown();
        else
            EXPECT_EQ(SetRecord(false), 0);
        if (c.fileInPlace) {
            // Said as a folder that cannot be made is: which folder, and why.
            const std::string why = "it cannot be made: '" + folder.string() + "' is no folder";
            const std::string status = manager_->GetStatusText();
            EXPECT_NE(status.find("'" + folder.string() + "/"), std::string::npos) << status;
            EXPECT_NE(status.find(why), std::string::npos) << status;
            const std::string problem = manager_->GetFolderProblem();
            EXPECT_EQ(problem.find("Cannot record into the folder '" + folder.string() + "/': " + why + "."),
                      0u)
                << problem;
            EXPECT_EQ(window_.States().back(), -104) << "the recorder stops";
            // The folder back, the next recording is kept there and the problem is over.
            std::filesystem::remove(folder);
            manager_->Init(&window_, CRecordManager::kRoomRecorderEngine);
            ASSERT_EQ(SetRecord(true), 1);
            EXPECT_EQ(manager_->GetFolderProblem(), "");
            SetRecord(false);
            EXPECT_EQ(RecordingFiles(folder, ".zyr").size(), 1u);
            Shutdown();
            std::filesystem::remove_all(folder);
            continue;
        }
        const std::string last = manager_ ? manager_->GetLastFile() : std::string();
        if (manager_)
            Shutdown(); // the transfer's pass, moving it on from a local buffer, is over then
        const auto found = [&] {
            std::vector<std::filesystem::path> all = RecordingFiles(folder, ".zyr");
            if (c.buffered)
                for (const auto& f : RecordingFiles(calls_, ".zyr"))
                    all.push_back(f);
            return all;
        };
        const std::vector<std::filesystem::path> kept = found();
        EXPECT_EQ(kept.size(), 1u) << "the recording is lost";
        EXPECT_TRUE(RecordingFiles(folder, ".zyr.tmp").empty()) << "nothing left unfinished";
        if (kept.size() == 1) {
            std::string audio;
            EXPECT_EQ(ReadHeader(kept[0].string(), &audio).duration, 25 * kBuffer / 8000);
            EXPECT_EQ(audio, Expected(said, 2, false));
            if (!last.empty()) {
                EXPECT_EQ(std::filesystem::path(last).filename(), kept[0].filename());
            }
        }
        for (const auto& f : kept)
            std::filesystem::remove(f);
        std::filesystem::remove_all(folder);
    }
}

// The folder deleted during a recording, and deleted again right at the stop, just after the
// recording was written again into it (a user's delete that lands with the stop): the recording
// is still kept whole.
TEST_F(RoomRecorderTest, AFolderDeletedAgainRightAtTheStopKeepsTheRecording)
{
    Settings().Set(Setting::Compress, 0);
    Settings().Set(Setting::RoomRecorderAutoGain, 0);
    Settings().Set(Setting::RoomRecorderGain, 2);
    const std::filesystem::path folder = calls_;
    const std::vector<int16_t> said(kBuffer * 20, 7);
    StartRoom();
    ASSERT_EQ(SetRecord(true), 1);
    Speak({said.begin(), said.begin() + kBuffer * 10});
    std::filesystem::remove_all(folder);
    Speak({said.begin() + kBuffer * 10, said.end()});
    bool deletedAgain = false;
    // The log heard as it is written: into a file of this test's own.
    const bool logging = AppLog().IsEnabled();
    AppLog().SetEnabled(true);
    AppLog().SetFolder(tree_.Root().string());
    AppLog().SetCallback([&](const std::string& line) {
        if (!deletedAgain && line.find("is written again as") != std::string::npos) {
            deletedAgain = true;
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    });
    EXPECT_EQ(SetRecord(false), 0);
    AppLog().SetCallback(nullptr);
    AppLog().SetFolder("/nonexistent");
    AppLog().SetEnabled(logging);
    EXPECT_TRUE(deletedAgain);
    const std::string status = manager_->GetStatusText();
    Shutdown();
    const std::vector<std::filesystem::path> kept = RecordingFiles(folder, ".zyr");
    ASSERT_EQ(kept.size(), 1u) << "the recording is lost: " << status;
    EXPECT_TRUE(RecordingFiles(folder, ".zyr.tmp").empty()) << "nothing left unfinished";
    std::string audio;
    EXPECT_EQ(ReadHeader(kept[0].string(), &audio).duration, 20 * kBuffer / 8000);
    EXPECT_EQ(audio, Expected(said, 2, false));
}

// The folder a room recording is written into taken away right at the stop, after the recording's
// last write and right before it takes its final name: deleted, renamed, or the recording's file
// deleted alone. The recording is kept whole where its file now is, or in its folder made again.
TEST_F(RoomRecorderTest, AFolderTakenAwayRightBeforeTheRecordingIsNamedKeepsIt)
{
    enum What { kFolderDeleted, kFolderRenamed, kFileDeleted };
    const std::pair<const char*, What> cases[] = {{"folder deleted", kFolderDeleted},
                                                  {"folder renamed", kFolderRenamed},
                                                  {"file deleted", kFileDeleted}};
    Settings().Set(Setting::Compress, 0);
    Settings().Set(Setting::RoomRecorderAutoGain, 0);
    Settings().Set(Setting::RoomRecorderGain, 2);
    const std::filesystem::path folder = calls_, moved = tree_ / "moved";
    const std::vector<int16_t> said(kBuffer * 20, 7);
    for (const auto& [name, what] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(moved);
        std::filesystem::create_directories(folder);
        StartRoom();
        ASSERT_EQ(SetRecord(true), 1);
        Speak(said);
        beforekeep::Act before([&, what = what](const std::string& file) {
            std::error_code ec;
            if (what == kFolderDeleted)
                std::filesystem::remove_all(folder, ec);
            else if (what == kFolderRenamed)
                std::filesystem::rename(folder, moved, ec);
            else
                std::filesystem::remove(file, ec);
            EXPECT_FALSE(ec) << ec.message();
        });
        EXPECT_EQ(SetRecord(false), 0);
        EXPECT_EQ(before.Done(), 1);
        const std::string status = manager_->GetStatusText();
        const std::string last = manager_->GetLastFile();
        Shutdown();
        const std::filesystem::path kept = what == kFolderRenamed ? moved : folder;
        const std::vector<std::filesystem::path> files = RecordingFiles(kept, ".zyr");
        if (files.size() != 1u) {
            ADD_FAILURE() << "the recording is lost: " << status;
            std::filesystem::remove_all(folder);
            continue;
        }
        EXPECT_TRUE(std::filesystem::exists(last) && std::filesystem::equivalent(files[0], last)) << last;
        EXPECT_TRUE(RecordingFiles(kept, ".zyr.tmp").empty()) << "nothing left unfinished";
        std::string audio;
        EXPECT_EQ(ReadHeader(files[0].string(), &audio).duration, 20 * kBuffer / 8000);
        EXPECT_EQ(audio, Expected(said, 2, false));
        std::filesystem::remove_all(folder);
    }
}

// The folder a room recording is written into replaced by a file right at the stop, before the
// recording takes its final name: it cannot be written again there, and the user is told which
// folder and why, as for a folder that cannot be made.
TEST_F(RoomRecorderTest, AFolderReplacedByAFileRightBeforeTheRecordingIsNamedIsSaidWithTheReason)
{
    const std::filesystem::path folder = std::filesystem::path(calls_).parent_path();
    ASSERT_NO_FATAL_FAILURE(RecordTenBuffers(folder));
    beforekeep::Act before([&](const std::string&) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::ofstream(folder) << "in the way";
    });
    SetRecord(false);
    EXPECT_EQ(before.Done(), 1);
    const std::string why = "it cannot be made: '" + folder.string() + "' is no folder";
    EXPECT_EQ(
        manager_->GetFolderProblem().find("Cannot record into the folder '" + folder.string() + "/': " + why),
        0u)
        << manager_->GetFolderProblem();
    EXPECT_NE(manager_->GetStatusText().find(why), std::string::npos) << manager_->GetStatusText();
    Shutdown();
    std::filesystem::remove(folder);
}

// A disk that stops taking writes as the recording stops (its header cannot be made sure on the
// disk): the recording is not given its final name with a header that may not be there; it is
// left unfinished for the recovery, and the write failure is said.
TEST_F(RoomRecorderTest, ARecordingWhoseHeaderCannotBeSyncedIsLeftForTheRecovery)
{
    const std::filesystem::path folder = std::filesystem::path(calls_).parent_path();
    ASSERT_NO_FATAL_FAILURE(RecordTenBuffers(folder));
    syncrefusal::Refuse() = true;
    SetRecord(false);
    syncrefusal::Refuse() = false;
    const std::string status = manager_->GetStatusText();
    Shutdown();
    EXPECT_TRUE(RecordingFiles(folder, ".zyr").empty()) << "named though not on the disk";
    EXPECT_EQ(RecordingFiles(folder, ".zyr.tmp").size(), 1u) << "left for the recovery";
    EXPECT_EQ(status.find(CRecordManager::FileErrorText(1236)), 0u) << status;
}

// The folder deleted during a recording on a disk that is full by the stop: the recording cannot
// be written again, and the user is told which folder and why, as for a folder that cannot be
// made.
TEST_F(RoomRecorderTest, AFolderDeletedDuringARecordingOnAFullDiskIsSaidWithTheReason)
{
    Settings().Set(Setting::Compress, 0);
    const std::filesystem::path disk = tree_ / "disk", folder = disk / "calls";
    Settings().SetPath(folder.string() + "/");
    const int code = transfertest::OnTinyDisk(disk, "1m", [&] {
        std::filesystem::create_directories(folder);
        StartRoom();
        int failed = SetRecord(true) == 1 ? 0 : 1;
        Speak(std::vector<int16_t>(kBuffer * 10, 5));
        std::filesystem::remove_all(folder);
        transfertest::FillUp(disk);
        SetRecord(false);
        const std::string problem = manager_->GetFolderProblem();
        const std::string expected =
            "Cannot record into the folder '" + folder.string() + "/': No space left on device.";
        if (problem.find(expected) != 0) {
            std::fprintf(stderr, "said: %s\nnot: %s\n", problem.c_str(), expected.c_str());
            failed = 1;
        }
        const std::string status = manager_->GetStatusText();
        if (status.find("No space left on device") == std::string::npos ||
            status.find(CRecordManager::FileErrorText(WindowsFileError(ENOSPC))) != 0) {
            std::fprintf(stderr, "the status says: %s\n", status.c_str());
            failed = 1;
        }
        if (!RecordingFiles(folder, ".zyr.tmp").empty()) {
            std::fprintf(stderr, "a part copy is left behind\n");
            failed = 1;
        }
        Shutdown();
        return failed;
    });
    if (code == transfertest::kNoTinyDisk)
        GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor a user namespace)";
    EXPECT_EQ(code, 0) << "see the failed checks above";
}

// A disk that fills up during a recording, and takes files again later in it: the buffers that did
// not fit are left out whole, and the header states the audio the file holds, as sox decodes it
// (it used to count the buffers that failed too: 10 s stated for 7.4 s kept).
TEST_F(RoomRecorderTest, ADiskFullDuringARecordingLeavesAHeaderThatStatesWhatTheFileHolds)
{
    Settings().Set(Setting::RoomRecorderAutoGain, 0);
    Settings().Set(Setting::RoomRecorderGain, 2);
    const std::filesystem::path disk = tree_ / "disk", folder = disk / "calls";
    Settings().SetPath(folder.string() + "/");
    for (const bool gsm : {false, true}) {
        SCOPED_TRACE(gsm ? "GSM" : "A-law");
        Settings().Set(Setting::Compress, gsm ? 1 : 0);
        const int room = gsm ? 8192 : 40960; // bytes left free once the recording has begun
        const int code = transfertest::OnTinyDisk(disk, "1m", [&] {
            int failed = 0;
            const auto check = [&](bool ok, const std::string& what) {
                if (!ok) {
                    std::fprintf(stderr, "failed: %s\n", what.c_str());
                    ++failed;
                }
            };
            std::filesystem::create_directories(folder);
            StartRoom();
            check(SetRecord(true) == 1, "the recording starts");
            transfertest::FillUp(disk);
            const std::filesystem::path filler = disk / "filler";
            std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - room);
            // 8 s, of which about 5 fit (A-law; GSM about 6.5); then room again for 2 s more.
            Speak(Sine(9000, kBuffer * 67, 700));
            std::filesystem::remove(filler);
            Speak(Sine(9000, kBuffer * 17, 700));
            SetRecord(false);
            const std::string kept = manager_->GetLastFile();
            Shutdown();
            std::string audio;
            const int duration = ReadHeader(kept, &audio).duration;
            const size_t perBuffer = Expected(std::vector<int16_t>(kBuffer), 2, gsm).size();
            check(audio.size() % perBuffer == 0, "whole buffers: " + std::to_string(audio.size()));
            const int64_t held = static_cast<int64_t>(audio.size() / perBuffer) * kBuffer;
            check(held < kBuffer * 84,
                  "the disk was full for a while: " + std::to_string(held) + " samples kept");
            check(duration == held / 8000, "stated " + std::to_string(duration) + " s for " +
                                               std::to_string(held / 8000.0) + " s kept");
            if (tooltest::HaveTool("sox")) {
                const std::string in = (tree_ / "audio.raw").string(), out = (tree_ / "decoded.raw").string();
                TempTree::WriteAll(in, audio);
                check(tooltest::RunTool("sox -t " + std::string(gsm ? "gsm" : "al") + " -r 8000 -c 1 " + in +
                                        " -t raw -e signed -b 16 -L " + out) == 0,
                      "sox decodes it");
                const int64_t decoded = static_cast<int64_t>(TempTree::ReadAll(out).size() / 2);
                check(decoded == held && duration == decoded / 8000,
                      "sox decodes " + std::to_string(decoded) + " samples; stated " +
                          std::to_string(duration) + " s");
            }
            return failed;
        });
        if (code == transfertest::kNoTinyDisk)
            GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor a user namespace)";
        EXPECT_EQ(code, 0) << "see the failed checks above";
    }
}

TEST_F(RoomRecorderTest, AMissingMicrophoneIsAnAudioError)
{
    mic_->FailOpen(platform::kSoundNoDriver);
    manager_ = std::make_unique<CRecordManager>(
        RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so", nullptr, mic_});
    manager_->Init(&window_, CRecordManager::kRoomRecorderEngine);
    EXPECT_EQ(manager_->GetStatusText(), CRecordManager::AudioErrorText(6));
    EXPECT_EQ(window_.States().back(), -100);
    EXPECT_EQ(SetRecord(true), 0);
    EXPECT_TRUE(Files(".zyr.tmp").empty()) << "a refused start leaves no file";
}

TEST_F(RoomRecorderTest, RecordsThroughAlsa)
{
    // ALSA's file plugin reads the microphone from a raw file named in a configuration.
    const auto tone = Sine(12000, kBuffer * 20, 300);
    const auto input = tree_ / "mic.raw";
    {
        std::ofstream out(input, std::ios::binary);
        for (int16_t s : tone)
            out.put(static_cast<char>(s & 0xff)).put(static_cast<char>((s >> 8) & 0xff));
    }
    const auto conf = tree_ / "asound.conf";
    std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\npcm.zyrmic { type file slave.pcm null file \""
                        << (tree_ / "unused.raw").string() << "\" infile \"" << input.string()
                        << "\" format raw }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("ZYR_ALSA_PCM", "zyrmic", 1);
    Settings().Set(Setting::Compress, 0);
    Settings().Set(Setting::RoomRecorderAutoGain, 0);
    Settings().Set(Setting::RoomRecorderGain, 2);
    manager_ = std::make_unique<CRecordManager>(RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so"});
    manager_->Init(&window_, CRecordManager::kRoomRecorderEngine);
    ASSERT_EQ(manager_->SetRecord(true), 1);
    // The input file ends in silence from the null device: wait for the tone's whole length.
    const std::string temp = manager_->RoomRecorder()->GetLastFile() + ".tmp";
    for (int i = 0; i < 1000 && std::filesystem::file_size(temp) < LegacyHeader::kSize + tone.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    manager_->SetRecord(false);
    unsetenv("ALSA_CONFIG_PATH");
    setenv("ZYR_ALSA_PCM", "null", 1);
    std::string audio;
    ReadHeader(manager_->GetLastFile(), &audio);
    ASSERT_GE(audio.size(), tone.size());
    EXPECT_EQ(audio.substr(0, tone.size()), Expected(tone, 2, false));
}

namespace {

// A room's sound that never repeats: a sample lost anywhere shifts everything after it.
std::vector<int16_t> RoomNoise(int samples)
{
    std::vector<int16_t> room(static_cast<size_t>(samples));
    uint32_t seed = 12345;
    for (int16_t& s : room) {
        seed = seed * 1103515245 + 12345;
        s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 24000) - 12000);
    }
    return room;
}

void WriteRaw(const std::filesystem::path& path, const std::vector<int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary);
    for (int16_t s : samples)
        out.put(static_cast<char>(s & 0xff)).put(static_cast<char>((s >> 8) & 0xff));
}

// The microphone's card, whose reading thread a loaded machine holds up once, two seconds in,
// as a thread waits for the processor.
class HeldUpMic final : public platform::PcmSource
{
public:
    HeldUpMic(std::shared_ptr<platform::PcmSource> card, std::chrono::milliseconds hold)
        : card_(std::move(card)), hold_(hold)
    {
    }
    int Open(const platform::SoundFormat& format) override { return card_->Open(format); }
    int Start() override { return card_->Start(); }
    long Read(std::span<std::int16_t> samples) override
    {
        if (read_ >= 16000 && !held_) {
            held_ = true;
            std::this_thread::sleep_for(hold_);
        }
        const long r = card_->Read(samples);
        if (r > 0)
            read_ += r;
        return r;
    }
    void Interrupt() override { card_->Interrupt(); }
    void Stop() override { card_->Stop(); }
    void Close() override { card_->Close(); }

private:
    std::shared_ptr<platform::PcmSource> card_;
    std::chrono::milliseconds hold_;
    long read_ = 0; // the reading thread's own
    bool held_ = false;
};

} // namespace

// A card on the wall clock whose microphone hears a room from its first start on. The thread
// reading it is held up a second once (as on a busy machine): the card keeps that
// audio, and the recording holds the room's sound from its first sample on without a gap.
TEST_F(RoomRecorderTest, OnACardRunningInRealTimeTheRecordingStartsWithTheFirstSampleAfterRecord)
{
    const auto room = RoomNoise(8000 * 8);
    const auto input = tree_ / "mic.raw";
    WriteRaw(input, room);
    const auto conf = tree_ / "asound.conf";
    std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\npcm_type.zyrclock { lib \"" << ZYR_ALSA_CLOCK_PCM
                        << "\" }\npcm.zyrmic { type zyrclock infile \"" << input.string() << "\" }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("ZYR_ALSA_PCM", "zyrmic", 1);
    Settings().Set(Setting::Compress, 0);
    Settings().Set(Setting::RoomRecorderAutoGain, 0);
    Settings().Set(Setting::RoomRecorderGain, 2);
    manager_ = std::make_unique<CRecordManager>(RecorderPaths{
        ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so", nullptr,
        std::make_shared<HeldUpMic>(platform::MakeAlsaSource(), std::chrono::milliseconds(1000))});
    manager_->Init(&window_, CRecordManager::kRoomRecorderEngine);
    const auto record = std::chrono::steady_clock::now();
    ASSERT_EQ(manager_->SetRecord(true), 1);
    const std::string temp = manager_->RoomRecorder()->GetLastFile() + ".tmp";
    const size_t fiveSeconds = LegacyHeader::kSize + 8000 * 5;
    for (int i = 0; i < 1000 && std::filesystem::file_size(temp) < fiveSeconds; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double listened = std::chrono::duration<double>(std::chrono::steady_clock::now() - record).count();
    manager_->SetRecord(false);
    unsetenv("ALSA_CONFIG_PATH");
    setenv("ZYR_ALSA_PCM", "null", 1);
    std::string audio;
    ReadHeader(manager_->GetLastFile(), &audio);
    std::printf("room recording: %.2f s recorded, Stop %.2f s after Record\n", audio.size() / 8000.0,
                listened);
    ASSERT_GE(audio.size(), fiveSeconds - LegacyHeader::kSize) << "the recording stopped growing";
    // Judged by the card's own samples, not by the clock: what the card held when Stop came
    // may go, but every sample before it is the room's next one.
    const std::string expected = Expected(room, 2, false);
    ASSERT_LE(audio.size(), expected.size());
    const auto differ = std::mismatch(audio.begin(), audio.end(), expected.begin());
    EXPECT_EQ(differ.first, audio.end())
        << "the recording leaves the room's sound at " << (differ.first - audio.begin()) / 8000.0 << " s";
}

// A sound device that takes two seconds to open (as some cards and sound servers do), in a
// room whose sound is known from a moment on: the recording begins with the sound of the
// moment Record is clicked, because the window opened the device before. Judged against the
// click as it came, however late a loaded machine let the window get there: a device opened
// at Record could give its first sample no sooner than its opening takes.
TEST_F(RoomRecorderTest, ASlowDeviceOpenedWithTheWindowLosesNothingAfterRecord)
{
    constexpr int kOpenMs = 2000;
    const std::vector<int16_t> room = RoomNoise(8000 * 12);
    const auto input = tree_ / "room.raw";
    WriteRaw(input, room);
    const auto conf = tree_ / "asound.conf";
    std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\npcm_type.zyrclock { lib \"" << ZYR_ALSA_CLOCK_PCM
                        << "\" }\npcm.zyrmic { type zyrclock infile \"" << input.string() << "\" opendelay "
                        << kOpenMs << " }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("ZYR_ALSA_PCM", "zyrmic", 1);
    const auto monotonic = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec + now.tv_nsec / 1e9;
    };
    const double epoch = monotonic();
    setenv("ZYR_CLOCK_EPOCH", std::to_string(epoch).c_str(), 1);
    Settings().Set(Setting::Compress, 0);
    Settings().Set(Setting::RoomRecorderAutoGain, 0);
    Settings().Set(Setting::RoomRecorderGain, 2);
    manager_ = std::make_unique<CRecordManager>(RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so"});
    manager_->Init(&window_);
    ManagerControl control(*manager_);
    CRoomRecorderDlg dlg(Settings(), control);
    dlg.OnInitDialog();
    // The user looks at the window a moment before clicking.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double click = monotonic() - epoch;
    dlg.OnRecord();
    ASSERT_TRUE(manager_->IsRecording());
    const std::string temp = manager_->RoomRecorder()->GetLastFile() + ".tmp";
    for (int i = 0; i < 1000 && std::filesystem::file_size(temp) < LegacyHeader::kSize + 16000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dlg.OnStop();
    dlg.OnClose();
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("ZYR_CLOCK_EPOCH");
    setenv("ZYR_ALSA_PCM", "null", 1);
    std::string audio;
    ReadHeader(manager_->RoomRecorder()->GetLastFile(), &audio);
    ASSERT_GE(audio.size(), 800u);
    const std::vector<uint8_t> sounded = LinearToALaw(room);
    const std::string all(sounded.begin(), sounded.end());
    const size_t at = all.find(audio.substr(0, 400));
    ASSERT_NE(at, std::string::npos) << "the recording is not the room's sound";
    const double late = at / 8000.0 - click;
    std::printf(
        "room recording after Record (clicked %.3f s in): the first %.3f s after the click are missing\n",
        click, late);
    EXPECT_GT(late, -0.001) << "the recording holds sound from before Record";
    EXPECT_LT(late, kOpenMs / 1000.0) << "the recording begins " << late << " s after Record";
}

// The GSM case fails with an encoder started afresh for every buffer: sox then decodes the
// tone more than twice as loud.
TEST_F(RoomRecorderTest, SoxDecodesTheRecordedAudioBackToTheTone)
{
    if (!tooltest::HaveTool("sox"))
        GTEST_SKIP() << "sox missing";
    Settings().Set(Setting::RoomRecorderAutoGain, 0);
    Settings().Set(Setting::RoomRecorderGain, 2); // the tone as it is
    const auto tone = Sine(9000, kBuffer * 25, 700);
    struct Case
    {
        bool gsm;
        const char* type;
        double minSnrDb; // waveform match: A-law is near transparent, GSM only keeps the sound
    } cases[] = {{false, "al", 30}, {true, "gsm", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Settings().Set(Setting::Compress, c.gsm ? 1 : 0);
        StartRoom();
        ASSERT_EQ(SetRecord(true), 1);
        Speak(tone);
        SetRecord(false);
        std::string audio;
        ReadHeader(manager_->GetLastFile(), &audio);
        const std::string in = (tree_ / "audio.raw").string(), out = (tree_ / "decoded.raw").string();
        TempTree::WriteAll(in, audio);
        ASSERT_EQ(tooltest::RunTool("sox -t " + std::string(c.type) + " -r 8000 -c 1 " + in +
                                    " -t raw -e signed -b 16 -L " + out),
                  0);
        const std::string raw = TempTree::ReadAll(out);
        ASSERT_EQ(raw.size(), tone.size() * 2);
        double signal = 0, noise = 0, decodedEnergy = 0;
        for (size_t i = 0; i < tone.size(); ++i) {
            const int16_t d = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                                   static_cast<uint8_t>(raw[2 * i + 1]) << 8);
            signal += double(tone[i]) * tone[i];
            noise += double(d - tone[i]) * (d - tone[i]);
            decodedEnergy += double(d) * d;
        }
        EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), c.minSnrDb);
        EXPECT_NEAR(std::sqrt(decodedEnergy / signal), 1.0, 0.3); // same loudness
        Shutdown();
    }
}

TEST_F(RoomRecorderTest, ARecordingRunningAtShutdownIsKept)
{
    Settings().Set(Setting::Compress, 0);
    StartRoom();
    ASSERT_EQ(SetRecord(true), 1);
    Speak(std::vector<int16_t>(kBuffer * 10, 300));
    Shutdown();
    EXPECT_TRUE(Files(".zyr.tmp").empty());
    ASSERT_EQ(Files(".zyr").size(), 1u);
    std::string audio;
    EXPECT_EQ(ReadHeader(Files(".zyr")[0], &audio).duration, 1);
    EXPECT_EQ(audio.size(), 10u * kBuffer);
}
