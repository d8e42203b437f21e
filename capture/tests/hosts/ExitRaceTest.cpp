// A plain-C host on the built libMultiZyR.so (ExitRaceHost.c) whose one thread calls exit()
// while its other thread opens or closes the plug-in. The process must end with the host's
// own status every time. The two threads meet wherever the machine lets them, so each way is
// run many times, several hosts at once; the bundled sample capture is replayed as the
// capture device.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/tests/support/HostFolder.h"
#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"

namespace {

const std::string kLibrary = ZYR_BINARY_DIR "/lib/zyr/libMultiZyR.so";
const std::string kSample = ZYR_SOURCE_DIR "/samples/sample-call";
constexpr int kHostStatus = 3;

// The host in a folder of its own (settings, home, plug-in log), so that several run at once.
platform::Process StartHost(const std::filesystem::path& folder, const std::string& way)
{
    boost::property_tree::ptree manifest;
    boost::property_tree::read_json(kSample + ".json", manifest);
    hostfolder::WriteReplaySettings(folder, kSample + ".pcap", manifest);
    std::vector<std::string> environment = hostfolder::HostEnvironment(folder);
    // Memory the C library frees is scribbled over (without AddressSanitizer, whose allocator
    // does its own): a plug-in that reads its freed objects is seen to.
    environment.push_back("MALLOC_PERTURB_=165");
    return platform::Process::Spawn(ZYR_EXIT_RACE_HOST, {kLibrary, way, "30"}, environment);
}

} // namespace

// The host's callback closes the plug-in and then calls exit() while its main thread's open
// waits for that close; the host's main thread calls exit() while its callback's close runs;
// the callback calls exit() while the main thread's close runs (waiting for the callback).
// Each ends with the host's status, none hangs. (The open went ahead while exit() destroyed
// the library's objects under it: AddressSanitizer's "heap-use-after-free", SIGABRT or
// SIGSEGV in most runs; a close running on the other thread had its capture devices
// destroyed under it in about one run in ten.)
TEST(ExitRaceHost, ExitWhileAnotherThreadOpensOrClosesEndsWithTheHostsStatus)
{
    constexpr int kRounds = 6;
    constexpr int kAtOnce = 4;
    TempTree tree;
    int run = 0;
    for (const char* way : {"callback-closes-and-exits", "main-exits-during-close",
                            "callback-exits-during-close", "main-exits-beside-opens-and-closes"}) {
        SCOPED_TRACE(way);
        int failed = 0;
        for (int round = 0; round < kRounds && failed == 0; ++round) {
            std::vector<std::pair<std::filesystem::path, platform::Process>> hosts;
            ChildReaper children;
            for (int i = 0; i < kAtOnce; ++i) {
                const std::filesystem::path folder = tree / ("run-" + std::to_string(run++));
                hosts.emplace_back(folder, StartHost(folder, way));
                ASSERT_TRUE(hosts.back().second.Valid());
                children.Add(hosts.back().second.Pid());
            }
            for (auto& [folder, host] : hosts) {
                std::optional<int> status = host.Wait(90000);
                if (!status) {
                    host.Signal(SIGKILL);
                    host.Wait(5000);
                }
                // The exit handler waits for the open or close that runs as the host exits, and
                // for no more: with it given up, exit() destroys the objects under the other thread.
                const std::string log = TempTree::ReadAll(folder / "common/Quorvane/Log/VOIP.txt");
                if (status == std::optional<int>(kHostStatus) &&
                    log.find("did not end within") == std::string::npos)
                    continue;
                ++failed;
                ADD_FAILURE() << folder.filename().string() << " ended with "
                              << (status ? std::to_string(*status) : std::string("nothing (it hung)"))
                              << "; the plug-in's log:\n"
                              << log;
            }
        }
    }
}
