// The main window offscreen: its two tabs, and the show state it stores.
#include <gtest/gtest.h>

#include <QApplication>

#include "player/ZyrDesktopApp.h"
#include "player/ui/DesktopWindow.h"
#include "tests/support/TempTree.h"
#include "ui/Screenshot.h"

TEST(DesktopWindowTest, ShowsTheTwoPages_AndStoresTheShowState)
{
    TempTree tree;
    int argc = 1;
    char name[] = "player_ui_tests";
    char* argv[] = {name, nullptr};
    // The QApplication must exist before the window is created.
    QApplication qt(argc, argv);
    CZyrDesktopApp app;
    DesktopWindow window(app);
    // ASSERT stops the test here if the count is wrong, so tabText never reads a missing tab.
    ASSERT_EQ(window.Tabs().count(), 2);
    EXPECT_EQ(window.Tabs().tabText(0), "Playback");
    EXPECT_EQ(window.Tabs().tabText(1), "About");
    EXPECT_EQ(window.windowTitle(), "ZyR Desktop");
    // ShowAsStored followed by StoreState must record show state 5; after showMaximized, the
    // stored state must read as maximised.
    window.ShowAsStored();
    window.StoreState();
    EXPECT_EQ(app.Settings().showState, 5);
    window.showMaximized();
    window.StoreState();
    EXPECT_TRUE(app.Settings().ShowMaximised());
    zyr::ui::SaveScreenshot(window, "player_main_window");
}
