#pragma once
// The Playback page's logic on the stand-ins of PageFakes.h, in a temporary tree that holds
// its application log and its cache file; the log's lines are kept in log_ as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/QVLogger.h"
#include "common/ZyRFile.h"
#include "player/PlaybackDlg.h"
#include "player/tests/PageFakes.h"
#include "tests/support/TempTree.h"

namespace pagetest {

class PageOnFakes : public ::testing::Test
{
protected:
    // Before the page opens: the view shows the page's controls, and recordings need no
    // passphrase.
    void SetUpPage()
    {
        view_.controls = &page_.Controls();
        std::filesystem::create_directories(tree_ / "Log");
        AppLog().SetFolder((tree_ / "Log").string() + "/");
        AppLog().SetCallback([this](const std::string& line) { log_ += line; });
        ZyRFile::SetPassphraseList({});
        cache_.SetCacheFile((tree_ / "ZyRCache.dat").string());
    }
    void TearDown() override { AppLog().SetCallback(nullptr); }

    const int64_t now_ = 1760000000;
    TempTree tree_;
    std::string log_;
    ZyRCache cache_;
    player::CSettings settings_;
    FakePlayer player_;
    FakeWave wave_;
    FakeView view_;
    FakeDialogs dialogs_;
    FakeProgress progress_;
    CPlaybackDlg page_{cache_, settings_, player_, wave_, view_, dialogs_, progress_};
};

} // namespace pagetest
