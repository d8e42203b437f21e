// Third-party hosts in plain C on the built libMultiZyR.so. LockingHost.c calls the API from
// its callback under a plain lock, and switches a port's audio monitor off there when the
// call ends; ClosingHost.c closes the plug-in from inside a callback. The bundled sample
// capture (an outgoing and then an incoming call of one phone) is replayed as capture device.
// CallReadingHost.c reads the port at each call state, and exits with the plug-in open or
// resets the port table from its callback. StaticClosingHost.cpp, in C++, closes the plug-in
// from the destructor of a static object.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture/MultiZyR.h"
#include "capture/tests/support/HostFolder.h"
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
    hostfolder::WriteReplaySettings(tree.Root(), kSample + ".pcap", manifest);
}

boost::property_tree::ptree SampleManifest()
{
    boost::property_tree::ptree manifest;
    boost::property_tree::read_json(kSample + ".json", manifest);
    return manifest;
}

// Runs a host program to its end (a minute at most); its exit status, none when it hung.
// Memory the C library frees is scribbled over (in a build without AddressSanitizer, whose
// allocator does its own): a host that reads freed memory is seen to.
std::optional<int> RunHost(const char* program, const std::vector<std::string>& args)
{
    platform::Process host = platform::Process::Spawn(program, args, {"MALLOC_PERTURB_=165"});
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

namespace {

// What CallReadingHost wrote: its call states (value, the state and caller it read inside
// the callback), its calls' audio, and the lines of its end.
struct ReadingReport
{
    struct State
    {
        int value = -1;
        int read = -1;
        std::string caller;
    };
    std::vector<State> states;
    std::vector<long> audio;
    std::vector<std::pair<int, long>> late; // (calls begun, bytes) read with no call open
    std::optional<long> delivered;
    std::optional<int> afterEnd;
};

ReadingReport ReadReadingReport(const std::string& text)
{
    ReadingReport report;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "state") {
            ReadingReport::State s;
            int port = 0;
            words >> port >> s.value >> s.read;
            std::getline(words >> std::ws, s.caller);
            report.states.push_back(s);
        } else if (kind == "audio") {
            int call = 0;
            long bytes = 0;
            words >> call >> bytes;
            report.audio.push_back(bytes);
        } else if (kind == "late") {
            int calls = 0;
            long bytes = 0;
            words >> calls >> bytes;
            report.late.emplace_back(calls, bytes);
        } else if (kind == "delivered") {
            long bytes = 0;
            words >> bytes;
            report.delivered = bytes;
        } else if (kind == "after-end") {
            int n = 0;
            words >> n;
            report.afterEnd = n;
        }
    }
    return report;
}

struct ReadingRun
{
    std::optional<int> status;
    ReadingReport report;
    std::string text;
    uintmax_t audioFileBytes = 0;
    std::string pluginLog;
};

std::string PluginLogIn(const TempTree& tree)
{
    return TempTree::ReadAll(tree / "common/Quorvane/Log/VOIP.txt");
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

ReadingRun RunCallReadingHost(const std::string& action)
{
    TempTree tree;
    WriteSampleSettings(tree, SampleManifest());
    const std::string report = (tree / "report.txt").string();
    ReadingRun run;
    run.status = RunHost(ZYR_CALL_READING_HOST, {kLibrary, report, action, "30"});
    run.text = TempTree::ReadAll(report);
    run.report = ReadReadingReport(run.text);
    std::error_code error;
    run.audioFileBytes = std::filesystem::file_size(report + ".alaw", error);
    run.pluginLog = PluginLogIn(tree);
    return run;
}

} // namespace

// A host that calls exit() in the middle of a call with the plug-in open, from its main
// thread and from inside the callback that brings the call's audio: the process ends with
// the host's own status, its files (written through the C library's buffers, which only a
// clean exit writes) hold every byte of audio the plug-in handed over, and the plug-in calls
// the host no more once the host's exit handlers run. (The plug-in's unload closed it and
// walked device lists that exit() had already destroyed: a segmentation fault and no files.)
TEST(CallReadingHost, ExitWithThePlugInOpenEndsTheProcessCleanly)
{
    for (const char* action : {"exit-main", "exit-callback"}) {
        SCOPED_TRACE(action);
        const ReadingRun run = RunCallReadingHost(action);
        EXPECT_EQ(run.status, std::optional<int>(3)) << run.text;
        ASSERT_TRUE(run.report.delivered.has_value()) << run.text;
        EXPECT_GE(*run.report.delivered, 8000); // a second of the first call
        EXPECT_EQ(run.audioFileBytes, static_cast<uintmax_t>(*run.report.delivered));
        EXPECT_EQ(run.report.afterEnd, std::optional<int>(0));
        ASSERT_FALSE(run.report.states.empty());
        EXPECT_EQ(run.report.states[0].value, CALL_OUTGOING);
    }
}

// A host whose exit-time code closes the plug-in, after exit() has run the plug-in's own exit
// handler (which closed it) and destroyed the plug-in's static objects: from an exit handler
// registered before the open, with exit() called from its main thread and from inside the
// callback that brings audio, and from a destructor function of the program, which runs
// after the library's own end. Each close there (MPC_Close, MP_Close, MPC_Close) does nothing:
// the process ends with the host's own status and its files whole, and the plug-in closed
// once. (The close built a capture device anew, whose ports took their buffers from a pool
// that exit() had freed: AddressSanitizer's "heap-use-after-free", or a segmentation fault.)
TEST(CallReadingHost, ClosingFromExitTimeCodeAfterThePlugInClosedItselfDoesNothing)
{
    for (const char* action : {"close-at-exit-main", "close-at-exit-callback", "close-in-destructor"}) {
        SCOPED_TRACE(action);
        const ReadingRun run = RunCallReadingHost(action);
        EXPECT_EQ(run.status, std::optional<int>(3)) << run.text;
        EXPECT_NE(run.text.find("closed-at-exit\n"), std::string::npos) << run.text;
        EXPECT_TRUE(run.report.delivered.has_value()) << run.text;
        if (run.report.delivered) {
            EXPECT_GE(*run.report.delivered, 8000);
            EXPECT_EQ(run.audioFileBytes, static_cast<uintmax_t>(*run.report.delivered));
        }
        EXPECT_EQ(Occurrences(run.pluginLog, "*** MP_Close - Entry"), 1u) << run.pluginLog;
        EXPECT_EQ(Occurrences(run.pluginLog, "*** MP_Close - Exit"), 1u);
    }
}

// A host that closes with nothing open (before its open, and twice after its close, by both
// names): only its one close of an open plug-in closes, the rest do nothing (no capture
// device is built and deleted again), and the host's two calls come whole as always.
TEST(CallReadingHost, ACloseWithNothingOpenDoesNothing)
{
    const ReadingRun run = RunCallReadingHost("close-twice");
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.text;
    std::vector<int> states;
    for (const auto& s : run.report.states)
        states.push_back(s.value);
    EXPECT_EQ(states, (std::vector<int>{CALL_OUTGOING, CALL_IDLE, CALL_INCOMING, CALL_IDLE}));
    EXPECT_EQ(run.report.audio.size(), 2u);
    EXPECT_EQ(Occurrences(run.pluginLog, "*** MP_Open - Entry"), 1u) << run.pluginLog;
    EXPECT_EQ(Occurrences(run.pluginLog, "*** MP_Close - Entry"), 1u) << run.pluginLog;
    // What a capture device logs as it is built: once, at the open.
    EXPECT_EQ(Occurrences(run.pluginLog, "RepeatLogFile="), 1u) << run.pluginLog;
}

// A C++ host linked with the library that closes it from the destructor of a static object
// made before the open (a global object, a function's local static), ending from its main
// thread and from inside a callback: the destructor runs after the plug-in's own exit handler
// and its static objects' end. Its closes (MP_Close, MPC_Close, MP_Close) do nothing, and the
// process ends with the host's own status. (A "heap-use-after-free", as above.)
TEST(StaticClosingHost, ClosingFromAStaticObjectsDestructorDoesNothing)
{
    if (std::string(ZYR_STATIC_CLOSING_HOST).empty())
        GTEST_SKIP() << "the plug-in library is not built here";
    for (const char* where : {"global", "local"}) {
        for (const char* how : {"main", "callback"}) {
            SCOPED_TRACE(std::string(where) + " object, exit from " + how);
            TempTree tree;
            WriteSampleSettings(tree, SampleManifest());
            const std::string report = (tree / "report.txt").string();
            const std::optional<int> status = RunHost(ZYR_STATIC_CLOSING_HOST, {report, where, how, "30"});
            const std::string text = TempTree::ReadAll(report);
            EXPECT_EQ(status, std::optional<int>(3)) << text;
            EXPECT_NE(text.find("closed-in-destructor\n"), std::string::npos) << text;
            const std::string log = PluginLogIn(tree);
            EXPECT_EQ(Occurrences(log, "*** MP_Close - Entry"), 1u) << log;
            EXPECT_EQ(Occurrences(log, "*** MP_Close - Exit"), 1u);
        }
    }
}

// A host with the event callback alone reads the caller ID inside the callback of each call
// state: at a call's start it reads the number the phone showed as the call began (the
// plug-in sets it in the same step), and at the call's end the number of the call that
// ended; the state it reads is the one it is told of. The two calls stay apart. (The start
// read "" and the number came only with the caller-ID event after it.)
TEST(CallReadingHost, ReadsTheCallersNumberAtTheCallsStart)
{
    const ReadingRun run = RunCallReadingHost("watch");
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.text;
    const std::vector<std::pair<int, std::string>> expected = {{CALL_OUTGOING, "4711"},
                                                               {CALL_IDLE, "4711"},
                                                               {CALL_INCOMING, "6135550123"},
                                                               {CALL_IDLE, "6135550123"}};
    ASSERT_EQ(run.report.states.size(), expected.size()) << run.text;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.report.states[i].value, expected[i].first);
        EXPECT_EQ(run.report.states[i].read, expected[i].first);
        EXPECT_EQ(run.report.states[i].caller, expected[i].second);
    }
}

// A host that resets the port table (device control 0 to every port) from inside the
// callback of one call's end still hears the next call begin and end, with its audio. (The
// next call never ended.)
TEST(CallReadingHost, ResettingThePortTableAtACallsEndKeepsTheNextCall)
{
    const ReadingRun run = RunCallReadingHost("reset-at-end");
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.text;
    std::vector<int> states;
    for (const auto& s : run.report.states)
        states.push_back(s.value);
    EXPECT_EQ(states, (std::vector<int>{CALL_OUTGOING, CALL_IDLE, CALL_INCOMING, CALL_IDLE}));
    const double talk = SampleManifest().get<double>("talk_seconds");
    ASSERT_EQ(run.report.audio.size(), 2u);
    EXPECT_GT(run.report.audio[1] / 8000.0, talk - 0.4);
}

namespace {

// Two calls of one phone back to back, from the project's generator: an outgoing call to
// 4711, then an incoming call from 5551234 that rings, shows its caller and opens its audio
// `gap` seconds after the first call's Close Audio Stream; each talks `seconds`.
struct BackToBackCapture
{
    std::string pcap;
    boost::property_tree::ptree manifest;
};

std::optional<BackToBackCapture> GenerateBackToBack(const std::filesystem::path& folder, double gap,
                                                    double seconds = 0.5)
{
    char name[48];
    std::snprintf(name, sizeof name, "gap-%.4f-talk-%.2f", gap, seconds);
    const std::filesystem::path pcap = folder / (std::string(name) + ".pcap");
    char args[64];
    std::snprintf(args, sizeof args, " --gap %.4f --seconds %.2f", gap, seconds);
    const std::string command = "python3 '" ZYR_SOURCE_DIR "/tests/tools/unistim_capture.py' back-to-back" +
                                std::string(args) + " --out '" + pcap.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    BackToBackCapture capture{pcap.string(), {}};
    boost::property_tree::read_json((folder / (std::string(name) + ".json")).string(), capture.manifest);
    return capture;
}

// CallReadingHost started on a capture in a folder of its own: its settings, its home and
// its report are there, so that several run at once.
platform::Process StartReadingHost(const std::filesystem::path& folder, const BackToBackCapture& capture,
                                   const std::string& action)
{
    hostfolder::WriteReplaySettings(folder, capture.pcap, capture.manifest);
    return platform::Process::Spawn(ZYR_CALL_READING_HOST,
                                    {kLibrary, (folder / "report.txt").string(), action, "30"},
                                    hostfolder::HostEnvironment(folder));
}

} // namespace

// A host that resets the port table (device control 0 to every port) from inside the
// callback of one call's end, when the phone's next call rings, shows its caller and opens
// its audio 10 to 20 ms later: the next call is read with its caller at its start and at its
// end, in every run. Twenty runs, five at a time, with gaps of 10 to 20 ms: the reset falls
// wherever the host's callback happens to come among the next call's first messages. (In
// about a third of the runs the next call came without its caller: the reset, made after
// the call's ringing and caller had been read, put the phone back as configured.)
TEST(CallReadingHost, ResettingThePortTableAtACallsEndKeepsTheNextCallsCaller)
{
    TempTree tree;
    std::vector<BackToBackCapture> captures;
    for (double gap : {0.010, 0.0125, 0.015, 0.0175, 0.020}) {
        std::optional<BackToBackCapture> capture = GenerateBackToBack(tree.Root(), gap);
        if (!capture)
            GTEST_SKIP() << "python3 cannot run the capture generator";
        captures.push_back(*capture);
    }
    const std::vector<std::pair<int, std::string>> expected = {
        {CALL_OUTGOING, "4711"}, {CALL_IDLE, "4711"}, {CALL_INCOMING, "5551234"}, {CALL_IDLE, "5551234"}};
    int run = 0;
    for (int round = 0; round < 4; ++round) {
        std::vector<std::pair<std::filesystem::path, platform::Process>> hosts;
        ChildReaper children;
        for (const BackToBackCapture& capture : captures) {
            const std::filesystem::path folder = tree / ("run-" + std::to_string(run++));
            hosts.emplace_back(folder, StartReadingHost(folder, capture, "reset-at-end"));
            children.Add(hosts.back().second.Pid());
        }
        for (size_t i = 0; i < hosts.size(); ++i) {
            auto& [folder, host] = hosts[i];
            SCOPED_TRACE(folder.filename().string() + " on " + captures[i].pcap);
            const std::optional<int> status = host.Wait(60000);
            const std::string text = TempTree::ReadAll(folder / "report.txt");
            ASSERT_EQ(status, std::optional<int>(0)) << text;
            const ReadingReport report = ReadReadingReport(text);
            std::vector<std::pair<int, std::string>> got;
            for (const auto& state : report.states) {
                got.emplace_back(state.value, state.caller);
                EXPECT_EQ(state.read, state.value);
            }
            EXPECT_EQ(got, expected) << text;
        }
    }
}

// A host that reads a call's audio only when told of it (event 2), never at the call's end,
// on one phone's calls 10, 50 and 100 ms apart, each talking 3 s: every call's audio, the
// last of it too, comes before the call's end, whole, and none after it. (The pump hands
// the port a call's audio a second at a time, and the rest at the call's end, before the
// call state; the host heard of that rest only after the end, and after the next call's
// start, which emptied it: each call lost its last 1-2 s.)
TEST(CallReadingHost, ACallsAudioComesWholeBeforeItsEnd)
{
    constexpr double kTalk = 3.0;
    TempTree tree;
    std::vector<std::pair<BackToBackCapture, std::filesystem::path>> runs;
    for (double gap : {0.010, 0.050, 0.100}) {
        std::optional<BackToBackCapture> capture = GenerateBackToBack(tree.Root(), gap, kTalk);
        if (!capture)
            GTEST_SKIP() << "python3 cannot run the capture generator";
        runs.emplace_back(*capture, tree / ("run-" + std::to_string(runs.size())));
    }
    std::vector<platform::Process> hosts;
    ChildReaper children;
    for (const auto& [capture, folder] : runs) {
        hosts.push_back(StartReadingHost(folder, capture, "audio-events"));
        children.Add(hosts.back().Pid());
    }
    for (size_t i = 0; i < hosts.size(); ++i) {
        const auto& [capture, folder] = runs[i];
        SCOPED_TRACE(capture.pcap);
        const std::optional<int> status = hosts[i].Wait(60000);
        const std::string text = TempTree::ReadAll(folder / "report.txt");
        EXPECT_EQ(status, std::optional<int>(0)) << text;
        const ReadingReport report = ReadReadingReport(text);
        std::vector<int> states;
        for (const auto& s : report.states)
            states.push_back(s.value);
        EXPECT_EQ(states, (std::vector<int>{CALL_OUTGOING, CALL_IDLE, CALL_INCOMING, CALL_IDLE})) << text;
        EXPECT_TRUE(report.late.empty()) << text;
        const double seconds =
            capture.manifest.get_child("ports").front().second.get<double>("audio_seconds");
        EXPECT_EQ(report.audio.size(), 2u) << text;
        for (long bytes : report.audio) {
            EXPECT_GE(bytes / 8000.0, seconds - 0.05) << text;
            EXPECT_LE(bytes / 8000.0, seconds + 0.05) << text;
        }
    }
}
