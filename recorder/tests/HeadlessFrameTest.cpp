#include "recorder/HeadlessFrame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/QVSysUtils.h"
#include "platform/PipeClient.h"
#include "platform/tests/PipeServerStandIn.h"
#include "recorder/MessageLoop.h"
#include "recorder/tests/EngineFixture.h"
#include "tests/support/LoggerCapture.h"

class HeadlessFrameTest : public EngineTest
{
protected:
    void StartFrame()
    {
        manager_ = std::make_unique<CRecordManager>(RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so"});
        frame_ = std::make_unique<HeadlessFrame>(loop_, *manager_);
        frame_->Create();
        Engine().Plugin().SetPauseMs(0);
        opens_ = reinterpret_cast<int (*)()>(fake_.lib.Symbol("FakeOpens"));
    }
    void TearDown() override
    {
        if (manager_)
            manager_->Shutdown();
        frame_.reset();
        unsetenv("ZYR_PREFIX");
        EngineTest::TearDown();
    }

    // A player program inside the install prefix, as the settings may name it: only a
    // root-owned one is used, so root writes it into the test's tree.
    std::string InstalledPlayer(const std::string& script)
    {
        setenv("ZYR_PREFIX", (tree_ / "prefix").c_str(), 1);
        const std::string player = (tree_ / "prefix/bin/ZyRDesktop").string();
        TempTree::WriteAll(player, script);
        std::filesystem::permissions(player, std::filesystem::perms::owner_all);
        return player;
    }

    MessageLoop loop_;
    std::unique_ptr<HeadlessFrame> frame_;
    int (*opens_)() = nullptr;
};

TEST_F(HeadlessFrameTest, SavedRecording_IsAnnouncedToARunningPlayer)
{
    const std::string player = QVSysUtils::GetConfigFolderFor(true, "Quorvane", "ZyR Desktop") + "global.xml";
    // Only the player's presence counts here: the machine's /usr stands for the install
    // prefix, and a root-owned program of it for the player, which any account can name.
    setenv("ZYR_PREFIX", "/usr", 1);
    const std::string installed = "/usr/bin/true";
    TempTree::WriteAll(player, "<profile><section name=\"settings\"><InstallLocation>" + installed +
                                   "</InstallLocation></section></profile>");
    Settings().Load();
    ASSERT_EQ(Settings().Get(Setting::PlayerExists), 1);
    PipeServerStandIn server(platform::PipePath());
    StartFrame();
    Call(1, 3, "123", 800);
    std::vector<std::string> opened;
    for (int i = 0; i < 200 && opened.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        opened = server.Opened();
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), Files(".zyr").front());
}

TEST_F(HeadlessFrameTest, WithoutAPlayer_NothingIsSent)
{
    PipeServerStandIn server(platform::PipePath());
    StartFrame();
    frame_->PostSavedFile("/bin/true");
    frame_->StopNotifier();
    EXPECT_TRUE(server.Opened().empty());
}

TEST_F(HeadlessFrameTest, DeviceErrors_ReloadThePluginOncePerOutage)
{
    StartFrame();
    const int opened = opens_();
    fake_.SetStatus(1, 0);
    Settle();
    loop_.RunPending();
    EXPECT_EQ(frame_->LastState(), 0);
    fake_.SetStatus(1, DEVICE_STATUS_PHONE_NOT_RESPONDING);
    Settle();
    loop_.RunPending();
    EXPECT_EQ(opens_(), opened + 1);
    EXPECT_EQ(frame_->LastState(), -7);
    EXPECT_EQ(manager_->GetPort(), 0);
    frame_->OnSetState(-4); // the same outage: no second reload
    loop_.RunPending();
    EXPECT_EQ(opens_(), opened + 1);
    frame_->OnSetState(0);
    frame_->OnSetState(-5);
    loop_.RunPending();
    EXPECT_EQ(opens_(), opened + 2);
}

TEST_F(HeadlessFrameTest, WindowAtStart_StartsThePlayerWhenTheRecorderIsReady)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the player it starts must be a root-owned program that leaves a mark";
    const std::string marker = (tree_ / "player-started").string();
    const std::string player = InstalledPlayer("#!/bin/sh\ntouch '" + marker + "'\n");
    TempTree::WriteAll(QVSysUtils::GetConfigFolderFor(true, "Quorvane", "ZyR Desktop") + "global.xml",
                       "<profile><section name=\"settings\"><InstallLocation>" + player +
                           "</InstallLocation></section></profile>");
    Settings().Load();
    Settings().Set(Setting::WindowAtStart, 1);
    StartFrame();
    fake_.SetStatus(1, 0);
    Settle();
    loop_.RunPending();
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(fake_.AutoRecord(1), 1); // ready enables capture
}

// A transfer that fails is said once for a run of failures (a pass that runs again for a
// second start meets the same file), as the tray says it once; a saved recording arms the
// next one.
TEST_F(HeadlessFrameTest, TransferFailures_AreLoggedOnceUntilARecordingIsSaved)
{
    LoggerCapture log(AppLog());
    CRecordManager manager(RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so"});
    HeadlessFrame frame(loop_, manager);
    frame.SendTransferError();
    frame.SendTransferError();
    loop_.RunPending();
    EXPECT_EQ(log.Count("Failed to transfer call files"), 1) << log.Text();
    frame.PostSavedFile("/calls/a.zyr");
    frame.SendTransferError();
    frame.SendTransferError();
    loop_.RunPending();
    EXPECT_EQ(log.Count("Failed to transfer call files"), 2) << log.Text();
}

// Not connected (the plug-in waits for its adapter or tap): no reload, and the state stays
// not connected; a device error after it in the same outage reloads nothing either.
TEST_F(HeadlessFrameTest, NotConnected_WaitsWithoutAReload)
{
    StartFrame();
    const int opened = opens_();
    fake_.SetStatus(1, 0);
    Settle();
    loop_.RunPending();
    fake_.SetStatus(1, DEVICE_STATUS_NOT_CONNECTED);
    Settle();
    loop_.RunPending();
    EXPECT_EQ(opens_(), opened);
    EXPECT_EQ(frame_->LastState(), DEVICE_STATUS_NOT_CONNECTED);
    EXPECT_EQ(manager_->GetLastState(), DEVICE_STATUS_NOT_CONNECTED);
    EXPECT_EQ(manager_->GetPort(), 1);
    fake_.SetStatus(1, 0);
    Settle();
    loop_.RunPending();
    EXPECT_EQ(frame_->LastState(), 0);
    EXPECT_EQ(opens_(), opened);
}

// The adapter goes in a call: the plug-in cannot see that call's end and would take the
// phone's next call for more of it, so it is reloaded, once; the plug-in loaded again waits
// for its adapter without a reload.
TEST_F(HeadlessFrameTest, NotConnectedInACall_ReloadsThePluginOnce)
{
    StartFrame();
    const int opened = opens_();
    fake_.SetStatus(1, 0);
    Settle();
    loop_.RunPending();
    fake_.SetCallState(1, 3);
    Settle();
    fake_.SetStatus(1, DEVICE_STATUS_NOT_CONNECTED);
    Settle();
    loop_.RunPending();
    EXPECT_EQ(opens_(), opened + 1);
    fake_.SetCallState(1, 0); // as the plug-in loaded again knows no call
    Settle();
    fake_.SetStatus(1, 0);
    fake_.SetStatus(1, DEVICE_STATUS_NOT_CONNECTED);
    Settle();
    loop_.RunPending();
    EXPECT_EQ(opens_(), opened + 1);
    EXPECT_EQ(frame_->LastState(), DEVICE_STATUS_NOT_CONNECTED);
}

// A device that fails or goes in the middle of a call: the call is kept as a stop keeps it,
// with its direction, its caller and all its audio, whether the plug-in is reloaded or waits.
TEST_F(HeadlessFrameTest, DeviceErrorInACall_TheCallIsKeptWithItsDirectionCallerAndAudio)
{
    Settings().Set(Setting::Compress, 0);
    for (const int error :
         {DEVICE_STATUS_NOT_CONNECTED, DEVICE_STATUS_NO_COMMUNICATION, DEVICE_STATUS_INIT_ERROR}) {
        SCOPED_TRACE(error);
        StartFrame();
        fake_.SetStatus(1, 0);
        Settle();
        loop_.RunPending();
        const size_t before = Files(".zyr").size();
        fake_.SetCallerID(1, "5551234");
        Settle();
        fake_.SetCallState(1, 2);
        Settle();
        PushAudio(1, 16000);
        fake_.SetStatus(1, error);
        Settle();
        loop_.RunPending();
        std::vector<std::string> kept;
        for (int i = 0; i < 500 && kept.size() <= before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            loop_.RunPending();
            kept = Files(".zyr");
        }
        ASSERT_EQ(kept.size(), before + 1);
        std::string audio;
        const ReadBack r = ReadHeader(kept.back(), &audio);
        EXPECT_EQ(r.callType, 2);
        EXPECT_EQ(r.callerId, "5551234");
        EXPECT_EQ(audio.size(), 16000u);
        fake_.SetCallState(1, 0);
        Settle();
        manager_->Shutdown();
        frame_.reset();
        manager_.reset();
        std::filesystem::remove(kept.back());
    }
}
