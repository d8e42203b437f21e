#pragma once
// A test of live capture on a busy adapter: a tree of the test's own holding the plug-in's
// log, and a veth pair in a network namespace of the test's own (root only; the test skips
// without it), whose inject side sends captures at their recorded pace.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "capture/PluginLog.h"
#include "capture/tests/support/BusyAdapter.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

class BusyAdapterTest : public ::testing::Test
{
protected:
    // A fixture that prepares more calls this first and stops when IsSkipped().
    void SetUp() override
    {
        std::filesystem::create_directories(tree_ / "log");
        PluginLog().SetFolder((tree_ / "log").string());
        if (!veth_.Ready())
            GTEST_SKIP() << veth_.Why();
    }

    // Sends a capture's frames at their recorded pace (to the second).
    void SendAtRecordedPace(const std::vector<testpcap::Record>& records)
    {
        using namespace std::chrono;
        const auto start = steady_clock::now();
        const double first = records.empty() ? 0 : records.front().seconds;
        for (const auto& r : records) {
            std::this_thread::sleep_until(
                start + duration_cast<steady_clock::duration>(duration<double>(r.seconds - first)));
            ASSERT_TRUE(veth_.Inject(r.bytes));
        }
    }

    TempTree tree_;
    busy::PrivateVeth veth_;
};
