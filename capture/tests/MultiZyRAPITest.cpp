// The MP_* functions against a test device registered with the library's port manager.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/MultiZyR.h"
#include "capture/MultiZyRInternal.h"
#include "capture/PluginLog.h"
#include "capture/PortManager.h"
#include "capture/tests/TestDevice.h"
#include "tests/support/WaitUntil.h"

namespace {

class APITest : public ::testing::Test
{
protected:
    APITest() : device(CPortManager::Instance(), 3, 1111000001) { device.RegisterPorts(0); }
    CDualChannelPort& Port(int i) { return *device.ports[i]; }
    TestDevice device;
};

} // namespace

TEST_F(APITest, PortQueriesReachTheRegisteredPort)
{
    Port(0).SetStatus(100);
    Port(0).SetCallState(CALL_OUTGOING_EXTERNAL);
    Port(0).SetCallerID("0123456789");
    Port(1).SetURIText("sip:201@pbx");
    EXPECT_EQ(MP_GetIfSerialNo(0), 1111000001);
    EXPECT_EQ(MP_GetStatus(1111000001), 100);
    EXPECT_EQ(MP_GetCallState(1111000001), CALL_OUTGOING_EXTERNAL);
    EXPECT_STREQ(MP_GetCallerID(1111000001), "0123456789");
    EXPECT_STREQ(MP_GetCallInfo(1111000001, 0), "0123456789");
    EXPECT_STREQ(MP_GetCallInfo(1111000002, 8), "sip:201@pbx");
    EXPECT_STREQ(MP_GetCallInfo(1111000002, 14), "\xBF\xBF\xBF");
    EXPECT_STREQ(MP_GetCallInfo(1111000002, -1), "\xBF\xBF\xBF");
    EXPECT_STREQ(MP_GetCallInfo(42, 0), "n/a");
    EXPECT_STREQ(MP_GetIfType(1111000001), "Ether");
    EXPECT_STREQ(MP_GetHwVersion(1111000001), "Ether libpcap 1.10 - second");
}

TEST_F(APITest, HardwareTextByDeviceType)
{
    struct Case
    {
        int type;
        const char* text;
    };
    for (Case c : {Case{1, "Kestra 01 libpcap 1.10"}, Case{4, "Kestra 04 libpcap 1.10"},
                   Case{5, "Verrik libpcap 1.10"}, Case{7, "Kestra 04 mkII libpcap 1.10"}, Case{0, "n/a"},
                   Case{9, "n/a"}}) {
        TestDevice other(CPortManager::Instance(), 1, 77, c.type);
        other.RegisterPorts(0);
        EXPECT_STREQ(MP_GetHwVersion(77), c.text) << c.type;
    }
}

TEST_F(APITest, MonitorsGainsAndAudioReachPortAndDevice)
{
    MP_AudioMonitor(1111000001, 1);
    EXPECT_EQ(Port(0).GetAudioMonitor(), 1);
    EXPECT_EQ(device.audioMonitorCalls.load(), 1);
    std::vector<uint8_t> audio(500, 0xD5);
    Port(0).WriteAudio(audio.data(), audio.data(), 500);
    EXPECT_EQ(MP_GetAudioData(1111000001, 0, nullptr, nullptr, nullptr), 500);
    std::vector<char> a(200), b(200), m(200);
    EXPECT_EQ(MP_GetAudioData(1111000001, 200, a.data(), b.data(), m.data()), 200);
    MP_AudioMonitor(1111000001, 4); // 4 counts as off
    EXPECT_EQ(Port(0).GetAudioMonitor(), 0);
    EXPECT_EQ(MP_GetAudioData(1111000001, 0, nullptr, nullptr, nullptr), 0);
    MP_ControlMonitor(1111000002, 1);
    EXPECT_EQ(Port(1).GetControlMonitor(), 1);
    EXPECT_EQ(device.lastControlMonitor.load(), 1);
    MP_SetAudioGain(1111000003, 1, 512);
    MP_SetAudioGain(1111000003, 0, 128);
    EXPECT_EQ(Port(2).GetGain(1), 512);
    EXPECT_EQ(Port(2).GetGain(0), 128);
    MP_AutoRecord(1111000003, 1);
    EXPECT_EQ(Port(2).GetAutoRecord(), 1);
}

TEST_F(APITest, DeviceCtrlOnPortZeroReachesTheDeviceOncePerPort)
{
    EXPECT_EQ(MP_DeviceCtrl(0, VOIP_CMD_ENABLE_LOGGING, "false"), 0);
    EXPECT_EQ(device.deviceCtrlCalls.load(), 3);
    EXPECT_EQ(device.lastCtrl, "0:6:false");
    EXPECT_EQ(MP_DeviceCtrl(1111000002, VOIP_CMD_ENABLE_PCAPFILE, "true"), 5);
    EXPECT_EQ(device.lastCtrl, "1111000002:7:true");
    EXPECT_EQ(MP_DeviceCtrl(99, VOIP_CMD_ENABLE_PCAPFILE, "true"), -1);
}

// Hosts built against earlier versions send and read these numbers: the names must keep them.
TEST_F(APITest, StatusAndCommandNamesKeepTheirNumbers)
{
    const std::pair<int, int> named[] = {
        {DEVICE_STATUS_READY, 0},
        {DEVICE_STATUS_NOT_CONNECTED, -1},
        {DEVICE_STATUS_WRONG_KEYSETS, -2},
        {DEVICE_STATUS_PHONE_NOT_RESPONDING, -3},
        {DEVICE_STATUS_NO_EXCHANGE, -4},
        {DEVICE_STATUS_NO_COMMUNICATION, -5},
        {DEVICE_STATUS_NOT_INITIALISED, -6},
        {DEVICE_STATUS_INIT_ERROR, -7},
        {DEVICE_STATUS_TOO_MANY_DEVICES, -8},
        {VOIP_CMD_RESET_TERM_MAP, 0},
        {VOIP_CMD_SET_IPPROTOCOL, 1},
        {VOIP_CMD_ENABLE_LOGGING, 6},
        {VOIP_CMD_ENABLE_PCAPFILE, 7},
        {VOIP_CMD_NOT_SERVED, 9},
        {VOIP_CMD_TERMINAL_FLAG, 10},
    };
    for (const auto& [name, number] : named)
        EXPECT_EQ(name, number);
    // A status reaches the host as it was set.
    Port(0).SetStatus(DEVICE_STATUS_TOO_MANY_DEVICES);
    EXPECT_EQ(MP_GetStatus(1111000001), -8);
}

TEST_F(APITest, TextsAreKeptPerThread)
{
    Port(0).SetCallerID("first");
    Port(1).SetCallerID("second");
    const char* mine = MP_GetCallerID(1111000001);
    std::string theirs;
    std::thread other([&] { theirs = MP_GetCallerID(1111000002); });
    other.join();
    EXPECT_STREQ(mine, "first");
    EXPECT_EQ(theirs, "second");
}

TEST_F(APITest, CallbacksThroughThePollPass)
{
    static std::vector<int> events;
    events.clear();
    MP_SetCallback([](int port, int event, int) {
        // Re-entering the API from the callback takes the manager lock again.
        if (port == 1111000001)
            events.push_back(event * 100 + MP_GetCallState(port));
    });
    Port(0).SetCallState(CALL_INCOMING);
    CPortManager::Instance().PollPass(CPortManager::Instance().GetCallback());
    MP_SetCallback(nullptr);
    EXPECT_EQ(events, std::vector<int>{800 + CALL_INCOMING});
}

// A host that stops a port in the middle of a call is not called back from inside the stop
// (it stops from its callback, under its own lock): what the port held comes with the next
// poll, once, and then goes. A start before that poll does not take it into the next call.
TEST_F(APITest, AStopKeepsTheCallsAudioForTheNextPollOnly)
{
    static std::atomic<int> announced{0};
    static std::atomic<int> taken{0};
    announced = taken = 0;
    MP_SetCallback([](int port, int event, int value) {
        if (port != 1111000001 || event != EVENT_AUDIO)
            return;
        ++announced;
        std::vector<char> a(100), b(100);
        taken += value > 0 ? MP_GetAudioData(port, 100, a.data(), b.data(), nullptr) : 0;
    });
    std::vector<uint8_t> audio(300, 0xD5);
    struct Case
    {
        int restart; // the monitor mode set between the stop and the poll; -1: none
        int announcements, taken;
    };
    for (Case c : {Case{-1, 1, 100}, Case{0, 1, 100}, Case{1, 0, 0}, Case{4, 1, 100}}) {
        SCOPED_TRACE(c.restart);
        announced = taken = 0;
        MP_AudioMonitor(1111000001, 1);
        Port(0).WriteAudio(audio.data(), audio.data(), 300);
        Port(0).ClearEvent(EVENT_AUDIO);
        MP_AudioMonitor(1111000001, 0);
        EXPECT_EQ(announced.load(), 0) << "called back from inside the stop";
        EXPECT_EQ(MP_GetAudioData(1111000001, 0, nullptr, nullptr, nullptr), 300);
        if (c.restart >= 0)
            MP_AudioMonitor(1111000001, c.restart);
        for (int pass = 0; pass < 30; ++pass)
            CPortManager::Instance().PollPass(CPortManager::Instance().GetCallback());
        EXPECT_EQ(announced.load(), c.announcements);
        EXPECT_EQ(taken.load(), c.taken);
        // Once announced, the rest is let go; nothing is carried into a next call.
        EXPECT_EQ(MP_GetAudioData(1111000001, 0, nullptr, nullptr, nullptr), 0);
        EXPECT_FALSE(Port(0).HoldsKeptAudio());
        MP_AudioMonitor(1111000001, 0);
    }
    MP_SetCallback(nullptr);
}

namespace {

// The plug-in's log lines while it lives, taken on whichever thread writes them.
class LogWatch
{
public:
    LogWatch() : wasEnabled_(PluginLog().IsEnabled())
    {
        PluginLog().SetEnabled(true);
        PluginLog().SetCallback([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(lock_);
            text_ += line;
        });
    }
    ~LogWatch()
    {
        PluginLog().SetCallback(nullptr);
        PluginLog().SetEnabled(wasEnabled_);
    }
    bool Has(const std::string& part) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return text_.find(part) != std::string::npos;
    }
    std::string Text() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }

private:
    const bool wasEnabled_;
    mutable std::mutex lock_;
    std::string text_;
};

// A close held once begun, until the test lets it go: 1 held there, 2 let go.
std::atomic<int> g_closeHeld{0};

void HoldTheClose()
{
    g_closeHeld = 1;
    g_closeHeld.notify_all();
    g_closeHeld.wait(1);
}

void LetTheCloseGo()
{
    SetCloseSeam(nullptr);
    g_closeHeld = 2;
    g_closeHeld.notify_all();
}

constexpr int kFirstPort = 1111000001;

// The call states the host heard on the first port, and whether its next one closes.
std::atomic<int> g_statesHeard{0};
std::atomic<bool> g_closeInCallback{false};
std::atomic<bool> g_openInCallback{false};

void Host(int port, int event, int)
{
    if (port != kFirstPort || event != EVENT_CALL_STATE)
        return;
    ++g_statesHeard;
    if (g_closeInCallback.exchange(false))
        MP_Close();
    if (g_openInCallback.exchange(false))
        MP_Open();
}

} // namespace

// A host whose callback closes the plug-in while its main thread opens it: the open waits for
// the close (held once begun, so that they meet) and then opens, and the host is called back
// again. It started the capture again under the close that stopped it, and the plug-in ended
// closed with the host believing it open.
TEST_F(APITest, AnOpenMeetingACloseFromTheCallbackOpensAfterIt)
{
    LogWatch log;
    g_statesHeard = 0;
    g_closeHeld = 0;
    MP_SetCallback(Host);
    MP_Open();
    g_closeInCallback = true;
    SetCloseSeam(HoldTheClose);
    Port(0).SetCallState(CALL_INCOMING);
    ASSERT_TRUE(WaitUntil([] { return g_closeHeld == 1; }, std::chrono::seconds(20))) << log.Text();
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        MP_Open();
        opened = true;
    });
    // The open goes through at once (and the close after it), or it says it waits.
    const bool met = WaitUntil([&] { return opened || log.Has("MP_Open - waits for the close"); },
                               std::chrono::seconds(20));
    LetTheCloseGo();
    opener.join();
    ASSERT_TRUE(met);
    EXPECT_TRUE(IsPluginOpen()) << log.Text();
    EXPECT_TRUE(CPortManager::Instance().IsRunning());
    const int heard = g_statesHeard;
    Port(0).SetCallState(CALL_IDLE);
    EXPECT_TRUE(WaitUntil([&] { return g_statesHeard > heard; }, std::chrono::seconds(20)))
        << "the plug-in opened again does not call the host back\n"
        << log.Text();
    MP_SetCallback(nullptr);
    MP_Close();
    EXPECT_FALSE(IsPluginOpen());
}

// What stands beside it: an open while open changes nothing (one close closes it), and an open
// from the callback while the host's main thread closes returns at once (that close waits for
// the callback) and leaves the plug-in closed.
TEST_F(APITest, AnOpenWhileOpenOrFromTheCallbackOfACloseChangesNothing)
{
    LogWatch log;
    MP_Open();
    MP_Open();
    EXPECT_TRUE(log.Has("MP_Open - the plug-in is open already")) << log.Text();
    EXPECT_TRUE(IsPluginOpen());
    MP_Close();
    EXPECT_FALSE(IsPluginOpen());
    EXPECT_FALSE(CPortManager::Instance().IsRunning());

    g_statesHeard = 0;
    g_closeHeld = 0;
    MP_SetCallback(Host);
    MP_Open();
    SetCloseSeam(HoldTheClose);
    std::thread closer([] { MP_Close(); });
    ASSERT_TRUE(WaitUntil([] { return g_closeHeld == 1; }, std::chrono::seconds(20))) << log.Text();
    g_openInCallback = true;
    Port(0).SetCallState(CALL_INCOMING);
    EXPECT_TRUE(WaitUntil([] { return !g_openInCallback; }, std::chrono::seconds(20))) << log.Text();
    EXPECT_TRUE(WaitUntil([&] { return log.Has("not opened"); }, std::chrono::seconds(20))) << log.Text();
    LetTheCloseGo();
    closer.join();
    MP_SetCallback(nullptr);
    EXPECT_FALSE(IsPluginOpen());
    EXPECT_FALSE(CPortManager::Instance().IsRunning());
}
