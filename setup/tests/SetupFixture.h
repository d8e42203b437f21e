#pragma once
// A wizard over the fake plug-in, in a private folder tree, with a stand-in recorder that
// logs the arguments of each start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "setup/ZyRSetupDlg.h"
#include "setup/tests/FakePlugin.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"

namespace zyrtest {

class SetupFixture : public testing::Test
{
protected:
    SetupFixture()
    {
        plugin_.adapters = {{"eth0", "Intel Ethernet"}, {"eth1", "USB Ethernet"}, {"lo", "Loopback"}};
        plugin_.SetPhone(1110000000, "2000", "10.0.0.20:5000", "00:1b:ba:00:00:20", "0", "PCMA");
        plugin_.SetPhone(1110000001, "2001", "10.0.0.21:5000", "00:1b:ba:00:00:21", "100", "G729");
        TempTree::WriteAll(RecorderPath(), "#!/bin/sh\necho \"[$*]\" >> '" + StartsLog() + "'\nexit 0\n");
        ::chmod(RecorderPath().c_str(), 0755);
        options_.recorder.program = RecorderPath();
        options_.recorder.stopWaitMs = 10000;
        options_.settingsPath = SettingsPath();
        wizard_ = std::make_unique<zyrsetup::CZyRSetupDlg>(plugin_, options_);
    }

    std::string RecorderPath() const { return (tree_ / "prefix/bin/ZyRecorder").string(); }
    std::string StartsLog() const { return (tree_ / "starts.log").string(); }
    std::string SettingsPath() const
    {
        return (tree_ / "common/Quorvane/Configuration/voip-sip.xml").string();
    }
    std::string Settings() const { return TempTree::ReadAll(SettingsPath()); }

    // The recorder's starts so far, each as "[args]"; waits (bounded) for `count` of them.
    std::vector<std::string> Starts(size_t count = 0)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 100; ++i) {
            lines.clear();
            std::istringstream in(TempTree::ReadAll(StartsLog()));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= count)
                break;
            usleep(50 * 1000);
        }
        return lines;
    }

    // Walks to the phone page with adapter `adapter` and the server 10.0.0.1.
    void ToPhonePage(int adapter = 1)
    {
        using zyrsetup::CZyRSetupDlg;
        wizard_->Start();
        ASSERT_TRUE(wizard_->Next());
        wizard_->NIC().Select({adapter});
        ASSERT_TRUE(wizard_->Next());
        wizard_->Server().SetText("10.0.0.1");
        wizard_->Next(); // false when the settings file cannot be written
        ASSERT_EQ(wizard_->Current(), CZyRSetupDlg::kTerminal);
    }
    // The plug-in reports both phones (the events of an address, a URI, a MAC...).
    void ReportPhones()
    {
        for (int event : {20, 21, 22, 24, 25}) {
            plugin_.Fire(1110000000, event);
            plugin_.Fire(1110000001, event);
        }
        wizard_->Terminal().DrainEvents();
    }

    TempTree tree_;
    ChildReaper children_;
    FakePlugin plugin_;
    zyrsetup::CZyRSetupDlg::Options options_;
    std::unique_ptr<zyrsetup::CZyRSetupDlg> wizard_;
};

} // namespace zyrtest
