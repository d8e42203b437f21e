// The real ZyRDesktop (offscreen) on folders of 10 000 and 100 000 recordings, started as a
// user starts it:
//   - with its catalogue ZyRCache.dat: from the start to the first list (the catalogue is in
//     memory, "Cache loaded": every query is answered from it) and to the end of the start-up
//     scan ("Cache is ready to use."), with the program's peak memory;
//   - without a catalogue (the first scan, which reads every recording), while a recorder
//     asks the player over the pipe to open a recording, again and again.
// Peers in the same run, interleaved with the program's starts so that both meet the same
// load: python reading ZyRCache.dat record by record (player/tests/tools/zyrcache.py), and
// python opening every recording and reading its first 4 KB.
// The recordings are hard links to one recording per folder (100 folders), written by the
// project's own recording code.
//
// Bounds (an idle machine), checked on the medians; a broken bound fails the benchmark:
//   100 000: start from the catalogue to the first list <= 1 s and <= 1/10 of python reading
//   the catalogue; peak memory <= 200 MB; the first scan <= 2x python's pass over the files;
//   every open request answered within 100 ms during the first scan. The catalogue's figures
//   are reported against their bounds at every size (list_to_python, within_bounds, and a
//   line on stderr), the bounds enforced at 100 000. The first scan's ratio
//   to python's pass is reported at every size (scan_to_python, within_2x, and a line on
//   stderr), the bound enforced at 100 000.
// ZYR_BENCH_RUNS sets the number of starts per figure (default 3); with ZYR_BENCH_KEEP set the
// homes (recordings, catalogue, the program's last log) are kept for a look.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/LegacyRecording.h"
#include "platform/PipeClient.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = 100;
constexpr const char* kProgram = ZYR_BINARY_DIR "/bin/ZyRDesktop";
constexpr const char* kCatalogueReader = ZYR_SOURCE_DIR "/player/tests/tools/zyrcache.py";
constexpr const char* kFileReader = "import os,sys\n"
                                    "for d,_,fs in os.walk(sys.argv[1]):\n"
                                    "    for f in fs:\n"
                                    "        with open(os.path.join(d,f),'rb') as h: h.read(4096)\n";

int Runs()
{
    const char* v = getenv("ZYR_BENCH_RUNS");
    return v && atoi(v) > 0 ? atoi(v) : 3;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double WallNowMs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void WriteRecording(const fs::path& path)
{
    WriteLegacyRecording(path, static_cast<int32_t>(std::time(nullptr) - 3600));
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// One home for the program: its folders, its settings naming the calls folder as the one
// watched, and the recordings.
struct Home
{
    fs::path root;
    int count;

    explicit Home(int n) : count(n)
    {
        std::string tmpl = (fs::temp_directory_path() / "zyr-bench-program-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        FillRecordingsFolder(Calls(), count, kFolders, WriteRecording);
        const fs::path config = root / "common/Quorvane/ZyR Desktop/Configuration";
        WriteText(config / "global.xml",
                  "<profile><section><GlobalSettings>1</GlobalSettings></section></profile>");
        WriteText(config / "config.xml",
                  "<profile><section><ShowAtStartup>0</ShowAtStartup><Cache><Folders><Folder>" +
                      Calls().string() + "</Folder></Folders></Cache></section></profile>");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~Home()
    {
        if (getenv("ZYR_BENCH_KEEP")) {
            std::fprintf(stderr, "kept %s\n", root.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path Calls() const { return root / "calls"; }
    fs::path Catalogue() const { return root / "home/.cache/Quorvane/ZyR Desktop/ZyRCache.dat"; }
    fs::path Log() const { return root / "common/Quorvane/ZyR Desktop/Log/ZyrDesktop.txt"; }
    std::string SomeRecording() const { return (Calls() / "f7/r7.zyr").string(); }

    // The program's environment points into this home.
    void Enter() const
    {
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (root / "home/Documents").c_str(), 1);
        setenv("ZYR_COMMON_APPDATA", (root / "common").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
};

// Times of log lines, read from the program's log as it grows.
class LogWatch
{
public:
    explicit LogWatch(fs::path path) : path_(std::move(path)) {}

    // The wall time (ms) of the first line holding text, waiting for it; -1 on time-out or
    // when the program ended first.
    double WaitFor(const std::string& text, pid_t pid, int timeoutS = 900)
    {
        const auto until = Clock::now() + std::chrono::seconds(timeoutS);
        for (;;) {
            Read();
            for (const auto& [line, ms] : lines_)
                if (line.find(text) != std::string::npos)
                    return ms;
            if (Clock::now() > until || waitpid(pid, nullptr, WNOHANG) != 0)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    void Read()
    {
        std::ifstream in(path_);
        if (!in)
            return;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof())
                break; // a line still being written
            offset_ += line.size() + 1;
            lines_.emplace_back(line, LineTime(line));
        }
    }
    static double LineTime(const std::string& line)
    {
        std::tm tm = {};
        int ms = 0;
        if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
            return -1;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        return static_cast<double>(mktime(&tm)) * 1000.0 + ms;
    }
    fs::path path_;
    size_t offset_ = 0;
    std::vector<std::pair<std::string, double>> lines_;
};

struct ChildResult
{
    double seconds = 0;
    double peakMB = 0;
    bool ok = false;
};

ChildResult RunPeer(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru = {};
    wait4(pid, &status, 0, &ru);
    ChildResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peakMB = ru.ru_maxrss / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

struct ProgramRun
{
    double firstListS = -1; // start to "Cache loaded"
    double loadS = -1;      // "Loading cache..." to "Cache loaded": from the catalogue to the first list
    double scanEndS = -1;   // start to "Cache is ready to use."
    double peakMB = 0;
    std::vector<double> replyMs; // open requests answered during the scan
};

// Starts the program, waits for its first list and the end of its scan, and stops it.
// withRequests: a recorder asks to open a recording every 50 ms until the scan ends.
ProgramRun RunProgram(const Home& home, bool withRequests)
{
    std::error_code ec;
    fs::remove(home.Log(), ec);
    fs::remove(home.Log().parent_path() / "ZyrDesktop-old.txt", ec);
    const double startMs = WallNowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stderr);
        execl(kProgram, kProgram, static_cast<char*>(nullptr));
        _exit(127);
    }
    ProgramRun run;
    std::atomic<bool> scanning{true};
    std::thread recorder;
    if (withRequests)
        recorder = std::thread([&] {
            while (scanning) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                platform::CQVPipe pipe;
                if (!pipe.IsConnected())
                    continue; // the window and its pipe are not up yet
                const auto sent = Clock::now();
                std::vector<uint8_t> reply(platform::CQVPipe::kBufferSize);
                if (!pipe.Send(platform::PipeFrame::OpenRecording(home.SomeRecording())) ||
                    pipe.Receive(reply.data(), 10) != 6) {
                    run.replyMs.push_back(1e9); // no answer counts as too late
                    continue;
                }
                if (scanning)
                    run.replyMs.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
        });
    LogWatch log(home.Log());
    const double loading = log.WaitFor("Loading cache...", pid);
    const double loaded = log.WaitFor("Cache loaded,", pid);
    const double ready = log.WaitFor("Cache is ready to use.", pid);
    scanning = false;
    if (recorder.joinable())
        recorder.join();
    if (withRequests)
        log.WaitFor("Done saving cache", pid, 120); // the first scan's catalogue is written
    kill(pid, SIGTERM);
    int status = 0;
    rusage ru = {};
    for (int i = 0; i < 200 && wait4(pid, &status, WNOHANG, &ru) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (kill(pid, 0) == 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &ru);
    }
    if (loaded > 0)
        run.firstListS = (loaded - startMs) / 1000.0;
    if (loaded > 0 && loading > 0)
        run.loadS = (loaded - loading) / 1000.0;
    if (ready > 0)
        run.scanEndS = (ready - startMs) / 1000.0;
    run.peakMB = ru.ru_maxrss / 1024.0;
    return run;
}

Home& HomeOf(int n)
{
    static std::map<int, std::unique_ptr<Home>> homes;
    auto& h = homes[n];
    if (!h)
        h = std::make_unique<Home>(n);
    h->Enter();
    return *h;
}

std::string LoadText()
{
    double load[3] = {};
    getloadavg(load, 3);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

// The figures also go to stderr: a failed benchmark shows its error instead of its counters.
void Fail(benchmark::State& state, const char* name, const std::string& why)
{
    std::fprintf(stderr, "%s/%lld: %s;", name, static_cast<long long>(state.range(0)), why.c_str());
    for (const auto& [name, counter] : state.counters)
        std::fprintf(stderr, " %s=%.3f", name.c_str(), counter.value);
    std::fprintf(stderr, "\n");
    state.SkipWithError(why.c_str());
}

void BM_StartFromCatalogue(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Home& home = HomeOf(n);
    if (!fs::exists(home.Catalogue()))
        RunProgram(home, false); // the first scan writes the catalogue
    std::vector<double> firstList, load, scanEnd, peak, python, pythonMB;
    for (auto _ : state) {
        for (int i = 0; i < Runs(); ++i) {
            const ChildResult peer =
                RunPeer({"python3", kCatalogueReader, "read", home.Catalogue().string()});
            if (!peer.ok)
                return Fail(state, __func__, "python could not read the catalogue");
            python.push_back(peer.seconds);
            pythonMB.push_back(peer.peakMB);
            const ProgramRun run = RunProgram(home, false);
            if (run.firstListS < 0 || run.scanEndS < 0)
                return Fail(state, __func__, "the program did not load its catalogue");
            firstList.push_back(run.firstListS);
            load.push_back(run.loadS);
            scanEnd.push_back(run.scanEndS);
            peak.push_back(run.peakMB);
        }
        state.SetIterationTime(Median(load));
    }
    state.counters["recordings"] = n;
    state.counters["catalogue_to_list_s"] = Median(load);
    state.counters["start_to_list_s"] = Median(firstList);
    state.counters["scan_end_s"] = Median(scanEnd);
    state.counters["peak_MB"] = Median(peak);
    state.counters["python_catalogue_s"] = Median(python);
    state.counters["python_MB"] = Median(pythonMB);
    state.counters["catalogue_MB"] = static_cast<double>(fs::file_size(home.Catalogue())) / 1e6;
    const double ratio = Median(python) > 0 ? Median(load) / Median(python) : 0;
    const bool inTime = Median(load) <= 1.0, inRatio = ratio <= 0.1, inMemory = Median(peak) <= 200;
    auto verdict = [](bool ok) { return ok ? "pass" : "FAIL"; };
    state.counters["list_to_python"] = ratio;
    state.counters["within_bounds"] = inTime && inRatio && inMemory ? 1 : 0;
    state.SetLabel("load " + LoadText() + "; bounds: " + verdict(inTime && inRatio && inMemory));
    std::fprintf(stderr,
                 "%s/%d: catalogue to first list %.3f s (bound 1 s: %s), python reading it %.2f s: %.3f "
                 "(bound 1/10: %s); peak %.1f MB (bound 200 MB: %s); load %s\n",
                 __func__, n, Median(load), verdict(inTime), Median(python), ratio, verdict(inRatio),
                 Median(peak), verdict(inMemory), LoadText().c_str());
    if (n >= 100000) {
        if (Median(load) > 1.0)
            return Fail(state, __func__, "from the catalogue to the first list took longer than 1 s");
        if (Median(load) > Median(python) / 10)
            return Fail(state, __func__,
                        "from the catalogue to the first list slower than 1/10 of python reading it");
        if (Median(peak) > 200)
            return Fail(state, __func__, "peak memory above 200 MB");
    }
}
BENCHMARK(BM_StartFromCatalogue)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FirstScan(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Home& home = HomeOf(n);
    std::vector<double> scan, peak, python;
    std::vector<double> replies;
    for (auto _ : state) {
        for (int i = 0; i < Runs(); ++i) {
            const ChildResult peer = RunPeer({"python3", "-c", kFileReader, home.Calls().string()});
            if (!peer.ok)
                return Fail(state, __func__, "python could not read the recordings");
            python.push_back(peer.seconds);
            std::error_code ec;
            fs::remove(home.Catalogue(), ec);
            const ProgramRun run = RunProgram(home, true);
            if (run.scanEndS < 0)
                return Fail(state, __func__, "the program did not finish its first scan");
            scan.push_back(run.scanEndS);
            peak.push_back(run.peakMB);
            replies.insert(replies.end(), run.replyMs.begin(), run.replyMs.end());
        }
        state.SetIterationTime(Median(scan));
    }
    state.counters["recordings"] = n;
    state.counters["scan_end_s"] = Median(scan);
    state.counters["peak_MB"] = Median(peak);
    state.counters["python_files_s"] = Median(python);
    state.counters["requests"] = static_cast<double>(replies.size());
    state.counters["reply_median_ms"] = Median(replies);
    state.counters["reply_max_ms"] = replies.empty() ? 0 : *std::max_element(replies.begin(), replies.end());
    const double ratio = Median(python) > 0 ? Median(scan) / Median(python) : 0;
    state.counters["scan_to_python"] = ratio;
    state.counters["within_2x"] = ratio <= 2 ? 1 : 0;
    state.SetLabel("load " + LoadText() +
                   (ratio <= 2 ? "; scan within 2x python: pass" : "; scan within 2x python: FAIL"));
    std::fprintf(stderr,
                 "%s/%d: first scan %.2f s, python's pass %.2f s: %.2fx (bound 2x: %s); open requests %zu, "
                 "max %.1f ms; load %s\n",
                 __func__, n, Median(scan), Median(python), ratio, ratio <= 2 ? "pass" : "FAIL",
                 replies.size(), replies.empty() ? 0.0 : *std::max_element(replies.begin(), replies.end()),
                 LoadText().c_str());
    if (replies.empty())
        return Fail(state, __func__, "no open request was answered during the scan");
    if (*std::max_element(replies.begin(), replies.end()) > 100)
        return Fail(state, __func__, "an open request took longer than 100 ms during the scan");
    if (n >= 100000 && Median(scan) > 2 * Median(python))
        return Fail(state, __func__, "first scan slower than twice python's pass over the files");
}
BENCHMARK(BM_FirstScan)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
