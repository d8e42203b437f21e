// ZyRDesktop ended from outside as the desktop session ends it: it saves and exits as on
// its own Exit, whichever of the quit signals comes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/SingleInstance.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/TempTree.h"

namespace {

// How often the player's logs say it went through its Exit.
size_t Exits(const std::filesystem::path& root)
{
    size_t n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file() || e.path().filename().string().rfind("ZyrDesktop", 0) != 0)
            continue;
        const std::string text = TempTree::ReadAll(e.path());
        for (size_t at = text.find("Application - Exit."); at != std::string::npos;
             at = text.find("Application - Exit.", at + 1))
            ++n;
    }
    return n;
}

} // namespace

TEST(ProgramEndTest, EndsCleanlyWhenTheSessionEndsIt)
{
    TempTree tree;
    ChildReaper children;
    platform::SingleInstance probe("ZyRDesktop");
    const std::string prefix = "ZYR_PREFIX=" + std::string(ZYR_BINARY_DIR);
    size_t ended = 0;
    for (const SessionEnd& end : SessionEnds()) {
        SCOPED_TRACE(end.name);
        platform::Process player =
            platform::Process::Spawn(ZYR_DESKTOP_EXE, {}, {prefix, "QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(player.Valid());
        children.Add(player.Pid());
        for (int i = 0; i < 1500 && !probe.OtherRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(probe.OtherRunning());
        Send(player, end);
        EXPECT_EQ(player.Wait(30000), 0);
        EXPECT_FALSE(probe.OtherRunning());
        EXPECT_EQ(Exits(tree.Root()), ++ended) << "its Exit did not run";
    }
}
