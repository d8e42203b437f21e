// The global hotkeys on a real (virtual) X display: a key pressed with xdotool, while no
// window of ours has the focus, reaches the Playback page as its button; a key that is not
// one of the four is not taken.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <thread>

#include "player/PlaybackDlg.h"
#include "player/tests/CatalogueFixture.h"
#include "player/tests/PageFakes.h"
#include "player/ui/GlobalHotkeys.h"
#include "tests/support/VirtualDisplay.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kXdotool = "/usr/bin/xdotool";

// Spawns xdotool to press one key on the given display, with the child's pid added to a
// ChildReaper; true only when it exits with status 0 within 10000 ms.
bool SendKey(const std::string& display, const std::string& key)
{
    platform::Process p = platform::Process::Spawn(kXdotool, {"key", key}, {"DISPLAY=" + display});
    ChildReaper reaper;
    reaper.Add(p.Pid());
    const auto status = p.Wait(10000);
    return status && *status == 0;
}

// Pumps Qt events every 10 ms for up to about 5000 ms and returns as soon as done() holds; the
// last check catches a state reached during the final sleep.
template <class F> bool ProcessUntil(F done)
{
    for (int waited = 0; waited < 5000; waited += 10) {
        QApplication::processEvents();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

} // namespace

TEST(HotkeysXvfb, AKeyFromXdotool_ReachesThePlayerAsPlay)
{
    if (!VirtualDisplay::Available() || !fs::exists(kXdotool))
        GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps.sh)";
    TempTree tree;
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "no virtual X display could be started";
    // Both variables are set before the QApplication is built, since Qt chooses its platform
    // plugin and display when the application is constructed.
    setenv("DISPLAY", display.Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "player_hotkeys_xvfb_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    const fs::path calls = tree / "calls";
    // Five seconds of 8000 Hz audio, which is why the player must hold 8000 * 5 = 40000 samples
    // once the query opens the row.
    cattest::WriteRecording(calls / "a.zyr", "5551234", std::time(nullptr) - 60, 8000 * 5);
    ZyRCache cache;
    player::CSettings settings;
    settings.folders = {calls.string()};
    pagetest::FakePlayer player;
    pagetest::FakeWave wave;
    pagetest::FakeView view;
    pagetest::FakeDialogs dialogs;
    pagetest::FakeProgress progress;
    CPlaybackDlg page(cache, settings, player, wave, view, dialogs, progress);
    page.OnInitDialog(std::time(nullptr));
    page.RunQuery(page.Query());
    ASSERT_EQ(page.RowCount(), 1u);
    ASSERT_EQ(player.samples.size(), 8000u * 5);

    std::vector<int> keys;
    // The four keys come from the settings in the order rewind, pause, play, forward; each key
    // that arrives is recorded in keys and then handed to the page.
    GlobalHotkeys hotkeys({settings.vkRewind, settings.vkPause, settings.vkPlay, settings.vkForward},
                          [&](int vk) {
                              keys.push_back(vk);
                              page.OnHotkey(vk);
                          });
    ASSERT_TRUE(hotkeys.Active());

    ASSERT_TRUE(SendKey(display.Name(), "F7")); // VKPlay, 118
    // The key travels through the X server and Qt's event queue, so the test pumps events until
    // the fake player reports playing.
    EXPECT_TRUE(ProcessUntil([&] { return player.state == PagePlayer::kPlaying; }));
    EXPECT_EQ(keys, std::vector<int>{118});

    // F9 is none of the four: not grabbed, nothing reaches the page.
    ASSERT_TRUE(SendKey(display.Name(), "F9"));
    // F9 is pressed before F6, so if F9 had been taken, keys would hold three codes and the {118,
    // 117} check below would fail.
    ASSERT_TRUE(SendKey(display.Name(), "F6")); // VKPause
    EXPECT_TRUE(ProcessUntil([&] { return player.state == PagePlayer::kPaused; }));
    EXPECT_EQ(keys, (std::vector<int>{118, 117}));
}
