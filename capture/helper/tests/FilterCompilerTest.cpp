// Filter compilation in a process of its own, a forked copy (the helper's) or the helper
// program started afresh (the plug-in's): the same program as the library's compiler gives in
// place, the compiler's reason for a text it refuses, and a bound on the time, whether the
// time runs out or the caller is asked to stop; no compiling process is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>

#include "capture/helper/FilterCompiler.h"
#include "capture/helper/tests/HelperProcess.h"
#include "capture/helper/tests/HugeFilter.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono;

namespace {

struct DeadHandle
{
    pcap_t* handle = pcap_open_dead(DLT_EN10MB, 65535);
    ~DeadHandle() { pcap_close(handle); }
};

const FilterCompiler::Library kLibrary = {&pcap_compile, &pcap_geterr, &pcap_freecode};

FilterCompiler::Stop Flag(const volatile sig_atomic_t& stop)
{
    return [&stop] { return stop != 0; };
}

// How the compiler is set up: as the helper has it, or started afresh as the plug-in has it
// (where the program cannot start, a forked copy compiles: the last way).
struct Way
{
    const char* name;
    std::string program;
};

void PrintTo(const Way& way, std::ostream* out)
{
    *out << way.name;
}

class Compiling : public ::testing::TestWithParam<Way>
{
protected:
    FilterCompiler Make(const volatile sig_atomic_t& stop, int limitMs = FilterCompiler::kLimitMs)
    {
        FilterCompiler compiler(kLibrary, Flag(stop), limitMs);
        if (!GetParam().program.empty())
            compiler.StartAfresh(GetParam().program, DLT_EN10MB, 65535);
        return compiler;
    }
    // No child of this process's is left once a compile has answered.
    static bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }
};

} // namespace

TEST_P(Compiling, GivesTheProgramTheLibraryCompilesInPlace)
{
    DeadHandle dead;
    volatile sig_atomic_t stop = 0;
    FilterCompiler compiler = Make(stop);
    const char* text = "udp or (ether[12:2] = 0x8100 and ether[27] = 17)";
    bpf_program child = {}, here = {};
    std::string error;
    ASSERT_TRUE(compiler.Compile(dead.handle, text, child, error)) << error;
    ASSERT_EQ(pcap_compile(dead.handle, &here, text, 1, 0x00FFFFFF), 0);
    ASSERT_EQ(child.bf_len, here.bf_len);
    EXPECT_EQ(std::memcmp(child.bf_insns, here.bf_insns, here.bf_len * sizeof(bpf_insn)), 0);
    pcap_freecode(&child);
    pcap_freecode(&here);
    EXPECT_TRUE(NoChildLeft());
}

TEST_P(Compiling, RefusesATextThatDoesNotCompileWithTheCompilersReason)
{
    DeadHandle dead;
    volatile sig_atomic_t stop = 0;
    FilterCompiler compiler = Make(stop);
    bpf_program program = {};
    std::string error;
    EXPECT_FALSE(compiler.Compile(dead.handle, "udp and (", program, error));
    EXPECT_NE(error.find("syntax error"), std::string::npos) << error;
    EXPECT_FALSE(compiler.stopped());
    EXPECT_FALSE(compiler.tooSlow());
}

TEST_P(Compiling, RefusesATextThatTakesLongerThanItsBound)
{
    DeadHandle dead;
    volatile sig_atomic_t stop = 0;
    FilterCompiler compiler = Make(stop, 300);
    bpf_program program = {};
    std::string error;
    const auto start = steady_clock::now();
    EXPECT_FALSE(compiler.Compile(dead.handle, testhelper::HugeFilter(), program, error));
    EXPECT_LT(steady_clock::now() - start, 5s);
    EXPECT_EQ(error, "too slow to compile: not compiled within 300 ms");
    EXPECT_TRUE(compiler.tooSlow());
    EXPECT_FALSE(compiler.stopped());
    EXPECT_TRUE(NoChildLeft());
}

TEST_P(Compiling, EndsAtOnceWhenTheStopFlagIsSet)
{
    DeadHandle dead;
    volatile sig_atomic_t stop = 0;
    FilterCompiler compiler = Make(stop);
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = 1; // as the helper's SIGTERM handler sets it
    });
    bpf_program program = {};
    std::string error;
    const auto start = steady_clock::now();
    EXPECT_FALSE(compiler.Compile(dead.handle, testhelper::HugeFilter(), program, error));
    stopper.join();
    EXPECT_LT(steady_clock::now() - start, 3s);
    EXPECT_TRUE(compiler.stopped());
    EXPECT_FALSE(compiler.tooSlow());
    EXPECT_TRUE(NoChildLeft());
}

bool Running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The process that `parent` (a process of one thread, or the test's main thread) compiles in:
// its child that still runs a moment after it was first seen (a program that could not be
// started ends at once).
pid_t CompilingChild(pid_t parent)
{
    pid_t seen = 0, child = 0;
    WaitUntil(
        [&] {
            std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                                   "/children");
            pid_t now = 0;
            if (!(children >> now) || !Running(now))
                now = 0;
            if (now != 0 && now == seen)
                child = now;
            seen = now;
            return child != 0;
        },
        20s, 100ms);
    return child;
}

// A caller killed while it compiles leaves no compiling process behind, whichever way it compiles.
TEST_P(Compiling, NoCompilingProcessOutlivesItsCaller)
{
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        DeadHandle dead;
        static volatile sig_atomic_t never = 0;
        FilterCompiler compiler = Make(never, 120000);
        bpf_program program = {};
        std::string error;
        compiler.Compile(dead.handle, testhelper::HugeFilter(), program, error);
        _exit(0);
    }
    const pid_t compiling = CompilingChild(caller);
    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    ASSERT_GT(compiling, 0) << "the caller never began to compile";
    EXPECT_TRUE(WaitUntil([&] { return !Running(compiling); }, 20s))
        << "the compiling process " << compiling << " still runs after its caller was killed";
    if (Running(compiling))
        kill(compiling, SIGKILL); // nothing else would end it
}

// The compiling process holds none of the caller's descriptors while it compiles, not even
// those the caller would hand on to a program it started (no close-on-exec): a host's pipes
// and sockets end when the host closes them, not when a compilation does.
TEST_P(Compiling, TheCompilingProcessHoldsNoneOfTheCallersDescriptors)
{
    int kept[2];
    ASSERT_EQ(pipe(kept), 0); // without close-on-exec
    fcntl(kept[0], F_SETFL, O_NONBLOCK);
    DeadHandle dead;
    volatile sig_atomic_t stop = 0;
    FilterCompiler compiler = Make(stop, 120000);
    pid_t compiling = 0;
    bool ended = false;
    std::thread looker([&] {
        compiling = CompilingChild(getpid());
        close(kept[1]);
        // The pipe ends for its reader once no process holds its writing end.
        char byte;
        ended = WaitUntil([&] { return read(kept[0], &byte, 1) == 0 && Running(compiling); }, 10s);
        stop = 1;
    });
    bpf_program program = {};
    std::string error;
    EXPECT_FALSE(compiler.Compile(dead.handle, testhelper::HugeFilter(), program, error));
    looker.join();
    close(kept[0]);
    ASSERT_GT(compiling, 0) << "no compiling process was seen";
    EXPECT_TRUE(ended) << "the compiling process holds the caller's pipe";
    EXPECT_TRUE(compiler.stopped());
}

INSTANTIATE_TEST_SUITE_P(
    FilterCompiler, Compiling,
    ::testing::Values(Way{"InAForkedCopy", ""}, Way{"InTheHelperStartedAfresh", testhelper::Path()},
                      Way{"InAForkedCopyWhereTheProgramCannotStart", "/nonexistent/zyr-capture"}),
    [](const ::testing::TestParamInfo<Way>& way) { return std::string(way.param.name); });
