// Start-up and exit of the player without its window: single instance, the command-line
// file, branding data, and the exit path that saves settings and catalogue.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/PipeClient.h"
#include "player/ZyrDesktopApp.h"
#include "player/tests/CatalogueFixture.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

class ZyrDesktopAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("ZYR_PREFIX", (tree_ / "prefix").c_str(), 1);
        if (const char* cache = getenv("XDG_CACHE_HOME"))
            oldCache_ = cache;
        setenv("XDG_CACHE_HOME", (tree_ / "home/.cache").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ZYR_PREFIX");
        setenv("XDG_CACHE_HOME", oldCache_.c_str(), 1);
        QVSysUtils::SetCompanyAndProduct("Quorvane", "");
    }
    void Branding(const std::string& resourceFile)
    {
        TempTree::WriteAll(tree_ / "common/Quorvane/ZyR Desktop/Configuration/branding.xml",
                           "<profile><section><ResourceFile>" + resourceFile +
                               "</ResourceFile></section></profile>");
    }
    TempTree tree_;
    std::string oldCache_;
};

} // namespace

TEST_F(ZyrDesktopAppTest, SecondStart_ActivatesTheFirst_AndEnds)
{
    CZyrDesktopApp first;
    ASSERT_EQ(first.Start({}), CZyrDesktopApp::StartResult::kRun);
    std::atomic<int> activations{0};
    first.OnCommand([&](const std::string& command) {
        if (command == "activate")
            ++activations;
    });
    {
        CZyrDesktopApp second;
        EXPECT_EQ(second.Start({"/x/call.zyr"}), CZyrDesktopApp::StartResult::kOtherInstance);
    }
    for (int i = 0; i < 100 && activations == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(first.Exit());
}

TEST_F(ZyrDesktopAppTest, OneArgument_IsThePendingFile_TwoAreNone)
{
    {
        CZyrDesktopApp app;
        ASSERT_EQ(app.Start({"/x/call.zyr"}), CZyrDesktopApp::StartResult::kRun);
        EXPECT_FALSE(app.ShowQueryAtStart());
        EXPECT_EQ(app.TakePendingFile(), "/x/call.zyr");
        EXPECT_EQ(app.TakePendingFile(), "");
    }
    CZyrDesktopApp app;
    ASSERT_EQ(app.Start({"/x/a.zyr", "/x/b.zyr"}), CZyrDesktopApp::StartResult::kRun);
    EXPECT_TRUE(app.ShowQueryAtStart());
    EXPECT_EQ(app.TakePendingFile(), "");
}

TEST_F(ZyrDesktopAppTest, Exit_SavesSettingsAndTheChangedCatalogue)
{
    const fs::path calls = tree_ / "home/Documents/My Calls";
    cattest::WriteRecording(calls / "a.zyr");
    CZyrDesktopApp app;
    ASSERT_EQ(app.Start({}), CZyrDesktopApp::StartResult::kRun);
    const std::string cacheFile = app.Cache().GetCacheFile();
    EXPECT_EQ(cacheFile, (tree_ / "home/.cache/Quorvane/ZyR Desktop/ZyRCache.dat").string());
    // The first scan finds the recording; the exit writes it without waiting for the timer.
    for (int i = 0; i < 200 && !app.Cache().FindEntry((calls / "a.zyr").string()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app.Settings().showState = 3;
    EXPECT_TRUE(app.Exit());
    EXPECT_TRUE(fs::exists(tree_ / "home/.config/Quorvane/ZyR Desktop/Configuration/config.xml"));
    const std::string file = TempTree::ReadAll(cacheFile);
    EXPECT_NE(file.find("a\0.\0z\0y\0r\0", 0), std::string::npos);
    EXPECT_EQ(fs::status(cacheFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ZyrDesktopAppTest, Branding_IsDataFromTheInstallFolder)
{
    Branding("../../etc/acme.xml");
    {
        CZyrDesktopApp app;
        EXPECT_EQ(app.Start({}), CZyrDesktopApp::StartResult::kBrandingMissing);
        EXPECT_EQ(app.BrandingError(), "Unable to locate the resources file\n\n(../../etc/acme.xml)\n\nin "
                                       "the system path. Unable to continue.");
    }
    TempTree::WriteAll(
        tree_ / "prefix/share/zyr/branding/acme.xml",
        "<resources><string id=\"1000\">Acme</string><string id=\"128\">Acme Player</string></resources>");
    CZyrDesktopApp app;
    ASSERT_EQ(app.Start({}),
              CZyrDesktopApp::StartResult::kRun); // only the name counts, in the install folder
    EXPECT_EQ(app.Maker(), "Acme");
    EXPECT_EQ(app.Product(), "Acme Player");
    EXPECT_EQ(QVSysUtils::GetProduct(), "Acme Player");
    EXPECT_TRUE(app.Exit());
}

// A recording announced over the pipe reaches the select sink with its catalogue entry,
// also when it lies outside the watched folders; a missing one reaches nothing.
TEST_F(ZyrDesktopAppTest, AnnouncedRecording_ReachesTheSelectSink)
{
    const fs::path recording = tree_ / "elsewhere/announced.zyr";
    cattest::WriteRecording(recording);
    CZyrDesktopApp app;
    ASSERT_EQ(app.Start({}), CZyrDesktopApp::StartResult::kRun);
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::string> selected;
    ASSERT_TRUE(app.StartPipeServer([&](const ZyRCache::EntryPtr& entry) {
        std::lock_guard<std::mutex> g(lock);
        selected.push_back(entry->GetPath());
        cv.notify_all();
    }));
    EXPECT_FALSE(app.StartPipeServer(nullptr)) << "one server";
    for (const fs::path& path : {recording, tree_ / "elsewhere/missing.zyr"}) {
        platform::CQVPipe pipe;
        ASSERT_TRUE(pipe.IsConnected());
        ASSERT_TRUE(pipe.Send(platform::PipeFrame::OpenRecording(path.string())));
        std::vector<uint8_t> reply(platform::CQVPipe::kBufferSize);
        ASSERT_EQ(pipe.Receive(reply.data(), 10), 6);
        int32_t code = -1;
        uint16_t length = 1;
        platform::DecodeFrameHeader(reply, code, length);
        EXPECT_EQ(code, path == recording ? 0x10000002 : 0) << path;
    }
    {
        std::unique_lock<std::mutex> g(lock);
        cv.wait_for(g, std::chrono::seconds(10), [&] { return !selected.empty(); });
        EXPECT_EQ(selected, std::vector<std::string>{recording.string()});
    }
    EXPECT_TRUE(app.Exit());
    EXPECT_FALSE(fs::exists(platform::PipePath())) << "the pipe goes with the player";
}

// The recorder's request is answered at once; the recording is selected when its entry has
// arrived, however long that takes (here the window is busy until the reply was read).
TEST_F(ZyrDesktopAppTest, AnnouncedRecording_IsAnsweredBeforeItIsSelected)
{
    const fs::path recording = tree_ / "calls/announced.zyr";
    cattest::WriteRecording(recording);
    CZyrDesktopApp app;
    ASSERT_EQ(app.Start({}), CZyrDesktopApp::StartResult::kRun);
    std::mutex lock;
    std::condition_variable cv;
    bool replied = false, selected = false, repliedFirst = false;
    ASSERT_TRUE(app.StartPipeServer([&](const ZyRCache::EntryPtr&) {
        std::unique_lock<std::mutex> g(lock);
        repliedFirst = cv.wait_for(g, std::chrono::seconds(5), [&] { return replied; });
        selected = true;
        cv.notify_all();
    }));
    platform::CQVPipe pipe;
    ASSERT_TRUE(pipe.IsConnected());
    ASSERT_TRUE(pipe.Send(platform::PipeFrame::OpenRecording(recording.string())));
    std::vector<uint8_t> reply(platform::CQVPipe::kBufferSize);
    ASSERT_EQ(pipe.Receive(reply.data(), 10), 6);
    int32_t code = -1;
    uint16_t length = 1;
    platform::DecodeFrameHeader(reply, code, length);
    EXPECT_EQ(code, 0x10000002);
    {
        std::unique_lock<std::mutex> g(lock);
        replied = true;
        cv.notify_all();
        EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return selected; }));
    }
    EXPECT_TRUE(repliedFirst) << "the reply waited for the selection";
    EXPECT_TRUE(app.Exit());
}

// Most installations have no branding.xml: its absence is no error.
TEST_F(ZyrDesktopAppTest, MissingBrandingFile_IsNoError)
{
    std::vector<std::string> errors;
    std::mutex lock;
    fs::create_directories(tree_ / "Log");
    AppLog().SetFolder((tree_ / "Log").string() + "/");
    AppLog().SetEnabled(true);
    AppLog().SetCallback([&](const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        if (line.find("*** ERROR ***") != std::string::npos)
            errors.push_back(line);
    });
    {
        CZyrDesktopApp app;
        EXPECT_EQ(app.Start({}), CZyrDesktopApp::StartResult::kRun);
        EXPECT_TRUE(app.Exit());
    }
    AppLog().SetCallback(nullptr);
    for (const auto& line : errors)
        EXPECT_EQ(line.find("branding.xml"), std::string::npos) << line;
}

namespace {

// True when the thread's blocked signals include SIGTERM.
bool ThreadBlocksSigterm(const fs::path& status)
{
    const std::string text = TempTree::ReadAll(status);
    const size_t at = text.find("SigBlk:");
    return at != std::string::npos &&
           (std::stoull(text.substr(at + 7, 17), nullptr, 16) >> (SIGTERM - 1)) & 1;
}

} // namespace

// The player without windows, sent SIGTERM once it runs: every thread it started holds the
// signal back (none of them may be the one the signal kills), and it exits as on its own
// exit, settings and catalogue saved. Run in a child process of its own, as the program runs.
TEST_F(ZyrDesktopAppTest, SigtermWhileRunningWithoutWindow_ExitsCleanly)
{
    const fs::path calls = tree_ / "home/Documents/My Calls";
    cattest::WriteRecording(calls / "a.zyr");
    const fs::path settings = tree_ / "home/.config/Quorvane/ZyR Desktop/Configuration/config.xml";
    const fs::path pipe = tree_ / "run/ZYR";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CZyrDesktopApp app;
        if (app.Start({}) != CZyrDesktopApp::StartResult::kRun)
            _exit(3);
        _exit(app.RunWithoutWindow());
    }
    // Running: the pipe server listens, started after the watcher.
    for (int i = 0; i < 1000 && !fs::exists(pipe); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(pipe));
    int threads = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(child) + "/task")) {
        ++threads;
        // The watcher takes the signal: while it waits for it, the signal is not blocked there.
        if (TempTree::ReadAll(task.path() / "wchan").find("sigtimedwait") != std::string::npos)
            continue;
        if (!ThreadBlocksSigterm(task.path() / "status"))
            ADD_FAILURE() << "SIGTERM reaches thread " << task.path();
    }
    EXPECT_GE(threads, 3); // the loop, its watcher, the catalogue and the pipe server
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(settings)); // written by the exit
}
