// The wizard with the real capture plug-in replaying a generated capture of two phones
// (one places a call, then the other takes one): both phones are listed within seconds,
// choosing the second writes the settings with which ZyRecorder, started by Finish,
// records that phone's call and not the other's. The plug-in's log, which the wizard's
// settings switch on, shows no dialled digit.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "common/LegacyHeader.h"
#include "common/QVRecordFileHdr.h"
#include "platform/Process.h"
#include "setup/ZyRSetupDlg.h"
#include "setup/tests/LoadedPlugin.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;
using namespace zyrsetup;
using Clock = std::chrono::steady_clock;

namespace {

// The plug-in's path comes from the build tree; without that file every case here is skipped, not
// failed.
const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";

class WizardEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!fs::exists(kPlugin))
            GTEST_SKIP() << "the capture plug-in is not built";
        if (std::system("command -v python3 >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 is missing";
        // The generator writes the capture into the case's tree, and SetUp then reads
        // two-phones.json from the same tree as the manifest the assertions compare against.
        capture_ = (tree_ / "two-phones.pcap").string();
        const std::string command = "python3 '" ZYR_SOURCE_DIR
                                    "/tests/tools/unistim_capture.py' two-phones --out '" +
                                    capture_ + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        boost::property_tree::read_json((tree_ / "two-phones.json").string(), manifest_);
        recordings_ = tree_ / "recordings";
        fs::create_directories(recordings_);
        // The recorder's configuration under the tree's home sends recordings to recordings_,
        // which the case polls after Finish.
        TempTree::WriteAll(tree_ / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml",
                           "<profile version=\"1\"><section name=\"settings\"><DiscardShort>0</DiscardShort>"
                           "<Compress>0</Compress><Path>" +
                               recordings_.string() + "/</Path></section></profile>");
        // With this, the stop at open and the start at Finish both act on this build's recorder.
        options_.recorder.program = ZYR_RECORDER_EXE;
    }
    void TearDown() override
    {
        // Runs even when an assertion ended the case early, so a recorder started by Finish is
        // stopped.
        platform::Process stop = platform::Process::Spawn(ZYR_RECORDER_EXE, {"stop"});
        children_.Add(stop.Pid());
        stop.Wait(30000);
    }

    std::string Phone(int index, const char* key)
    {
        // The index counts children of "phones" from the first; an index past the end is not
        // checked.
        auto it = manifest_.get_child("phones").begin();
        std::advance(it, index);
        return it->second.get<std::string>(key);
    }

    TempTree tree_;
    ChildReaper children_;
    std::string capture_;
    boost::property_tree::ptree manifest_;
    fs::path recordings_;
    CZyRSetupDlg::Options options_;
};

TEST_F(WizardEndToEnd, BothPhonesAreListedAndTheChosenOneIsRecordedAfterFinish)
{
    zyrtest::LoadedPlugin plugin(kPlugin);
    ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
    CZyRSetupDlg wizard(plugin, options_);
    // The stopper process goes to children_ like every other process the case starts.
    auto stopped = wizard.OnInitDialog();
    children_.Add(stopped.stopper);
    EXPECT_TRUE(stopped.stopped) << stopped.warning;
    wizard.Start();
    // A capture file's path stands where an adapter identifier goes, so the adapter page is
    // skipped and the case jumps straight to the server page.
    wizard.State().systemId = capture_; // a capture file, chosen as the adapter is
    wizard.Activate(CZyRSetupDlg::kServer);
    wizard.Server().SetText("10.0.0.1");
    ASSERT_TRUE(wizard.Next());
    ASSERT_EQ(wizard.Current(), CZyRSetupDlg::kTerminal);

    TerminalPPage& page = wizard.Terminal();
    const auto begun = Clock::now();
    // A row counts only once its MAC and IP columns are both filled, since a row can be listed
    // before all of its texts have come.
    auto listed = [&] {
        if (page.Rows().size() < 2)
            return false;
        for (const auto& row : page.Rows())
            if (row.text[TerminalPPage::kMACAddress].empty() || row.text[TerminalPPage::kIPAddress].empty())
                return false;
        return true;
    };
    // Drains the queued callbacks on this thread, as the window would, every 50 ms; 20 s bounds
    // the wait, while the check below wants under 8 s.
    while (!listed() && Clock::now() - begun < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        page.DrainEvents();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    ASSERT_TRUE(listed()) << page.Rows().size() << " phones after " << seconds << " s";
    EXPECT_LT(seconds, 8.0);
    ASSERT_EQ(page.Rows().size(), 2u);
    int chosen = -1;
    for (size_t r = 0; r < 2; ++r) {
        const auto& row = page.Rows()[r];
        // Rows are matched to manifest phones by MAC, because row order is not fixed; any MAC that
        // is not phone 0's counts as phone 1, and the next check then catches a stranger.
        const int phone = row.text[TerminalPPage::kMACAddress] == Phone(0, "mac") ? 0 : 1;
        SCOPED_TRACE(phone);
        EXPECT_EQ(row.text[TerminalPPage::kMACAddress], Phone(phone, "mac"));
        EXPECT_EQ(row.text[TerminalPPage::kIPAddress], Phone(phone, "address"));
        EXPECT_EQ(row.text[TerminalPPage::kExtension], Phone(phone, "uri"));
        EXPECT_EQ(row.text[TerminalPPage::kVLAN], Phone(phone, "vlan"));
        if (phone == 1)
            chosen = static_cast<int>(r);
    }
    ASSERT_GE(chosen, 0);
    // Choosing phone 1 and pressing Next writes its settings under the VoIP serial 1110000000, as
    // the three searches below expect.
    page.Select({chosen});
    ASSERT_TRUE(wizard.Next());
    EXPECT_FALSE(wizard.State().failure);
    const std::string settings = TempTree::ReadAll(options_.settingsPath);
    EXPECT_NE(settings.find("<PhoneMAC_1110000000>" + Phone(1, "mac") + "</PhoneMAC_1110000000>"),
              std::string::npos);
    EXPECT_NE(settings.find("<PhoneIP_1110000000>10.0.0.21</PhoneIP_1110000000>"), std::string::npos);
    EXPECT_NE(settings.find("<PhonePort_1110000000>5000</PhonePort_1110000000>"), std::string::npos);

    // The plug-in logged the first phone's dialling while the wizard listened.
    const std::string log = TempTree::ReadAll(tree_ / "common/Quorvane/Log/VOIP.txt");
    EXPECT_NE(log.find("Key"), std::string::npos) << "the plug-in's log holds no key lines";
    // The log must hold key lines, but none with a digit, * or # after "Key " or "Digit Dialled=",
    // and no 4711 anywhere.
    EXPECT_FALSE(std::regex_search(log, std::regex("Key [0-9*#]|Digit Dialled=[0-9*#]|4711"))) << log;

    // Finish starts the recorder; its pid must be positive and goes to children_.
    auto started = wizard.Finish();
    children_.Add(started.started);
    ASSERT_GT(started.started, 0);
    const auto end = Clock::now() + std::chrono::seconds(60);
    // Waits up to 60 s, checking every 100 ms, for the first recording to appear.
    while (RecordingFiles(recordings_).empty() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto kept = RecordingFiles(recordings_);
    ASSERT_FALSE(kept.empty()) << "no recording of the chosen phone";
    for (const auto& file : kept) {
        SCOPED_TRACE(file.string());
        CQVRecordFileHdr header;
        // Each file's header must load with 1440, and the size check below wants more than 8000
        // bytes beyond that count.
        ASSERT_EQ(header.Load(file.string(), ""), 1440);
        // The caller must be the chosen phone's, so a recording of phone 0 fails here.
        EXPECT_EQ(LegacyHeader::Text(header.hdr.callerId), Phone(1, "caller"));
        EXPECT_EQ(header.hdr.callType, 2);
        EXPECT_GT(fs::file_size(file), 1440u + 8000u);
    }
}

} // namespace
