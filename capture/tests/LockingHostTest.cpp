// Third-party hosts in plain C on the built libMultiZyR.so. LockingHost.c calls the API from
// its callback under a plain lock, and switches a port's audio monitor off there when the
// call ends; ClosingHost.c closes the plug-in from inside a callback. The bundled sample
// capture (an outgoing and then an incoming call of one phone) is replayed as capture device.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture/MultiZyR.h"
#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"

namespace {

const std::string kLibrary = ZYR_BINARY_DIR "/lib/zyr/libMultiZyR.so";
const std::string kSample = ZYR_SOURCE_DIR "/samples/sample-call";

struct Report
{
    std::vector<int> states;
    std::vector<std::string> callers;
    std::map<int, long> audio; // bytes per side, per call
    int ownThreadCalls = -1;   // callbacks on the host's own thread
};

Report ReadReport(const std::string& text)
{
    Report report;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, rest;
        int number = 0;
        words >> kind >> number;
        std::getline(words >> std::ws, rest);
        if (kind == "state")
            report.states.push_back(std::stoi(rest));
        else if (kind == "caller")
            report.callers.push_back(rest);
        else if (kind == "audio")
            report.audio[number] = std::stol(rest);
        else if (kind == "own-thread")
            report.ownThreadCalls = number;
    }
    return report;
}

// The plug-in's settings in the tree: the sample's, replaying its capture.
void WriteSampleSettings(const TempTree& tree, const boost::property_tree::ptree& manifest)
{
    std::string settings = "<CaptureDevice>" + kSample + ".pcap</CaptureDevice>";
    for (const auto& [key, value] : manifest.get_child("settings"))
        settings += "<" + key + ">" + value.get_value<std::string>() + "</" + key + ">";
    TempTree::WriteAll(tree / "common/Quorvane/Configuration/voip-sip.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<profile version=\"1\"><section "
                       "name=\"settings\">" +
                           settings + "</section></profile>\n");
}

boost::property_tree::ptree SampleManifest()
{
    boost::property_tree::ptree manifest;
    boost::property_tree::read_json(kSample + ".json", manifest);
    return manifest;
}

// Runs a host program to its end (a minute at most); its exit status, none when it hung.
std::optional<int> RunHost(const char* program, const std::vector<std::string>& args)
{
    platform::Process host = platform::Process::Spawn(program, args);
    if (!host.Valid())
        return std::nullopt;
    ChildReaper children;
    children.Add(host.Pid());
    std::optional<int> status = host.Wait(60000);
    if (!status) {
        host.Signal(SIGKILL);
        host.Wait(5000);
    }
    return status;
}

} // namespace

// Two calls in a row: both are recorded, with their states, callers and audio, and nothing
// hangs (the host deadlocked on its own lock at the first call's end when the plug-in called
// it back from inside the monitor switch).
TEST(LockingHost, SwitchingTheMonitorOffFromTheCallbackRecordsCallAfterCall)
{
    TempTree tree;
    const boost::property_tree::ptree manifest = SampleManifest();
    WriteSampleSettings(tree, manifest);
    const std::string report = (tree / "report.txt").string();

    const std::optional<int> status = RunHost(ZYR_LOCKING_HOST, {kLibrary, report, "2", "50"});
    const Report got = ReadReport(TempTree::ReadAll(report));
    ASSERT_EQ(status, std::optional<int>(0))
        << "the host did not see both calls end; states seen: " << testing::PrintToString(got.states);
    EXPECT_EQ(got.ownThreadCalls, 0); // not even during the close
    EXPECT_EQ(got.states, (std::vector<int>{CALL_OUTGOING, CALL_IDLE, CALL_INCOMING, CALL_IDLE}));
    EXPECT_EQ(got.callers, (std::vector<std::string>{"4711", "6135550123"}));
    const double talk = manifest.get<double>("talk_seconds");
    ASSERT_EQ(got.audio.size(), 2u);
    for (const auto& [call, bytes] : got.audio) {
        SCOPED_TRACE(call);
        // All of the call's audio but what passed before the host heard of the call and
        // switched the monitor on (a poll interval or two).
        EXPECT_GT(bytes / 8000.0, talk - 0.4);
        EXPECT_LE(bytes / 8000.0, talk + 0.05);
    }
}

// A host that closes the plug-in from inside a callback: from the text callback with the
// caller ID, and from the event callback with the call's start and with its audio. The close
// returns there and the host ends cleanly; every callback came on one plug-in thread, none
// on the host's own and none after the close. (The text callback and the call states came
// on the capture's worker thread, and the close deleted the capture device under it.)
TEST(ClosingHost, ClosingFromInsideACallbackEndsCleanly)
{
    const boost::property_tree::ptree manifest = SampleManifest();
    const struct
    {
        const char* where;
        int event;
    } cases[] = {{"caller-id", EVENT_CALLER_ID}, {"call-state", EVENT_CALL_STATE}, {"audio", EVENT_AUDIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        TempTree tree;
        WriteSampleSettings(tree, manifest);
        const std::string report = (tree / "report.txt").string();
        const std::optional<int> status = RunHost(ZYR_CLOSING_HOST, {kLibrary, report, c.where, "30"});
        EXPECT_EQ(status, std::optional<int>(0)) << TempTree::ReadAll(report);
        if (status != 0)
            continue;
        std::map<std::string, int> got;
        std::istringstream in(TempTree::ReadAll(report));
        for (std::string key; in >> key;)
            in >> got[key];
        EXPECT_EQ(got["closed-in"], c.event);
        EXPECT_EQ(got["threads"], 1);
        EXPECT_EQ(got["own-thread"], 0);
        EXPECT_EQ(got["after-close"], 0);
    }
}
