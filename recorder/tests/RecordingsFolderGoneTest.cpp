// The real recorder on the real capture plug-in, which replays a generated call over and over,
// beside a recordings folder (`Path`) and a local buffer (`LocalBuffer`) that are not there:
// never made, deleted or renamed while the recorder runs, at the start, between calls and in
// the middle of a call, and put back. Every call is kept whole, in the recordings folder, or,
// for a call whose folder was renamed under it, where its file then is. What the recorder says
// is read in its log, where a user without a tray finds it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/QVRecordFileHdr.h"
#include "platform/Process.h"
#include "recorder/tests/PluginRecorder.h"
#include "recorder/tests/ReplayedCall.h"
#include "recorder/tests/TransferSupport.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/ReadOnlyMount.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace pluginrecorder;

namespace {

const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";
constexpr int kCallSeconds = 4;
// A kept call holds the call's audio but what the replay and the engine hold at its ends.
constexpr double kWhole = kCallSeconds - 0.5;
constexpr auto kWait = std::chrono::seconds(60);

// One recorder's tree: its settings name the recordings folder and, when buffer is set, the
// local buffer; neither is made here.
struct Tree
{
    fs::path root;
    fs::path path;   // the recordings folder
    fs::path buffer; // the local buffer; empty: none

    fs::path Recording() const { return buffer.empty() ? path : buffer; }
    std::string Log() const
    {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root / "common/Quorvane/Zy Recorder/Log", ec))
            text += TempTree::ReadAll(e.path());
        return text;
    }
    // The log without the lines of threads and locks, for a failure's message.
    std::string Said() const
    {
        std::string text, line;
        std::istringstream lines(Log());
        while (std::getline(lines, line))
            if (line.find("Thread:") == std::string::npos && line.find("semaphore <") == std::string::npos)
                text += line + "\n";
        return text;
    }
    bool Logged(const std::string& text) const
    {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; }, kWait);
    }
    // A run's verdict once its recorder has ended: what was found wrong, with a call left
    // unfinished in any of the folders given and a call that failed; the log when anything was.
    std::string Verdict(std::string error, std::initializer_list<fs::path> unfinishedIn = {}) const
    {
        for (const fs::path& folder : unfinishedIn)
            if (!RecordingFiles(folder, ".zyr.tmp").empty())
                error += " a call is left unfinished in " + folder.string() + ";";
        if (Log().find("Cannot find file") != std::string::npos)
            error += " a call failed;";
        return error.empty() ? error : error + "\n" + Said();
    }
};

// Seconds of audio in each kept recording of a folder; a recording whose header does not
// load counts -1.
std::vector<double> KeptCalls(const fs::path& folder)
{
    std::vector<double> seconds;
    for (const fs::path& kept : RecordingFiles(folder, ".zyr")) {
        CQVRecordFileHdr header;
        seconds.push_back(header.Load(kept.string(), "") == LegacyHeader::kSize ? AudioSeconds(kept) : -1);
    }
    return seconds;
}

bool AllWhole(const std::vector<double>& seconds)
{
    for (double s : seconds)
        if (s < kWhole)
            return false;
    return !seconds.empty();
}

std::string Describe(const std::vector<double>& seconds)
{
    std::string text;
    for (double s : seconds)
        text += std::to_string(s) + " s; ";
    return text.empty() ? "none" : text;
}

// The call being written has audio in its file: its folder is taken away in the middle.
bool InACall(const Tree& t)
{
    return WaitUntil(
        [&] {
            const auto part = RecordingFiles(t.Recording(), ".zyr.tmp");
            std::error_code ec;
            return part.size() == 1 && fs::file_size(part[0], ec) > LegacyHeader::kSize + 8000;
        },
        kWait);
}

class RecordingsFolderGone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string missing = replayedcall::Missing(kPlugin); !missing.empty())
            GTEST_SKIP() << missing;
        capture_ = tree_ / "call.pcap";
        ASSERT_TRUE(replayedcall::Generate(capture_, kCallSeconds));
        const fs::path settings = tree_ / "voip-sip.xml";
        ASSERT_TRUE(replayedcall::WritePluginSettings(tree_ / "call.json", capture_, settings));
        pluginSettings_ = TempTree::ReadAll(settings);
    }

    // The recorder's tree with the folders as named (made later, or never). Names are short:
    // the recorder's lasting instance lock lies below the tree, and a path too long for its
    // socket would send recorders run at once to one shared lock.
    Tree Make(const std::string& name, const std::string& path, const std::string& buffer)
    {
        Tree t{tree_ / name, tree_ / name / path, buffer.empty() ? fs::path() : tree_ / name / buffer};
        Prepare(t.root, pluginSettings_);
        fs::remove_all(t.root / "recordings");
        TempTree::WriteAll(t.root / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml",
                           "<profile version=\"1\"><section name=\"settings\"><DiscardShort>0</DiscardShort>"
                           "<Compress>0</Compress><Path>" +
                               t.path.string() + "/</Path><LocalBuffer>" +
                               (buffer.empty() ? std::string() : t.buffer.string() + "/") +
                               "</LocalBuffer></section></profile>");
        return t;
    }

    // The same, with its folders there at the start.
    Tree MakeWithFolders(const std::string& name, const std::string& path, const std::string& buffer)
    {
        Tree t = Make(name, path, buffer);
        for (const fs::path& folder : {t.path, t.buffer})
            if (!folder.empty())
                fs::create_directories(folder);
        return t;
    }

    // Runs each case on a recorder of its own, all at once; each returns what went wrong.
    void RunAll(const std::vector<std::pair<std::string, std::function<std::string()>>>& cases)
    {
        std::vector<std::string> errors(cases.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < cases.size(); ++i)
            threads.emplace_back([&, i] { errors[i] = cases[i].second(); });
        for (std::thread& t : threads)
            t.join();
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(errors[i], "") << cases[i].first;
    }

    TempTree tree_;
    fs::path capture_;
    std::string pluginSettings_;
};

// The recorder saves its recordings as WAV files.
void SaveAsWav(const Tree& t)
{
    const fs::path config = t.root / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml";
    std::string text = TempTree::ReadAll(config);
    const std::string at = "<Compress>0</Compress>";
    text.insert(text.find(at) + at.size(), "<SaveAsWav>1</SaveAsWav>");
    TempTree::WriteAll(config, text);
}

// Ends the recorder; its error, if any, is added.
void End(platform::Process& recorder, std::string& error)
{
    if (!EndRecorder(recorder))
        error += " the recorder did not end on SIGTERM;";
}

} // namespace

// Folders that do not exist when the recorder starts: the recordings folder, the local
// buffer, both, and several levels of either. Each is made at the start and said in the log;
// the calls are kept whole in the recordings folder.
TEST_F(RecordingsFolderGone, FoldersMissingAtTheStartAreMadeAndTheCallsKept)
{
    struct Case
    {
        const char* name;
        const char* path;
        const char* buffer;
    };
    const Case cases[] = {
        {"path", "calls", ""},
        {"deep-path", "a/b/calls", ""},
        {"buffer", "calls", "buffer"},
        {"deep-buffer", "calls", "x/y/buffer"},
        {"both-deep", "p/q/calls", "x/y/buffer"},
    };
    std::vector<std::pair<std::string, std::function<std::string()>>> runs;
    for (const Case& c : cases) {
        const Tree t = Make(c.name, c.path, c.buffer);
        runs.emplace_back(c.name, [t] {
            ChildReaper children;
            std::string error;
            platform::Process recorder = StartRecorder(t.root, children);
            for (const fs::path& folder : {t.path, t.buffer})
                if (!folder.empty() &&
                    !t.Logged("The folder '" + folder.string() + "/' did not exist: it has been made."))
                    error += " not said as made: " + folder.string() + ";";
            if (!WaitUntil([&] { return KeptCalls(t.path).size() >= 2; }, kWait))
                error += " two calls are not kept: " + Describe(KeptCalls(t.path)) + ";";
            End(recorder, error);
            if (!AllWhole(KeptCalls(t.path)))
                error += " not whole: " + Describe(KeptCalls(t.path)) + ";";
            return t.Verdict(error);
        });
    }
    RunAll(runs);
}

// The folder calls are written into (the recordings folder, or the local buffer) deleted while
// the recorder runs: in the middle of a call, or between calls. The call being written is
// kept whole in the folder made again, and so is every call after it.
TEST_F(RecordingsFolderGone, AFolderDeletedWhileTheRecorderRunsIsMadeAgainAndNoCallIsLost)
{
    struct Case
    {
        const char* name;
        const char* buffer;
        bool inACall;
        size_t after;     // calls in the recordings folder afterwards (the user's deletion takes one)
        bool deletesPath; // the recordings folder beside the buffer, not the folder written into
    };
    const Case cases[] = {
        {"path-in-call", "", true, 2, false},      {"path-between", "", false, 1, false},
        {"buf-in-call", "buffer", true, 2, false}, {"buf-between", "buffer", false, 2, false},
        {"path-by-buf", "buffer", true, 1, true},
    };
    std::vector<std::pair<std::string, std::function<std::string()>>> runs;
    for (const Case& c : cases) {
        const Tree t = MakeWithFolders(c.name, "calls", c.buffer);
        const bool inACall = c.inACall;
        const size_t after = c.after;
        const fs::path deleted = c.deletesPath ? t.path : t.Recording();
        runs.emplace_back(c.name, [t, inACall, after, deleted] {
            ChildReaper children;
            std::string error;
            platform::Process recorder = StartRecorder(t.root, children);
            if (inACall) {
                if (!InACall(t))
                    error += " no call began;";
            } else if (!WaitUntil(
                           [&] {
                               return KeptCalls(t.path).size() == 1 &&
                                      RecordingFiles(t.Recording(), ".zyr.tmp").empty();
                           },
                           kWait)) {
                error += " the first call is not kept;";
            }
            std::error_code ec;
            fs::remove_all(deleted, ec);
            // The call taken away, and the next one, are kept whole.
            if (!WaitUntil([&] { return KeptCalls(t.path).size() >= after; }, kWait))
                error += " the calls are not kept after the deletion: " + Describe(KeptCalls(t.path)) + ";";
            End(recorder, error);
            if (!AllWhole(KeptCalls(t.path)))
                error += " not whole: " + Describe(KeptCalls(t.path)) + ";";
            return t.Verdict(error, {t.Recording()});
        });
    }
    RunAll(runs);
}

// The folder calls are written into renamed in the middle of a call: the call ends as a kept
// recording where its file now is (and, with a local buffer, is moved from there into the
// recordings folder); the calls after it are kept in the folder made again. Renamed away and
// back within the call, the call is kept in its folder as if nothing had happened.
TEST_F(RecordingsFolderGone, AFolderRenamedInACallKeepsTheCallWhereItsFileNowIs)
{
    struct Case
    {
        const char* name;
        const char* buffer;
        bool back; // renamed back before the call ends
    };
    const Case cases[] = {
        {"path", "", false},
        {"buffer", "buffer", false},
        {"path-back", "", true},
        {"buffer-back", "buffer", true},
    };
    std::vector<std::pair<std::string, std::function<std::string()>>> runs;
    for (const Case& c : cases) {
        const Tree t = MakeWithFolders(c.name, "calls", c.buffer);
        const bool back = c.back;
        const bool buffered = !std::string(c.buffer).empty();
        runs.emplace_back(c.name, [t, back, buffered] {
            ChildReaper children;
            std::string error;
            platform::Process recorder = StartRecorder(t.root, children);
            const fs::path moved = t.Recording().string() + "-moved";
            if (!InACall(t))
                error += " no call began;";
            std::error_code ec;
            fs::rename(t.Recording(), moved, ec);
            if (back) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                fs::rename(moved, t.Recording(), ec);
            }
            // The renamed folder's call: in the recordings folder (moved there from the
            // buffer, or renamed back), or kept in the renamed recordings folder.
            const fs::path first = buffered || back ? t.path : moved;
            if (!WaitUntil([&] { return KeptCalls(first).size() == 1; }, kWait))
                error +=
                    " the call is not kept in " + first.string() + ": " + Describe(KeptCalls(first)) + ";";
            if (!WaitUntil([&] { return KeptCalls(t.path).size() >= (first == t.path ? 2u : 1u); }, kWait))
                error += " the next call is not kept: " + Describe(KeptCalls(t.path)) + ";";
            End(recorder, error);
            for (const fs::path& folder : {t.path, moved})
                if (!KeptCalls(folder).empty() && !AllWhole(KeptCalls(folder)))
                    error += " not whole in " + folder.string() + ": " + Describe(KeptCalls(folder)) + ";";
            return t.Verdict(error, {t.Recording(), moved});
        });
    }
    RunAll(runs);
}

// The folder a call is written into taken away at the call's very end, after its last write and
// right before it takes its final name (a user's act landing exactly then, done by a preloaded
// stand-in for the rename): the folder deleted, or renamed, or the call's file deleted, in the
// recordings folder or in the local buffer. That call is kept whole, where its file now is or in
// its folder made again (from a buffer, moved on into the recordings folder), and nothing is left
// unfinished.
TEST_F(RecordingsFolderGone, AFolderTakenAwayRightAsACallIsNamedKeepsTheCall)
{
    struct Case
    {
        const char* name;
        const char* buffer;
        const char* act; // remove, rename or unlink
    };
    const Case cases[] = {
        {"end-path-rm", "", "remove"}, {"end-buf-rm", "buffer", "remove"},
        {"end-path-mv", "", "rename"}, {"end-buf-mv", "buffer", "rename"},
        {"end-file-rm", "", "unlink"}, {"end-buf-file-rm", "buffer", "unlink"},
    };
    std::vector<std::pair<std::string, std::function<std::string()>>> runs;
    for (const Case& c : cases) {
        const Tree t = MakeWithFolders(c.name, "calls", c.buffer);
        const std::string act = c.act;
        const bool buffered = !std::string(c.buffer).empty();
        runs.emplace_back(c.name, [t, act, buffered] {
            ChildReaper children;
            std::string error;
            const fs::path moved = t.Recording().string() + "-moved";
            const fs::path done = t.root / "before-keep-done";
            const std::string what = act == "remove" ? "remove " + t.Recording().string()
                                     : act == "rename"
                                         ? "rename " + t.Recording().string() + "|" + moved.string()
                                         : act;
            platform::Process recorder =
                StartRecorder(t.root, children, {}, {},
                              {"LD_PRELOAD=" ZYR_BEFORE_KEEP_PRELOAD, "ZYR_BEFORE_KEEP=" + what,
                               "ZYR_BEFORE_KEEP_DONE=" + done.string()});
            if (!WaitUntil([&] { return !TempTree::ReadAll(done).empty(); }, kWait))
                error += " no call came to its end;";
            // That call, under its name, where it is kept: the renamed recordings folder, or
            // the recordings folder.
            const std::string name = fs::path(TempTree::ReadAll(done)).stem().string(); // without ".tmp"
            const fs::path kept = (act == "rename" && !buffered ? moved : t.path) / name;
            if (!WaitUntil([&] { return fs::exists(kept); }, kWait))
                error += " the call is not kept as " + kept.string() + ";";
            End(recorder, error);
            if (fs::exists(kept) && AudioSeconds(kept) < kWhole)
                error += " not whole: " + std::to_string(AudioSeconds(kept)) + " s;";
            return t.Verdict(error, {t.Recording(), moved});
        });
    }
    RunAll(runs);
}

// The folder a call is written into replaced by a file right as the call is named (deleted, and a
// file put in its place): the call cannot be written again there. That is said as a folder that
// cannot be made is, with the reason, for that call; the recorder runs on.
TEST_F(RecordingsFolderGone, AFolderReplacedByAFileRightAsACallIsNamedIsSaidWithTheReason)
{
    const std::pair<const char*, const char*> cases[] = {{"end-path-file", ""}, {"end-buf-file", "buffer"}};
    std::vector<std::pair<std::string, std::function<std::string()>>> runs;
    for (const auto& [name, buffer] : cases) {
        const Tree t = MakeWithFolders(name, "calls", buffer);
        runs.emplace_back(name, [t] {
            ChildReaper children;
            std::string error;
            const fs::path done = t.root / "before-keep-done";
            platform::Process recorder = StartRecorder(t.root, children, {}, {},
                                                       {"LD_PRELOAD=" ZYR_BEFORE_KEEP_PRELOAD,
                                                        "ZYR_BEFORE_KEEP=replace " + t.Recording().string(),
                                                        "ZYR_BEFORE_KEEP_DONE=" + done.string()});
            if (!WaitUntil([&] { return !TempTree::ReadAll(done).empty(); }, kWait))
                error += " no call came to its end;";
            const std::string folder = t.Recording().string();
            if (!t.Logged("'" + TempTree::ReadAll(done) + "': it cannot be made: '" + folder +
                          "' is no folder"))
                error += " that call's failure does not say why;";
            if (recorder.Wait(0).has_value())
                error += " the recorder ended;";
            End(recorder, error);
            return error.empty() ? error : error + "\n" + t.Said();
        });
    }
    RunAll(runs);
}

// The recordings folder, or the local buffer, named through a link to a folder elsewhere (a
// network share's mount, say): each call is kept and announced under the folder's name as given,
// and is not said to have had its folder moved.
TEST_F(RecordingsFolderGone, AFolderNamedThroughALinkIsNotTakenForAMovedOne)
{
    const std::pair<const char*, const char*> cases[] = {{"link-path", ""}, {"link-buf", "buffer"}};
    std::vector<std::pair<std::string, std::function<std::string()>>> runs;
    for (const auto& [name, buffer] : cases) {
        const Tree t = Make(name, "calls", buffer);
        const fs::path real = t.root / "elsewhere";
        fs::create_directories(real);
        fs::create_directory_symlink(real, t.Recording());
        if (t.Recording() != t.path)
            fs::create_directories(t.path);
        runs.emplace_back(name, [t] {
            ChildReaper children;
            std::string error;
            platform::Process recorder = StartRecorder(t.root, children);
            if (!t.Logged("Recording saved: " + t.path.string() + "/"))
                error += " no call is announced in " + t.path.string() + ";";
            End(recorder, error);
            const std::vector<double> kept = KeptCalls(t.path); // the last one cut by the end
            if (std::none_of(kept.begin(), kept.end(), [](double s) { return s >= kWhole; }))
                error += " kept: " + Describe(kept) + ";";
            if (t.Log().find("was moved during the call") != std::string::npos)
                error += " said to be moved;";
            return error.empty() ? error : error + "\n" + t.Said();
        });
    }
    RunAll(runs);
}

// A recordings folder that cannot be made (a file stands in its parent's place) is said at the
// start, with the folder and the reason, as a full one is; the recorder runs on.
TEST_F(RecordingsFolderGone, AFolderThatCannotBeMadeIsSaidAtTheStart)
{
    struct Case
    {
        const char* name;
        const char* path;
        const char* buffer;
        std::string said; // the start of what the log says
        std::string why;
    };
    const Case cases[] = {
        {"path", "a-file/calls", "", "Cannot record into the folder '", "Not a directory"},
        {"buffer", "calls", "a-file/buffer", "Cannot record into the folder '", "Not a directory"},
        {"path-by-buf", "a-file/calls", "buffer", "Cannot move recordings into the folder '",
         "it cannot be made: Not a directory"},
    };
    std::vector<std::pair<std::string, std::function<std::string()>>> runs;
    for (const Case& c : cases) {
        const Tree t = Make(c.name, c.path, c.buffer);
        TempTree::WriteAll(t.root / "a-file", "");
        const fs::path folder = fs::path(c.path).parent_path() == "a-file" ? t.path : t.buffer;
        const std::string problem = c.said + folder.string() + "/': " + c.why + ".";
        runs.emplace_back(c.name, [t, problem] {
            ChildReaper children;
            std::string error;
            platform::Process recorder = StartRecorder(t.root, children);
            if (!t.Logged("CRecordManager - *** ERROR *** " + problem))
                error += " the log does not say it;";
            if (!WaitUntil(
                    [&] {
                        const std::string text = t.Log();
                        const size_t state = text.find("CMainFrame::OnSetState STATUS_GENERALERROR");
                        return state != std::string::npos && text.find(problem, state) != std::string::npos;
                    },
                    kWait))
                error += " the state does not say it;";
            if (recorder.Wait(0).has_value())
                error += " the recorder ended;";
            End(recorder, error);
            return error.empty() ? error : error + "\n" + t.Said();
        });
    }
    RunAll(runs);
}

// A local buffer beside a recordings folder that cannot take its recordings, full (a small
// tmpfs) or read-only (a read-only mount): said at the start with the folder and the reason;
// each call is kept in the buffer while the moves fail (the log names the file, the folder and
// the reason); once the folder takes files again, the next pass moves every call into it and
// the recorder says the moves work again. The same when the recordings are saved as WAV files:
// a conversion that the folder cannot take is a failed move.
TEST_F(RecordingsFolderGone, ABufferBesideARecordingsFolderThatTakesNothingKeepsTheCallsUntilItDoes)
{
    struct Case
    {
        const char* name;
        std::function<int(const fs::path&, const std::function<int()>&)> run; // the folder's mount
        std::function<void(const fs::path&)> spoil, mend;
        std::string why;
    };
    const Case cases[] = {
        {"full",
         [](const fs::path& folder, const std::function<int()>& body) {
             return transfertest::OnTinyDisk(folder, "1m", body);
         },
         [](const fs::path& folder) { transfertest::FillUp(folder); },
         [](const fs::path& folder) { fs::remove(folder / "filler"); }, "No space left on device"},
        {"read-only",
         [](const fs::path& folder, const std::function<int()>& body) {
             return romount::RunWithReadOnlyFolder(folder, body);
         },
         [](const fs::path&) {},
         [](const fs::path& folder) {
             mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT, nullptr);
         },
         "Read-only file system"},
    };
    for (const Case& c : cases)
        for (const bool wav : {false, true}) {
            // Saved as WAV, the recordings leave the buffer by a conversion in place of a move.
            const std::string name = std::string(c.name) + (wav ? "-wav" : "");
            SCOPED_TRACE(name);
            const Tree t = MakeWithFolders(name, "calls", "buffer");
            if (wav)
                SaveAsWav(t);
            const auto moved = [&] { return RecordingFiles(t.path, wav ? ".wav" : ".zyr").size(); };
            const int code = c.run(t.path, [&] {
                std::string error;
                ChildReaper children;
                c.spoil(t.path);
                platform::Process recorder = StartRecorder(t.root, children);
                const std::string problem = "Cannot move recordings into the folder '" + t.path.string() +
                                            "/': " + c.why + ". They are kept in the local buffer '" +
                                            t.buffer.string() + "/' until they can be moved.";
                if (!t.Logged("CRecordManager - *** ERROR *** " + problem))
                    error += " not said at the start;";
                if (!WaitUntil(
                        [&] {
                            const std::string text = t.Log();
                            const size_t state = text.find("CMainFrame::OnSetState STATUS_GENERALERROR");
                            return state != std::string::npos &&
                                   text.find(problem, state) != std::string::npos;
                        },
                        kWait))
                    error += " the state does not say it;";
                if (!t.Logged(wav ? "TransferFiles - Error converting file " + t.buffer.string() + "/"
                                  : "TransferFiles - Cannot move " + t.buffer.string() + "/"))
                    error += " a failed move is not said;";
                if (!t.Logged("Failed to transfer call files"))
                    error += " the failed move is not shown as the tray's error;";
                if (!WaitUntil([&] { return KeptCalls(t.buffer).size() >= 2; }, kWait))
                    error += " the calls are not kept in the buffer;";
                c.mend(t.path);
                if (!WaitUntil([&] { return moved() >= 2; }, kWait))
                    error += " the calls are not moved once it takes files: " + std::to_string(moved()) + ";";
                if (!t.Logged("CRecordManager - Recordings are moved from the local buffer again."))
                    error += " the end of the problem is not said;";
                End(recorder, error);
                if (!wav && !AllWhole(KeptCalls(t.path)))
                    error += " not whole: " + Describe(KeptCalls(t.path)) + ";";
                if (!error.empty())
                    std::fprintf(stderr, "%s\n%s\n", error.c_str(), t.Said().c_str());
                return error.empty() ? 0 : 1;
            });
            if (code == transfertest::kNoTinyDisk || code == romount::kCannotMount) {
                std::printf("%s: no such mount can be made here (neither root nor a user namespace)\n",
                            c.name);
                continue;
            }
            EXPECT_EQ(code, 0) << "see the failed checks above";
        }
}
