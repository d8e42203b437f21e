// A host that calls exit() while the plug-in is open and a tap's ports are stood in for through
// the machine's sleep (a host that exits from the callback that tells it "not initialised"):
// the plug-in's exit-time close lets go of the stand-ins while their table is still there, and
// the host ends with its own status. Each case runs in a program of its own, started afresh,
// since the order in which exit() destroys the plug-in's objects is the order of their making
// in that program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "capture/MultiZyR.h"
#include "capture/Port.h"
#include "capture/PortManager.h"
#include "tapdevice/host/SleepingTapPorts.h"
#include "tapdevice/host/TapBus.h"
#include "tests/support/TempTree.h"

namespace {

constexpr int kTapsFirstPort = 1000000072;
constexpr int kTapsChannels = 4;
// Set in the case's own program, which inherits the test's tree.
constexpr const char* kInTheExitingHost = "ZYR_TAP_PORTS_AT_EXIT_HOST";

// A bus with no tap on it: the detect thread runs as with one, and lets go of the stand-ins
// when it ends.
class EmptyBus : public TapBus
{
public:
    std::vector<TapBusDevice> Scan() override { return {}; }
    std::unique_ptr<TapTransport> Open(const TapBusDevice&) override { return nullptr; }
    bool WaitForEvents(int timeoutMs) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
};

// As the host does: opens the plug-in, its tap is put away for the sleep (its ports say "not
// initialised", are stood in for and go, as the tap's control thread does), and it exits.
[[noreturn]] void ExitWithTheTapsPortsStoodIn()
{
    SetTapBusFactory([] { return std::make_unique<EmptyBus>(); });
    MP_Open();
    std::vector<std::unique_ptr<CPort>> tapPorts;
    std::vector<CPort*> putAway;
    for (int i = 0; i < kTapsChannels; ++i) {
        auto port = std::make_unique<CPort>();
        port->SetPortNumber(kTapsFirstPort + i);
        port->SetStatus(DEVICE_STATUS_READY);
        if (CPortManager::Instance().RegisterPort(port.get(), nullptr, 0) <= 0)
            std::_Exit(4);
        port->SetStatus(DEVICE_STATUS_NOT_INITIALISED);
        putAway.push_back(port.get());
        tapPorts.push_back(std::move(port));
    }
    SleepingTapPorts::Instance().Keep("usb-1-4", putAway);
    for (CPort* port : putAway)
        CPortManager::Instance().UnregisterPort(port);
    if (SleepingTapPorts::Instance().Count() != kTapsChannels)
        std::_Exit(5); // no stand-in: the case would show nothing
    std::exit(3);
}

TEST(TapPortsAtExitDeathTest, AHostExitingWhileItsTapsPortsAreStoodInEndsWithItsStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<TempTree> tree;
    if (!std::getenv(kInTheExitingHost)) {
        tree.emplace();
        setenv(kInTheExitingHost, "1", 1);
    }
    EXPECT_EXIT(ExitWithTheTapsPortsStoodIn(), ::testing::ExitedWithCode(3), "");
    unsetenv(kInTheExitingHost);
}

} // namespace
