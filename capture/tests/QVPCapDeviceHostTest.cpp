// The capture device as its host meets it: callbacks that call back into the library,
// waits that fail, full port tables, and the device's lines in the plug-in's log.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "capture/MultiZyR.h"
#include "capture/PluginLog.h"
#include "capture/PortManager.h"
#include "capture/QVPCapDevice.h"
#include "capture/tests/TestDevice.h"
#include "capture/tests/support/DeviceHarness.h"
#include "capture/tests/support/PluginLogFolder.h"
#include "tests/support/TempTree.h"

using namespace std::chrono;
using testdevice::Reader;

namespace {

// Writes a generated outgoing call into the folder; its settings come back in settings.
bool GenerateCall(const TempTree& tree, testdevice::Settings& settings, std::string& capture)
{
    capture = (tree / "outgoing.pcap").string();
    const std::string generate = "python3 '" ZYR_SOURCE_DIR
                                 "/tests/tools/unistim_capture.py' outgoing --seconds 0.3 --out '" +
                                 capture + "' >/dev/null 2>&1";
    if (std::system(generate.c_str()) != 0)
        return false;
    boost::property_tree::ptree m;
    boost::property_tree::read_json((tree / "outgoing.json").string(), m);
    for (const auto& [key, value] : m.get_child("settings"))
        settings[key] = value.data();
    return true;
}

// The host of the deadlock test: on the first call state it lets another host thread into
// MP_DeviceCtrl (which holds the port manager's lock while it waits for the device), then
// reads a port from inside the callback, giving up after three seconds.
struct ReentrantHost
{
    static inline TestDevice* gate = nullptr; // registered first: MP_DeviceCtrl reaches it first
    static inline std::atomic<bool> inCallback{false}, readInTime{false}, once{false}, done{false};
    static inline std::shared_ptr<std::promise<int>> readResult = std::make_shared<std::promise<int>>();
    static inline std::shared_future<int> read = readResult->get_future().share();

    static void OnEvent(int port, int event, int value)
    {
        if (event != EVENT_CALL_STATE || value == 0 || once.exchange(true))
            return;
        inCallback = true;
        for (int i = 0; i < 300 && gate->deviceCtrlCalls == 0; ++i)
            std::this_thread::sleep_for(10ms);
        std::thread([result = readResult, port] { result->set_value(MP_GetStatus(port)); }).detach();
        readInTime = read.wait_for(3s) == std::future_status::ready;
        done = true;
    }
    static int OnText(int, int, int, const char*) { return 1; }
};

} // namespace

// No host callback is made while the device holds the lock that MP_DeviceCtrl waits for
// under the port manager's lock: a host that reads a port inside the callback while another
// of its threads resets the terminal map must not hang both.
TEST(QVPCapDeviceHost, ACallbackMayReadAPortWhileAnotherThreadResetsTheTerminals)
{
    PluginLogFolder log;
    testdevice::Settings settings;
    std::string capture;
    if (!GenerateCall(log.tree, settings, capture))
        GTEST_SKIP() << "python3 could not run the capture generator";
    TestDevice gate(CPortManager::Instance(), 1, 77);
    ASSERT_TRUE(gate.RegisterPorts(0));
    ReentrantHost::gate = &gate;
    QVPCapDevice device(0, Reader(settings));
    CPortManager::Instance().SetCallback(ReentrantHost::OnEvent);
    CPortManager::Instance().SetTextCallback(ReentrantHost::OnText);
    CPortManager::Instance().Start(); // the host is called on the poll thread
    device.SetName(capture);
    ASSERT_TRUE(device.CQVThread::Start());
    for (int i = 0; i < 500 && !ReentrantHost::inCallback; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ReentrantHost::inCallback);
    auto control =
        std::async(std::launch::async, [] { return MP_DeviceCtrl(0, VOIP_CMD_RESET_TERM_MAP, ""); });
    EXPECT_EQ(control.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(ReentrantHost::read.wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 500 && !ReentrantHost::done; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ReentrantHost::readInTime) << "the read inside the callback waited for the device control";
    EXPECT_EQ(ReentrantHost::read.get(), device.Port(0).GetStatus());
    EXPECT_EQ(control.get(), 0);
    device.Stop();
    CPortManager::Instance().Stop();
    CPortManager::Instance().SetCallback(nullptr);
    CPortManager::Instance().SetTextCallback(nullptr);
    gate.UnregisterPorts();
}

// Ports that find no free slot in the port manager are reported.
TEST(QVPCapDeviceHost, PortsWithoutASlotAreLogged)
{
    PluginLogFolder log;
    TestDevice filler(CPortManager::Instance(), CPortManager::kSlots - 3, 5000);
    ASSERT_TRUE(filler.RegisterPorts(0));
    {
        QVPCapDevice fits(0, Reader({{"SetupMode", "true"}, {"NoChannels", "3"}}));
        EXPECT_EQ(log.Text().find("not every one of its"), std::string::npos);
    }
    QVPCapDevice full(0, Reader({{"SetupMode", "true"}, {"NoChannels", "4"}}));
    EXPECT_NE(log.Text().find(
                  "QVPCapDevice: *** ERROR *** Ether 0: not every one of its 4 ports found a free slot"),
              std::string::npos);
    filler.UnregisterPorts();
}

// The worker thread's start, exit and wait lines go to the plug-in's own log, and the list
// of interfaces is written without the time prefix.
TEST(QVPCapDeviceHost, ThreadLinesAndInterfaceListInThePluginLog)
{
    PluginLogFolder log;
    {
        QVPCapDevice device(0, Reader({{"SetupMode", "true"}, {"NoChannels", "1"}}));
        device.SetName(ZYR_SOURCE_DIR "/capture/tests/fixtures/ip_layer.pcap");
        ASSERT_TRUE(device.CQVThread::Start());
        ASSERT_TRUE(log.WaitFor("WinPCap driver loaded and running.", 5s));
        device.Stop();
    }
    const std::string text = log.Text();
    for (const char* line :
         {"Thread: Entered thread:QVPCapDevice0 id:0x", "Thread: Exiting thread: QVPCapDevice0 id:0x",
          "is waiting for thread 'QVPCapDevice0'", "is done waiting for thread 'QVPCapDevice0'"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    const std::string entry = "QVPCapDevice::Start:\tn:'";
    size_t at = text.find(entry);
    if (at == std::string::npos)
        GTEST_SKIP() << "the capture library lists no interface here";
    for (; at != std::string::npos; at = text.find(entry, at + 1))
        EXPECT_TRUE(at == 0 || text[at - 1] == '\n');
    const size_t heading = text.find("QVPCapDevice::Start: Available interfaces: \n");
    ASSERT_NE(heading, std::string::npos);
    EXPECT_NE(text[heading - 1], '\n'); // the heading keeps its time prefix
}

// The plug-in's own devices, built on first use as MP_Open builds them, are built and closed
// without waiting on a lock they hold themselves.
TEST(QVPCapDeviceHost, ThePluginsOwnDeviceIsBuiltAndClosed)
{
    auto built = std::make_shared<std::promise<bool>>();
    std::future<bool> done = built->get_future();
    std::thread([built] {
        QVPCapDevice* device = QVPCapDevice::Instance1();
        delete device;
        built->set_value(device != nullptr);
    }).detach(); // a hung build is reported, not waited for
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "building the device hung";
    EXPECT_TRUE(done.get());
}
