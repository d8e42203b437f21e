// The real ZyRecorder's room recorder as a user reaches it: on a virtual X display with a
// window manager (openbox) and a tray (trayer), the tray menu opens the room recorder window,
// the keyboard presses Record and then Stop, and the microphone is a sound card on the wall
// clock that plays a tone. The folder the recording is written into is deleted or renamed in
// the middle of the recording: the recording is kept whole, in the folder made again or where
// its file now is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/LegacyHeader.h"
#include "common/QVRecordFileHdr.h"
#include "platform/Process.h"
#include "recorder/tests/PluginRecorder.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 8000; // the room recorder's A-law: a byte a sample

// A file, known by its inode wherever it is named, or when it has no name left.
struct FileId
{
    dev_t dev = 0;
    ino_t ino = 0;
};

FileId IdOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? FileId{st.st_dev, st.st_ino} : FileId{};
}

// Bytes of that file while the process pid holds it open; -1 when it holds no such file.
int64_t HeldSize(pid_t pid, FileId file)
{
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        struct stat st;
        if (file.ino != 0 && stat(fd.path().c_str(), &st) == 0 && st.st_dev == file.dev &&
            st.st_ino == file.ino)
            return static_cast<int64_t>(st.st_size);
    }
    return -1;
}

class RoomRecorderProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string missing = VirtualDisplay::Missing(
            {VirtualDisplay::kOpenbox, VirtualDisplay::kTrayer, VirtualDisplay::kXdotool});
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
        fs::create_directories(tree_ / "prefix/lib/zyr");
        fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
        TempTree::WriteAll(tree_ / "script.txt", "status 1 0\n");
        // The microphone: a card on the wall clock that plays a 440 Hz tone for 60 s.
        std::ofstream mic(tree_ / "mic.raw", std::ios::binary);
        for (int i = 0; i < kRate * 60; ++i) {
            const auto s = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / kRate)));
            mic.put(static_cast<char>(s & 0xff)).put(static_cast<char>((s >> 8) & 0xff));
        }
        TempTree::WriteAll(tree_ / "asound.conf", "</usr/share/alsa/alsa.conf>\npcm_type.zyrclock { lib \"" +
                                                      std::string(ZYR_ALSA_CLOCK_PCM) +
                                                      "\" }\npcm.zyrmic { type zyrclock infile \"" +
                                                      (tree_ / "mic.raw").string() + "\" }\n");
    }

    // A desktop of its own: a display, a window manager and a tray.
    void NewDesktop()
    {
        display_.reset();
        display_ = std::make_unique<VirtualDisplay>("1024x768");
        ASSERT_FALSE(display_->Name().empty()) << "no virtual X display could be started";
        ASSERT_TRUE(display_->StartWindowManager()) << "openbox did not start";
        display_->StartTrayHost();
    }

    // The recorder's settings: the recordings folder and, when given, the local buffer; the
    // recordings uncompressed.
    void Configure(const fs::path& path, const fs::path& buffer)
    {
        TempTree::WriteAll(tree_ / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml",
                           "<profile version=\"1\"><section name=\"settings\"><DiscardShort>0</DiscardShort>"
                           "<Compress>0</Compress><Path>" +
                               path.string() + "/</Path><LocalBuffer>" +
                               (buffer.empty() ? std::string() : buffer.string() + "/") +
                               "</LocalBuffer></section></profile>");
    }

    platform::Process Start()
    {
        const std::vector<std::string> env = {"ZYR_PREFIX=" + (tree_ / "prefix").string(),
                                              "QT_QPA_PLATFORM=xcb",
                                              "DISPLAY=" + display_->Name(),
                                              "ZYR_FAKE_SCRIPT=" + (tree_ / "script.txt").string(),
                                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                                  (tree_ / "no-bus").string(),
                                              "ALSA_CONFIG_PATH=" + (tree_ / "asound.conf").string(),
                                              "ZYR_ALSA_PCM=zyrmic"};
        platform::Process p = platform::Process::Spawn(ZYR_RECORDER_EXE, {}, env);
        children_.Add(p.Pid());
        return p;
    }

    std::string Log() const { return pluginrecorder::RecorderLog(tree_.Root()); }

    // The room recorder window, opened from the tray icon's menu ("View Roo&m Recorder"); empty
    // when it did not open.
    std::string OpenRoomRecorder(pid_t pid)
    {
        const auto shown = [&] {
            return display_->Xdotool("search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
        };
        if (!WaitUntil([&] { return !shown().empty(); }, 30s))
            return {};
        // The icon is one of the recorder's shown windows (a loaded machine may drop a click).
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::string windows = shown();
            for (size_t at = 0, end; at < windows.size(); at = end + 1) {
                end = windows.find('\n', at);
                if (end == std::string::npos)
                    end = windows.size();
                const std::string icon = windows.substr(at, end - at);
                display_->Xdotool("mousemove --window " + icon + " 8 8 click 3");
                // The menu takes the keyboard a moment after it is shown.
                for (int key = 0; key < 3; ++key) {
                    display_->Xdotool("key m");
                    if (std::string window = display_->WaitForWindow("^Room Recorder$", 3s); !window.empty())
                        return window;
                }
                steps_ += "no window from a right click on " + icon + "; ";
                display_->Xdotool("key Escape");
            }
        }
        return {};
    }

    // Keys typed into the window, once no menu is open (Escape closes one; the window takes
    // no Escape).
    void Type(const std::string& window, const std::string& keys)
    {
        display_->Xdotool("key Escape");
        display_->Xdotool("windowactivate --sync " + window + " 2>/dev/null");
        display_->Xdotool("key --delay 100 " + keys);
    }

    TempTree tree_;
    ChildReaper children_;
    std::unique_ptr<VirtualDisplay> display_;
    std::string steps_; // how the window was looked for, for a failure's message
};

} // namespace

TEST_F(RoomRecorderProgram, AFolderDeletedOrRenamedDuringARecordingKeepsTheWholeRecording)
{
    struct Case
    {
        const char* name;
        bool buffered; // written into a local buffer beside the recordings folder
        bool renamed;  // renamed, not deleted
    } cases[] = {{"deleted", false, false}, {"buffer deleted", true, false}, {"renamed", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tree_ / c.name / "calls",
                       buffer = c.buffered ? tree_ / c.name / "buffer" : fs::path();
        const fs::path written = c.buffered ? buffer : path, moved = written.string() + "-moved";
        Configure(path, buffer);
        NewDesktop();
        platform::Process recorder = Start();
        const std::string window = OpenRoomRecorder(recorder.Pid());
        ASSERT_FALSE(window.empty()) << "the tray menu did not open the room recorder: " << steps_ << "\n"
                                     << Log();
        // Record: the third widget the keyboard reaches.
        Type(window, "Tab Tab space");
        FileId file;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto part = RecordingFiles(written, ".zyr.tmp");
                file = part.empty() ? FileId{} : IdOf(part[0].string());
                return HeldSize(recorder.Pid(), file) > static_cast<int64_t>(LegacyHeader::kSize) + kRate;
            },
            30s))
            << "no recording began\n"
            << Log();
        std::error_code ec;
        if (c.renamed)
            fs::rename(written, moved, ec);
        else
            fs::remove_all(written, ec);
        ASSERT_FALSE(ec) << ec.message();
        // A second more is written into the file taken away.
        const int64_t before = HeldSize(recorder.Pid(), file);
        ASSERT_TRUE(WaitUntil([&] { return HeldSize(recorder.Pid(), file) > before + kRate; }, 30s));
        const int64_t recorded = HeldSize(recorder.Pid(), file);
        // Stop: Record gave the keyboard to Pause, the next is Stop.
        Type(window, "Tab space");
        // Kept where its file was (a buffered one may be moved on into the recordings folder).
        const fs::path kept = c.renamed ? moved : written;
        const auto found = [&] {
            std::vector<fs::path> all = RecordingFiles(kept, ".zyr");
            if (kept != path)
                for (const fs::path& f : RecordingFiles(path, ".zyr"))
                    all.push_back(f);
            return all;
        };
        ASSERT_TRUE(WaitUntil([&] { return !found().empty(); }, 30s)) << "the recording is not kept\n"
                                                                      << Log();
        Send(recorder, SessionEnds().front());
        EXPECT_EQ(recorder.Wait(30000), 0);
        const std::vector<fs::path> recordings = found();
        ASSERT_EQ(recordings.size(), 1u);
        EXPECT_TRUE(RecordingFiles(kept, ".zyr.tmp").empty()) << "a recording is left unfinished";
        CQVRecordFileHdr header;
        ASSERT_EQ(header.Load(recordings[0].string(), ""), LegacyHeader::kSize) << recordings[0];
        const auto size = static_cast<int64_t>(fs::file_size(recordings[0]));
        EXPECT_GE(size, recorded) << "audio is lost";
        EXPECT_EQ(header.hdr.duration, (size - LegacyHeader::kSize) / kRate);
        EXPECT_EQ(Log().find("Cannot find"), std::string::npos) << Log();
    }
}
