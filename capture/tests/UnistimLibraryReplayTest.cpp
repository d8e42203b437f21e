// The generator's calls replayed through the built libMultiZyR.so as a host sees it: the
// library loaded by path, its settings file naming the capture file as capture device, the
// host's two callbacks collecting what the ports report.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "capture/MultiZyR.h"
#include "capture/tests/support/HostFolder.h"
#include "capture/tests/support/KeyLines.h"
#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/TempTree.h"
#include "tests/support/ToneSamples.h"

namespace {

using replay::Event;

const char* const kReplayLibrary = ZYR_BINARY_DIR "/lib/zyr/libMultiZyR.so";

std::mutex g_replayLock;
std::vector<Event> g_replayEvents;

void OnReplayEvent(int port, int event, int value)
{
    std::lock_guard<std::mutex> hold(g_replayLock);
    g_replayEvents.push_back({port, event, value, {}});
}

int OnText(int port, int event, int, const char* text)
{
    std::lock_guard<std::mutex> hold(g_replayLock);
    g_replayEvents.push_back({port, event, 0, text ? text : ""});
    return 1;
}

std::vector<Event> EventsOf(int port, std::initializer_list<int> kinds)
{
    std::lock_guard<std::mutex> hold(g_replayLock);
    std::vector<Event> out;
    for (const Event& e : g_replayEvents)
        if (e.port == port && std::find(kinds.begin(), kinds.end(), e.event) != kinds.end())
            out.push_back(e);
    return out;
}

// The library, loaded by path with every function a host needs bound by its exported name.
class Plugin
{
public:
    Plugin() : handle_(dlopen(kReplayLibrary, RTLD_NOW | RTLD_LOCAL)) {}
    ~Plugin()
    {
        if (handle_)
            dlclose(handle_);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    bool Loaded() const { return handle_ != nullptr; }
    template <class Fn> Fn Bind(const char* name) const { return reinterpret_cast<Fn>(dlsym(handle_, name)); }

private:
    void* handle_;
};

class UnistimLibraryReplay : public ::testing::TestWithParam<const char*>
{
protected:
    // Generates the scenario (with the generator's options), writes the plug-in's settings
    // from its manifest and the capture file as capture device, opens the library and waits
    // until done() or 15 s have passed.
    template <class Done>
    void Replay(const std::string& scenario, Done done, const std::string& extraSettings = "",
                const std::string& options = "--seconds 0.6")
    {
        std::string folder = tree.Root().string();
        if (!replay::Generate(scenario, folder, options))
            GTEST_SKIP() << "python3 cannot run the generator";
        boost::property_tree::read_json(folder + "/" + scenario + ".json", manifest);
        hostfolder::WriteReplaySettings(tree.Root(), folder + "/" + scenario + ".pcap", manifest,
                                        extraSettings);
        {
            std::lock_guard<std::mutex> hold(g_replayLock);
            g_replayEvents.clear();
        }
        plugin = std::make_unique<Plugin>();
        ASSERT_TRUE(plugin->Loaded()) << dlerror();
        plugin->Bind<void (*)(MPC_CALLBACK)>("MPC_SetCallback")(OnReplayEvent);
        plugin->Bind<void (*)(MPC_TEXT_CALLBACK)>("MPC_SetCallback2")(OnText);
        plugin->Bind<void (*)()>("MPC_Open")();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        callInfo = [this](int port, int item) {
            return std::string(plugin->Bind<const char* (*)(int, int)>("MPC_GetCallInfo")(port, item));
        };
    }
    void TearDown() override
    {
        if (plugin && plugin->Loaded()) {
            plugin->Bind<void (*)()>("MPC_Close")();
            plugin->Bind<void (*)(MPC_CALLBACK)>("MPC_SetCallback")(nullptr);
            plugin->Bind<void (*)(MPC_TEXT_CALLBACK)>("MPC_SetCallback2")(nullptr);
        }
    }

    // Replays the scenario until every port has had the manifest's call states and caller
    // IDs, and compares them with the manifest's, in order.
    void ExpectTheManifestsCallEvents(const std::string& scenario,
                                      const std::string& options = "--seconds 0.6")
    {
        auto allSeen = [this] {
            if (manifest.empty())
                return false;
            for (const auto& [k, port] : manifest.get_child("ports"))
                if (EventsOf(port.get<int>("port"), {8, 9}).size() < replay::ExpectedEvents(port).size())
                    return false;
            return true;
        };
        Replay(scenario, allSeen, "", options);
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const auto& [k, port] : manifest.get_child("ports")) {
            auto want = replay::ExpectedEvents(port);
            auto got = EventsOf(port.get<int>("port"), {8, 9});
            ASSERT_GE(got.size(), want.size()) << scenario << " " << options;
            got.resize(want.size()); // the capture replays endlessly: its first pass counts
            EXPECT_EQ(got, want) << scenario << " " << options;
        }
    }

    TempTree tree;
    std::unique_ptr<Plugin> plugin;
    boost::property_tree::ptree manifest;
    std::function<std::string(int, int)> callInfo;
};

TEST_P(UnistimLibraryReplay, HostGetsTheManifestsCallEvents)
{
    ExpectTheManifestsCallEvents(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UnistimLibraryReplay,
                         ::testing::Values("outgoing", "incoming", "internal", "missed-close", "failed"));

// Two calls of one phone, the second's audio stream opened 1 ms to 100 ms after the first's
// was closed: a replay may hand both over in one go, yet the host hears two calls, the first's
// end before the second's start, each with its own caller ID.
class BackToBackReplay : public UnistimLibraryReplay
{
};

TEST_P(BackToBackReplay, HostHearsTwoCallsInOrder)
{
    ExpectTheManifestsCallEvents("back-to-back", std::string("--seconds 0.6 --gap ") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Gaps, BackToBackReplay, ::testing::Values("0.001", "0.05", "0.1"));

TEST_F(UnistimLibraryReplay, SetupModeReportsTheDiscoveredPhones)
{
    auto allSeen = [this] {
        if (manifest.empty())
            return false;
        for (const auto& [k, phone] : manifest.get_child("phones"))
            if (EventsOf(phone.get<int>("port"), {22}).empty())
                return false;
        return true;
    };
    Replay("setup", allSeen);
    if (IsSkipped() || HasFatalFailure())
        return;
    for (const auto& [k, phone] : manifest.get_child("phones")) {
        int number = phone.get<int>("port");
        std::vector<Event> want{{number, 20, 0, phone.get<std::string>("address")},
                                {number, 21, 0, phone.get<std::string>("uri")},
                                {number, 24, 0, phone.get<std::string>("vlan")},
                                {number, 25, 0, phone.get<std::string>("mac")}};
        auto got = EventsOf(number, {20, 21, 24, 25});
        ASSERT_GE(got.size(), want.size());
        got.resize(want.size());
        EXPECT_EQ(got, want);
        EXPECT_EQ(callInfo(number, 9), phone.get<std::string>("codec")); // item 9: event 22's text
        EXPECT_EQ(callInfo(number, 7), phone.get<std::string>("address"));
    }
}

// A call whose phone sends four keys as tones (5, 0, # and *), replayed through the library
// with the in-band DTMF handling at each ProcessDTMF level: the plug-in's own log file shows
// each key as 'x' only, as it shows the phone's own key presses there, and keeps the lines
// that tell when a key went down. With the handling off no key line is written.
class DTMFKeysInTheLogFile : public UnistimLibraryReplay
{
};

TEST_P(DTMFKeysInTheLogFile, ShowNoKey)
{
    const int process = std::atoi(GetParam());
    std::vector<uint8_t> local = Tones({}, 2400);
    const std::pair<double, double> keys[] = {{770, 1336}, {941, 1336}, {941, 1477}, {941, 1209}};
    for (const auto& [row, column] : keys) {
        const auto key = Tones({{row, 6000}, {column, 6000}}, 960), gap = Tones({}, 800);
        local.insert(local.end(), key.begin(), key.end());
        local.insert(local.end(), gap.begin(), gap.end());
    }
    const auto tail = Tones({}, 2400);
    local.insert(local.end(), tail.begin(), tail.end());
    const std::string payload = (tree / "keys.alaw").string();
    TempTree::WriteAll(payload, std::string(local.begin(), local.end()));
    const std::string logFile = (tree / "common/Quorvane/Log/VOIP.txt").string();
    auto done = [&] {
        if (manifest.empty() ||
            EventsOf(manifest.get_child("ports").begin()->second.get<int>("port"), {8}).size() < 2)
            return false; // the call has not ended yet
        return process == 0 ||
               keylines::Count(keylines::Read(TempTree::ReadAll(logFile)), "DTMF Key down '") >= 4;
    };
    Replay("outgoing", done,
           "<ProcessDTMF>" + std::to_string(process) + "</ProcessDTMF><DTMFMethod>2</DTMFMethod>",
           "--seconds 1.6 --local-payload '" + payload + "'");
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string log = TempTree::ReadAll(logFile);
    ASSERT_NE(log.find("UniStim Packet"), std::string::npos) << "the library wrote no log";
    const auto lines = keylines::Read(log);
    for (const auto& [kind, shown] : lines)
        EXPECT_EQ(shown, 'x') << kind;
    if (process == 0) {
        EXPECT_TRUE(lines.empty()) << log;
        return;
    }
    EXPECT_GE(keylines::Count(lines, "DTMF Key down '"), 4) << log;
    EXPECT_GE(keylines::Count(lines, "KeyDown("), 4) << log;
    EXPECT_GE(keylines::Count(lines, " key("), 4 * 4) << log;
}

INSTANTIATE_TEST_SUITE_P(ProcessDTMF, DTMFKeysInTheLogFile, ::testing::Values("0", "1", "2", "3"));

} // namespace
