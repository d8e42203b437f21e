// Filter compilation in a process of its own, a forked copy (the helper's) or the helper
// program started afresh (the plug-in's): the same program as the library's compiler gives in
// place, the compiler's reason for a text it refuses, and a bound on the time, whether the
// time runs out or the caller is asked to stop; no compiling process is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <errno.h>
#include <sys/wait.h>

#include "capture/helper/FilterCompiler.h"
#include "capture/helper/tests/HelperProcess.h"
#include "capture/helper/tests/HugeFilter.h"

using namespace std::chrono;

namespace {

struct DeadHandle
{
    pcap_t* handle = pcap_open_dead(DLT_EN10MB, 65535);
    ~DeadHandle() { pcap_close(handle); }
};

const FilterCompiler::Library kLibrary = {&pcap_compile, &pcap_geterr};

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

INSTANTIATE_TEST_SUITE_P(
    FilterCompiler, Compiling,
    ::testing::Values(Way{"InAForkedCopy", ""}, Way{"InTheHelperStartedAfresh", testhelper::Path()},
                      Way{"InAForkedCopyWhereTheProgramCannotStart", "/nonexistent/zyr-capture"}),
    [](const ::testing::TestParamInfo<Way>& way) { return std::string(way.param.name); });
