// The hotkeys away from X11: nothing is grabbed and the log says why; and the key symbols
// of the settings' key codes.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "common/QVLogger.h"
#include "player/ui/GlobalHotkeys.h"
#include "tests/support/TempTree.h"

TEST(GlobalHotkeysTest, OffscreenDisplay_GrabsNothing_AndLogsThatHotkeysAreOff)
{
    TempTree tree;
    std::string log;
    AppLog().SetCallback([&](const std::string& line) { log += line; });
    int argc = 1;
    char name[] = "player_ui_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    int calls = 0;
    GlobalHotkeys hotkeys({116, 117, 118, 119}, [&](int) { ++calls; });
    AppLog().SetCallback(nullptr);
    EXPECT_FALSE(hotkeys.Active());
    EXPECT_NE(log.find("Player - Global hotkeys need an X11 display; on 'offscreen' they are off.\n"),
              std::string::npos)
        << log;
}

TEST(GlobalHotkeysTest, KeyCodes_MapToTheirKeySymbols)
{
    const std::vector<std::pair<int, uint32_t>> cases = {
        {116, 0xFFC2},  // F5
        {119, 0xFFC5},  // F8
        {0x70, 0xFFBE}, // F1
        {0x87, 0xFFD5}, // F24
        {'A', 'a'},     {'7', '7'}, {0x60, 0xFFB0}, {0x20, 0x20}, {0xB3, 0x1008FF14}, {0x88, 0}, {0, 0},
    };
    for (const auto& [vk, sym] : cases)
        EXPECT_EQ(GlobalHotkeys::KeySymOf(vk), sym) << vk;
}
