// The capture helper as the plug-in (or a member at a shell) runs it, on the loopback
// adapter. Opening an adapter needs CAP_NET_RAW: without it the cases skip.
#include <gtest/gtest.h>

#include <chrono>

#include "capture/helper/tests/HelperProcess.h"
#include "capture/helper/tests/HugeFilter.h"

using namespace std::chrono;

namespace {

bool MayCapture()
{
    return geteuid() == 0;
}

} // namespace

// A filter whose compilation would take minutes does not keep the helper from ending when
// it is asked to (as `timeout` or a session's end asks): it ends at SIGTERM, at once.
TEST(CaptureHelper, EndsAtSigtermWhileCompilingAHugeFilter)
{
    if (!MayCapture())
        GTEST_SKIP() << "needs CAP_NET_RAW (root) to open the loopback adapter";
    testhelper::Process helper({"lo", testhelper::HugeFilter()});
    ASSERT_TRUE(helper.Started());
    std::this_thread::sleep_for(500ms); // the adapter is open and the compilation under way
    ASSERT_FALSE(helper.Ended(0ms)) << helper.Said();
    const auto asked = steady_clock::now();
    helper.Signal(SIGTERM);
    ASSERT_TRUE(helper.Ended(5s)) << "still running 5 s after SIGTERM";
    EXPECT_LT(steady_clock::now() - asked, 2s);
    EXPECT_EQ(helper.ExitCode(), 0);
    EXPECT_EQ(helper.Said(), "");
}

TEST(CaptureHelper, RefusesAFilterThatDoesNotCompileSayingWhy)
{
    if (!MayCapture())
        GTEST_SKIP() << "needs CAP_NET_RAW (root) to open the loopback adapter";
    testhelper::Process helper({"lo", "udp and ("});
    ASSERT_TRUE(helper.Ended(10s));
    EXPECT_EQ(helper.ExitCode(), 1);
    EXPECT_EQ(helper.Said().rfind("cannot capture on 'lo': filter: ", 0), 0u) << helper.Said();
    EXPECT_NE(helper.Said().find("syntax error"), std::string::npos) << helper.Said();
}
