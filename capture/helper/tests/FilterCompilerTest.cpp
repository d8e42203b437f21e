// The helper's filter compilation in a child process: the same program as the library's
// compiler gives in place, the compiler's reason for a text it refuses, and a bound on the
// time, whether the time runs out or the helper is asked to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "capture/helper/FilterCompiler.h"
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

} // namespace

TEST(FilterCompiler, GivesTheProgramTheLibraryCompilesInPlace)
{
    DeadHandle dead;
    volatile sig_atomic_t stop = 0;
    FilterCompiler compiler(kLibrary, Flag(stop));
    const char* text = "udp or (ether[12:2] = 0x8100 and ether[27] = 17)";
    bpf_program child = {}, here = {};
    std::string error;
    ASSERT_TRUE(compiler.Compile(dead.handle, text, child, error)) << error;
    ASSERT_EQ(pcap_compile(dead.handle, &here, text, 1, 0x00FFFFFF), 0);
    ASSERT_EQ(child.bf_len, here.bf_len);
    EXPECT_EQ(std::memcmp(child.bf_insns, here.bf_insns, here.bf_len * sizeof(bpf_insn)), 0);
    pcap_freecode(&child);
    pcap_freecode(&here);
}

TEST(FilterCompiler, RefusesATextThatDoesNotCompileWithTheCompilersReason)
{
    DeadHandle dead;
    volatile sig_atomic_t stop = 0;
    FilterCompiler compiler(kLibrary, Flag(stop));
    bpf_program program = {};
    std::string error;
    EXPECT_FALSE(compiler.Compile(dead.handle, "udp and (", program, error));
    EXPECT_NE(error.find("syntax error"), std::string::npos) << error;
    EXPECT_FALSE(compiler.stopped());
    EXPECT_FALSE(compiler.tooSlow());
}

TEST(FilterCompiler, RefusesATextThatTakesLongerThanItsBound)
{
    DeadHandle dead;
    volatile sig_atomic_t stop = 0;
    FilterCompiler compiler(kLibrary, Flag(stop), 300);
    bpf_program program = {};
    std::string error;
    const auto start = steady_clock::now();
    EXPECT_FALSE(compiler.Compile(dead.handle, testhelper::HugeFilter(), program, error));
    EXPECT_LT(steady_clock::now() - start, 5s);
    EXPECT_EQ(error, "too slow to compile: not compiled within 300 ms");
    EXPECT_TRUE(compiler.tooSlow());
    EXPECT_FALSE(compiler.stopped());
}

TEST(FilterCompiler, EndsAtOnceWhenTheStopFlagIsSet)
{
    DeadHandle dead;
    volatile sig_atomic_t stop = 0;
    FilterCompiler compiler(kLibrary, Flag(stop));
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
}
