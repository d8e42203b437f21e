#pragma once
// What the cases with hosts of the real plug-in, each a program of its own, stand on: this test
// program run under the bus's emulation, a private system bus with the login manager on it, and
// the plug-in built. A case fails without the first two and is skipped without the plug-in.
// Its parameter is a struct whose name member names the case.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/FakeLoginManager.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TempTree.h"

namespace taptest {

inline const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";

// The case's name in the test's messages (a file's cases take it with `using taptest::PrintTo`).
template <class Case>
requires requires(const Case& c)
{
    c.name;
}
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The case's name in the test's own name.
struct CaseName
{
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

template <class Case> class PluginHostsOnTheBus : public ::testing::TestWithParam<Case>
{
protected:
    // A fixture's own SetUp calls it first and goes on only when it neither failed nor skipped.
    void SetUp() override
    {
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
        ASSERT_TRUE(bus.Running() && logind.Serving()) << "dbus-daemon or the login manager did not start";
        if (!std::filesystem::exists(kPlugin))
            GTEST_SKIP() << "the capture plug-in is not built";
    }
    bool SetUpFailedOrSkipped() const
    {
        return ::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped();
    }

    TempTree tree;
    PrivateSystemBus bus;
    FakeLoginManager logind{bus.Address()};
};

} // namespace taptest
