// ZyRDesktop: the desktop player. Start-up, exit and everything but the windows live in
// zyr_player_core (CZyrDesktopApp); the windows in player/ui/.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/SignalWatcher.h"
#include "player/ZyrDesktopApp.h"
#ifdef ZYR_PLAYER_WITH_UI
#include "player/ui/DesktopWindow.h"
#endif

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the quit signals to the watcher.
    platform::HoldQuitSignals();
#ifdef ZYR_PLAYER_WITH_UI
    return RunDesktopWindow(argc, argv);
#else
    CZyrDesktopApp app;
    switch (app.Start(std::vector<std::string>(argv + 1, argv + argc))) {
    case CZyrDesktopApp::StartResult::kRun:
        return app.RunWithoutWindow();
    case CZyrDesktopApp::StartResult::kOtherInstance:
        return 0;
    case CZyrDesktopApp::StartResult::kBrandingMissing:
        std::fprintf(stderr, "Initialization error: %s\n", app.BrandingError().c_str());
        return 1;
    case CZyrDesktopApp::StartResult::kNoInstanceLock:
        std::fprintf(stderr, "ZyRDesktop: %s\n", app.StartProblem().c_str());
        return 1;
    }
    return 1;
#endif
}
