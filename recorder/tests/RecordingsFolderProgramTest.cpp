// The real ZyRecorder (headless, on the scripted plug-in) beside the recordings folder as users
// leave it: a small disk that is full when a call starts or fills up during it, recordings
// that will not convert to WAV, and unfinished recordings of every kind from earlier runs.
// What the recorder says is read where the user finds it: its log and the files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/LegacyHeader.h"
#include "common/QVAESCipher.h"
#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "recorder/ConversionMemory.h"
#include "recorder/Settings.h"
#include "recorder/tests/TransferSupport.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/ReadOnlyMount.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using transfertest::Recording;

namespace {

// Checks in a child process (the tiny disk's), each failure said on its standard error.
struct Checks
{
    int failed = 0;
    bool operator()(bool ok, const std::string& what)
    {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what.c_str());
            ++failed;
        }
        return ok;
    }
};

class RecorderBesideItsFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(tree_ / "prefix/lib/zyr");
        fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
        fs::create_directories(calls_);
    }

    // Settings as the options leave them; A-law recordings, so that a few seconds fill a page.
    void Choose(int compress, int saveAsWav)
    {
        CSettings settings;
        settings.Set(Setting::Compress, compress);
        settings.Set(Setting::SaveAsWav, saveAsWav);
        settings.SetPath(calls_.string() + "/");
        ASSERT_TRUE(settings.Save());
    }

    platform::Process Start(ChildReaper& children, const std::vector<std::string>& args = {},
                            const std::string& script = {})
    {
        std::vector<std::string> env = {"ZYR_PREFIX=" + (tree_ / "prefix").string()};
        if (!script.empty()) {
            TempTree::WriteAll(tree_ / "script.txt", script);
            env.push_back("ZYR_FAKE_SCRIPT=" + (tree_ / "script.txt").string());
        }
        platform::Process p = platform::Process::Spawn(ZYR_RECORDER_EXE, args, env);
        children.Add(p.Pid());
        return p;
    }
    // Starts the recorder this many times, each beside a new recording that converts: its WAV says
    // the start's pass is past the recordings there before it; each start is then stopped.
    void StartsPastAConvertedRecording(int starts)
    {
        ChildReaper children;
        for (int n = 0; n < starts; ++n) {
            SCOPED_TRACE("start " + std::to_string(n + 1));
            const std::string good = "good-" + std::to_string(n);
            TempTree::WriteAll(calls_ / (good + ".zyr"), Recording(49, 3300));
            platform::Process recorder = Start(children);
            EXPECT_TRUE(
                WaitUntil([&] { return fs::exists(calls_ / (good + ".wav")); }, std::chrono::seconds(30)))
                << Log();
            EXPECT_TRUE(Stop(children, recorder));
        }
    }
    // "stop" as a user types it; true when it ended the recorder.
    bool Stop(ChildReaper& children, platform::Process& recorder)
    {
        platform::Process stop = Start(children, {"stop"});
        return stop.Wait(60000) == 0 && recorder.Wait(10000) == 0;
    }

    // Everything the recorder has logged (its first log and the one it moves to).
    std::string Log() const
    {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tree_ / "common/Quorvane/Zy Recorder/Log", ec))
            text += TempTree::ReadAll(e.path());
        return text;
    }
    bool Logged(const std::string& text, int seconds = 30) const
    {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; },
                         std::chrono::seconds(seconds));
    }
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(calls_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempTree tree_;
    fs::path calls_ = tree_ / "calls";
};

// The bytes a fresh recording's first block takes: its header and 1.28 s of A-law.
constexpr int64_t kHeaderAndOneBlock = 1440 + 10240;
// The same in GSM: 33 bytes a frame of 160 samples.
constexpr int64_t kHeaderAndOneGsmBlock = 1440 + 10240 / 160 * 33;

// Fills the tiny disk and then frees room bytes (whole pages).
void LeaveRoom(const fs::path& folder, int64_t room)
{
    transfertest::FillUp(folder);
    if (room > 0)
        fs::resize_file(folder / "filler", fs::file_size(folder / "filler") - static_cast<uintmax_t>(room));
}

} // namespace

// A recordings folder (no local buffer) that has no room, or runs out of it during a call or as
// the call is stopped: each time the log names the file and the reason, the recorder's state
// says it, and the part of the call that fitted is kept under its final name and announced,
// not left unfinished for the next start. The recorder runs on.
TEST_F(RecorderBesideItsFolder, AFullFolderIsSaidAndThePartThatFittedIsKept)
{
    struct Case
    {
        const char* name;
        int64_t room;  // bytes free when the call starts
        int toneMs;    // audio of the call
        bool stopOnce; // "stop" once the first block is on the disk
        int64_t kept;  // bytes of the recording kept (0: none)
        bool gsm = false;
    };
    const Case cases[] = {
        {"a call that starts on a full folder", 0, 2000, false, 0},
        {"a write that fails in the middle of a call", 16384, 4000, false, kHeaderAndOneBlock},
        {"a stop while the folder is full", 16384, 2000, true, kHeaderAndOneBlock},
        // GSM: the first block fits in the page the header began, the second needs another.
        {"a write that fails in the middle of a GSM call", 4096, 4000, false, kHeaderAndOneGsmBlock, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(c.gsm ? 1 : 0, 0);
        const fs::path go = tree_ / "go";
        fs::remove(go);
        fs::remove_all(tree_ / "common/Quorvane/Zy Recorder/Log");
        const int code = transfertest::OnTinyDisk(calls_, "64k", [&] {
            Checks check;
            ChildReaper children;
            const fs::path toned = tree_ / "toned";
            fs::remove(toned);
            const std::string script = "status 1 0\nawait " + go.string() +
                                       "\ncaller 1 5550100\nstate 1 3\ntone 1 " + std::to_string(c.toneMs) +
                                       " 440 880\nmark " + toned.string() + "\nsleep 600000\n";
            platform::Process recorder = Start(children, {}, script);
            if (!check(Logged("CMainFrame::OnSetState STATUS_GOOD"), "the recorder is ready:\n" + Log()))
                return check.failed;
            LeaveRoom(calls_, c.room);
            TempTree::WriteAll(go, "");
            if (c.stopOnce) {
                check(WaitUntil(
                          [&] {
                              const auto part = RecordingFiles(calls_, ".zyr.tmp");
                              return fs::exists(toned) && part.size() == 1 &&
                                     fs::file_size(part[0]) == kHeaderAndOneBlock;
                          },
                          std::chrono::seconds(30)),
                      "the call's audio is over and its first block on the disk");
                check(Stop(children, recorder), "stop ends the recorder");
            }
            // One line, once: the box's text with its line breaks shown as separators.
            const std::string failed =
                "CRecordManager::SetFileError: Recording failed!! | Disk or Network error "
                "terminated recording! | '" +
                calls_.string() + "/";
            check(Logged(failed), "the log names the file:\n" + Log());
            check(Logged(".zyr.tmp': No space left on device"), "and the reason:\n" + Log());
            if (!c.stopOnce) {
                check(Logged("CMainFrame::OnSetState STATUS_GENERALERROR"), "the state says it:\n" + Log());
                if (c.kept > 0)
                    check(WaitUntil([&] { return RecordingFiles(calls_, ".zyr").size() == 1; },
                                    std::chrono::seconds(30)),
                          "the part is kept during the call");
                check(recorder.Wait(0) == std::nullopt, "the recorder runs on");
                check(Stop(children, recorder), "stop ends the recorder");
            }
            const std::string log = Log();
            check(Count(log, "Recording failed") == Count(log, failed) &&
                      Count(log, "Disk or Network error") == Count(log, failed),
                  "each failure is said in one line of its own, once:\n" + log);
            const auto kept = RecordingFiles(calls_, ".zyr");
            check(RecordingFiles(calls_, ".zyr.tmp").empty(), "nothing is left unfinished");
            if (c.kept == 0) {
                check(kept.empty(), "nothing is kept");
                return check.failed;
            }
            if (!check(kept.size() == 1, "the part that fitted is kept"))
                return check.failed;
            check(static_cast<int64_t>(fs::file_size(kept[0])) == c.kept,
                  "whole blocks: " + std::to_string(fs::file_size(kept[0])));
            const LegacyHeader h = transfertest::HeaderOf(kept[0]);
            const int64_t samples = c.gsm ? (c.kept - 1440) / 33 * 160 : c.kept - 1440;
            check(h.duration == static_cast<int32_t>(samples / 8000), "its duration is what was written");
            check(LegacyHeader::Text(h.callerId).find("5550100") != std::string::npos, "its caller is there");
            check(Log().find("Recording saved: " + kept[0].string()) != std::string::npos, "it is announced");
            return check.failed;
        });
        if (code == transfertest::kNoTinyDisk)
            GTEST_SKIP()
                << "no tmpfs can be mounted here (neither root nor a user namespace; as root, a chroot)";
        EXPECT_EQ(code, 0) << "see the failed checks above";
        fs::remove_all(calls_);
        fs::create_directories(calls_);
    }
}

// A recordings folder that is full already when the recorder starts is said at once, as an
// unwritable one is: the log names the folder and the reason, and the recorder's state says it.
TEST_F(RecorderBesideItsFolder, AFolderFullAtTheStartIsSaidAtOnce)
{
    Choose(1, 0);
    const int code = transfertest::OnTinyDisk(calls_, "64k", [&] {
        Checks check;
        ChildReaper children;
        transfertest::FillUp(calls_);
        platform::Process recorder = Start(children, {}, "status 1 0\nsleep 600000\n");
        const std::string problem = "Cannot record into the folder '" + calls_.string() +
                                    "/': No space left on device. Calls are not recorded.";
        check(Logged("CRecordManager - *** ERROR *** " + problem), "the log says it:\n" + Log());
        check(WaitUntil(
                  [&] {
                      const std::string text = Log();
                      const size_t state = text.find("CMainFrame::OnSetState STATUS_GENERALERROR");
                      return state != std::string::npos && text.find(problem, state) != std::string::npos;
                  },
                  std::chrono::seconds(30)),
              "and so does its state:\n" + Log());
        check(Stop(children, recorder), "stop ends the recorder");
        return check.failed;
    });
    if (code == transfertest::kNoTinyDisk)
        GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor a user namespace; as root, a chroot)";
    EXPECT_EQ(code, 0) << "see the failed checks above";
}

// WAV conversion on: recordings that cannot be converted (empty, garbled, without audio, of a
// format no decoder knows) are tried and said once, not again at every start, until they
// change; the memory is the recorder's own, not a file among the recordings.
TEST_F(RecorderBesideItsFolder, RecordingsThatWillNotConvertAreTriedOnceAcrossStartsUntilTheyChange)
{
    Choose(1, 1);
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"empty.zyr", ""},
        {"garbled.zyr", std::string(5000, '\x5a')},
        {"no-audio.zyr", Recording(49, 0)},
        {"unknown-format.zyr", Recording(99, 3300)},
    };
    for (const auto& [name, bytes] : broken)
        TempTree::WriteAll(calls_ / name, bytes);
    ChildReaper children;
    constexpr int kStarts = 4;
    for (int n = 0; n <= kStarts; ++n) {
        SCOPED_TRACE("start " + std::to_string(n + 1));
        // A recording that converts: its WAV says the start's pass has begun; the stop then
        // waits for the pass.
        const std::string good = "good-" + std::to_string(n);
        TempTree::WriteAll(calls_ / (good + ".zyr"), Recording(49, 3300));
        if (n == kStarts) // the one without audio gets it (a repair, a copy put back)
            TempTree::WriteAll(calls_ / "no-audio.zyr", Recording(49, 3300));
        platform::Process recorder = Start(children);
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(calls_ / (good + ".wav")); }, std::chrono::seconds(30)))
            << Log();
        EXPECT_TRUE(Stop(children, recorder));
    }
    const std::string log = Log();
    EXPECT_EQ(Count(log, "TransferFiles - Error converting file"), static_cast<int>(broken.size())) << log;
    for (const auto& [name, bytes] : broken)
        EXPECT_EQ(Count(log, "Error converting file " + (calls_ / name).string()), 1) << name;
    EXPECT_TRUE(fs::exists(calls_ / "no-audio.wav")) << "converted once it changed";
    EXPECT_FALSE(fs::exists(calls_ / "no-audio.zyr"));
    for (const char* name : {"empty.zyr", "garbled.zyr", "unknown-format.zyr"})
        EXPECT_TRUE(fs::exists(calls_ / name)) << name << " stays as it is";
    EXPECT_TRUE(fs::exists(ConversionMemory::DefaultFile()));
    EXPECT_FALSE(fs::exists(calls_ / ConversionMemory::kFallbackName))
        << "nothing of the recorder's own here";
}

// Unfinished recordings left by earlier runs: only those whose header reads become recordings
// (listed and announced); an empty, garbled or cut-off one stays where it is, and the log
// names it and says why.
TEST_F(RecorderBesideItsFolder, OnlyOrphansThatHoldARecordingAreRecovered)
{
    Choose(1, 0);
    struct Orphan
    {
        const char* name;
        std::string bytes;
        bool recovered;
        const char* why; // the reason the log gives for one left
    };
    const Orphan orphans[] = {
        {"empty", "", false, "it is empty"},
        {"garbled", std::string(3000, '\x5a'), false, "it does not begin with a recording header"},
        {"cut-in-its-header", Recording(49, 0).substr(0, 700), false,
         "it ends inside its header, after 700 bytes"},
        {"header-only", Recording(49, 0), true, ""},
        {"whole", Recording(49, 3300), true, ""},
    };
    for (const Orphan& o : orphans)
        TempTree::WriteAll(calls_ / (std::string(o.name) + ".zyr.tmp"), o.bytes);
    ChildReaper children;
    platform::Process recorder = Start(children);
    for (const Orphan& o : orphans) {
        const std::string tmp = (calls_ / (std::string(o.name) + ".zyr.tmp")).string();
        const std::string said =
            o.recovered ? "Recording saved: " + (calls_ / (std::string(o.name) + ".zyr")).string()
                        : "TransferFiles - " + tmp + " is left where it is: it holds no recording (";
        EXPECT_TRUE(Logged(said)) << o.name << "\n" << Log();
        if (!o.recovered) {
            EXPECT_NE(Log().find(said + o.why), std::string::npos) << o.name << "\n" << Log();
        }
    }
    EXPECT_TRUE(Stop(children, recorder));
    for (const Orphan& o : orphans) {
        const fs::path tmp = calls_ / (std::string(o.name) + ".zyr.tmp");
        const fs::path zyr = calls_ / (std::string(o.name) + ".zyr");
        EXPECT_EQ(fs::exists(zyr), o.recovered) << o.name;
        EXPECT_EQ(fs::exists(tmp), !o.recovered) << o.name;
        if (!o.recovered) {
            EXPECT_EQ(TempTree::ReadAll(tmp), o.bytes) << o.name << " is left as it was";
        }
    }
    EXPECT_EQ(LegacyHeader::Text(transfertest::HeaderOf(calls_ / "whole.zyr").comment)
                  .find("WARNING: This call was recovered"),
              0u);
}

// A recording whose header is encrypted (version 5): the 48-byte prefix with the key text, and
// the header encrypted under it (AES-128), then the audio.
std::string EncryptedRecording(size_t audioBytes)
{
    const std::string plain = Recording(49, audioBytes);
    const std::string key = CQVAESCipher().MakeKey("orphan pass").substr(0, 16);
    std::string out(LegacyHeader::kPrefixSize, '\0');
    out[0] = 5; // version 5, key selector 0
    for (size_t i = 0; i < LegacyHeader::kKeyTextSize; ++i)
        out[8 + i] = static_cast<char>((i < key.size() ? key[i] : 0) + CQVRecordFileHdr::kKeyTextOffset);
    uint8_t header[LegacyHeader::kSize];
    CQVAESCipher().Encrypt(key, 0, reinterpret_cast<const uint8_t*>(plain.data()), sizeof header, header);
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    return out + plain.substr(LegacyHeader::kSize);
}

// Unfinished recordings from earlier runs, in the recordings folder (no local buffer) or in the
// local buffer, met by two starts: an encrypted one is checked as a plain one is (a prefix
// followed by a header cut short or by garbage is no recording); each left is said once across
// the starts, not again at the next start, and a name with a line break stays on its log line.
TEST_F(RecorderBesideItsFolder, OrphansLeftOrRecoveredAreSaidOnceAcrossStarts_EncryptedOnesChecked)
{
    struct Orphan
    {
        const char* name;
        std::string bytes;
        const char* why; // the reason the log gives for one left; null: recovered
    };
    const std::string encrypted = EncryptedRecording(3300);
    const Orphan orphans[] = {
        {"v5-prefix-only", encrypted.substr(0, 48), "it ends inside its header, after 48 bytes"},
        {"v5-cut-in-its-header", encrypted.substr(0, 700), "it ends inside its header, after 700 bytes"},
        {"v5-garbage", encrypted.substr(0, 48) + std::string(5000, '\x5a'), "its header does not read"},
        {"v5-garbage-header-only", encrypted.substr(0, 48) + std::string(1440, '\x33'),
         "its header does not read"},
        {"garbled", std::string(3000, '\x5a'), "it does not begin with a recording header"},
        {"line\nbreak", std::string(3000, '\x5a'), "it does not begin with a recording header"},
        {"v5-whole", encrypted, nullptr},
        {"whole", Recording(49, 3300), nullptr},
        {"whole\nnamed", Recording(49, 3300), nullptr},
    };
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "in the local buffer" : "in the recordings folder");
        fs::remove_all(tree_ / "home/.cache");
        fs::remove_all(tree_ / "common/Quorvane/Zy Recorder/Log");
        const fs::path buffer = buffered ? tree_ / "buffer" : calls_;
        fs::create_directories(buffer);
        {
            // Without a buffer, recordings converted to WAV after the orphans say the pass is
            // past them; with one, the kept recordings moved after them say it.
            CSettings settings;
            settings.Set(Setting::Compress, 1);
            settings.Set(Setting::SaveAsWav, buffered ? 0 : 1);
            settings.SetPath(calls_.string() + "/");
            settings.SetLocalBuffer(buffered ? buffer.string() + "/" : "");
            ASSERT_TRUE(settings.Save());
        }
        for (const Orphan& o : orphans)
            TempTree::WriteAll(buffer / (std::string(o.name) + ".zyr.tmp"), o.bytes);
        // Converted to WAV without a buffer: a recording that will not convert, named with a line break.
        const fs::path unconvertible = calls_ / "not\nconverting.zyr";
        if (!buffered)
            TempTree::WriteAll(unconvertible, std::string(5000, '\x5a'));
        ChildReaper children;
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE("start " + std::to_string(n + 1));
            const std::string after = "after-" + std::to_string(n);
            TempTree::WriteAll(buffer / (after + ".zyr"), Recording(49, 3300));
            platform::Process recorder = Start(children);
            const fs::path past = calls_ / (after + (buffered ? ".zyr" : ".wav"));
            EXPECT_TRUE(WaitUntil([&] { return fs::exists(past) && !fs::exists(buffer / (after + ".zyr")); },
                                  std::chrono::seconds(30)))
                << Log();
            EXPECT_TRUE(Stop(children, recorder));
        }
        const std::string log = Log();
        for (const Orphan& o : orphans) {
            SCOPED_TRACE(o.name);
            const fs::path tmp = buffer / (std::string(o.name) + ".zyr.tmp");
            const std::string shown = LogName(tmp.string());
            if (o.why) {
                const std::string left =
                    "TransferFiles - " + shown + " is left where it is: it holds no recording (";
                EXPECT_EQ(Count(log, left), 1) << log;
                EXPECT_EQ(Count(log, left + o.why), 1) << log;
                EXPECT_EQ(TempTree::ReadAll(tmp), o.bytes) << "left as it was";
                EXPECT_FALSE(fs::exists(calls_ / (std::string(o.name) + ".zyr")));
            } else {
                EXPECT_FALSE(fs::exists(tmp));
                const fs::path zyr = calls_ / (std::string(o.name) + ".zyr");
                const fs::path wav = calls_ / (std::string(o.name) + ".wav");
                EXPECT_TRUE(fs::exists(zyr) || fs::exists(wav)) << "recovered";
            }
        }
        EXPECT_EQ(log.find("line\nbreak"), std::string::npos) << "no log line is broken by a name";
        EXPECT_EQ(log.find("whole\nnamed"), std::string::npos) << "nor by a recovered one's";
        EXPECT_NE(log.find("Recording saved: " + LogName((calls_ / "whole\nnamed.").string())),
                  std::string::npos)
            << log;
        if (!buffered) {
            EXPECT_EQ(Count(log, "Error converting file " + LogName(unconvertible.string())), 1) << log;
            EXPECT_EQ(log.find("not\nconverting"), std::string::npos) << log;
        }
        const std::string v5 = LogName((buffer / "v5-whole.zyr.tmp").string());
        EXPECT_EQ(Count(log, "TransferFiles - " + v5 +
                                 " has an encrypted header that reads: it becomes a "
                                 "recording as it is"),
                  1)
            << log;
        EXPECT_EQ(TempTree::ReadAll(calls_ / "v5-whole.zyr"), encrypted) << "kept whole, as it was";
        fs::remove_all(calls_);
        fs::remove_all(buffer);
        fs::create_directories(calls_);
    }
}

// The two memories keep files of their own: with a folder of the user's in the conversion
// memory's place, an unfinished recording left where it is is still said once across starts, in
// its own memory, and the log names the one that cannot be written as the conversion memory's.
TEST_F(RecorderBesideItsFolder, TheOrphansMemoryIsAFileOfItsOwn)
{
    Choose(1, 1);
    const fs::path converted = ConversionMemory::DefaultFile();
    const fs::path recovered = ConversionMemory::DefaultFile(ConversionMemory::kNotRecovered);
    ASSERT_NE(converted, recovered);
    TempTree::WriteAll(converted / "the user's own", "kept");
    const std::string orphan = std::string(3000, '\x5a');
    TempTree::WriteAll(calls_ / "garbled.zyr.tmp", orphan);
    StartsPastAConvertedRecording(2);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "TransferFiles - " + (calls_ / "garbled.zyr.tmp").string() + " is left where it is"),
              1)
        << log;
    EXPECT_TRUE(fs::is_regular_file(recovered)) << log;
    EXPECT_EQ(Count(log, "OrphanMemory - "), 0) << log;
    EXPECT_EQ(Count(log, "ConversionMemory - " + converted.string() + " is a folder"), 2) << log;
    EXPECT_EQ(TempTree::ReadAll(converted / "the user's own"), "kept");
    EXPECT_EQ(TempTree::ReadAll(calls_ / "garbled.zyr.tmp"), orphan) << "left as it was";
}

// Where the user's cache folder cannot be had, the memory of recordings that will not convert
// lies beside them, in a folder that others may write: a pipe put there in its name does not
// hold up the pass (every recording after it used to wait for ever, and 'stop' with them). The
// memory then takes its place, and a broken recording is still tried once across starts.
TEST_F(RecorderBesideItsFolder, APipeInTheMemorysPlaceBesideTheRecordingsHoldsNothingUp)
{
    Choose(1, 1);
    TempTree::WriteAll(tree_ / "home/.cache/Quorvane", "a file where the cache folder would go");
    const fs::path memory = calls_ / ConversionMemory::kFallbackName;
    ASSERT_EQ(mkfifo(memory.c_str(), 0666), 0);
    TempTree::WriteAll(calls_ / "garbled.zyr", std::string(5000, '\x5a'));
    StartsPastAConvertedRecording(2);
    EXPECT_EQ(Count(Log(), "Error converting file " + (calls_ / "garbled.zyr").string()), 1) << Log();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(memory))) << "the memory in the pipe's place";
    EXPECT_EQ(Count(Log(), "ConversionMemory - " + memory.string() + " is no regular file that reads"), 1)
        << "said once, at the start that met it\n"
        << Log();
}

// The memory of recordings that will not convert, where its file cannot be written: its folder
// read-only (a read-only mount, which holds for root too), or a folder of the user's standing in
// its file's place (not removed: it may hold the user's files). The log says once a run that the
// memory lasts only while the recorder runs, and does not promise what is not done; a recording
// that will not convert is then tried at each start, as the log said.
TEST_F(RecorderBesideItsFolder, AMemoryThatCannotBeWrittenIsSaidOnceARun)
{
    Choose(1, 1);
    const fs::path folder = tree_ / "home/.cache/Quorvane/Zy Recorder";
    const fs::path memory = ConversionMemory::DefaultFile();
    ASSERT_EQ(memory.parent_path(), folder);
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "a read-only folder" : "a folder in the file's place");
        fs::remove_all(tree_ / "common/Quorvane/Zy Recorder/Log");
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (!readOnly)
            TempTree::WriteAll(memory / "the user's own", "kept");
        const std::vector<std::string> broken = {"empty.zyr", "garbled.zyr"};
        TempTree::WriteAll(calls_ / broken[0], "");
        TempTree::WriteAll(calls_ / broken[1], std::string(5000, '\x5a'));
        constexpr int kStarts = 2;
        const auto starts = [&] {
            Checks check;
            ChildReaper children;
            for (int n = 0; n < kStarts; ++n) {
                const std::string good = "good-" + std::to_string(n);
                TempTree::WriteAll(calls_ / (good + ".zyr"), Recording(49, 3300));
                platform::Process recorder = Start(children);
                check(
                    WaitUntil([&] { return fs::exists(calls_ / (good + ".wav")); }, std::chrono::seconds(30)),
                    "the pass is past the broken recordings:\n" + Log());
                check(Stop(children, recorder), "stop ends the recorder");
            }
            return check.failed;
        };
        const int code = readOnly ? romount::RunWithReadOnlyFolder(folder, starts) : starts();
        if (code == romount::kCannotMount)
            GTEST_SKIP() << "no mount namespace can be made here (neither root nor a user namespace)";
        EXPECT_EQ(code, 0) << "see the failed checks above";
        const std::string log = Log();
        const std::string said =
            readOnly
                ? "ConversionMemory - Cannot write " + memory.string() +
                      ": Read-only file system; the recordings that do not convert are remembered only while "
                      "the recorder runs."
                : "ConversionMemory - " + memory.string() +
                      " is a folder: it is left as it is, and the recordings that do not convert are "
                      "remembered only while the recorder runs.";
        EXPECT_EQ(Count(log, said), kStarts) << "once a run\n" << log;
        EXPECT_EQ(Count(log, "ConversionMemory - "), kStarts) << "nothing else, nothing untrue\n" << log;
        for (const std::string& name : broken)
            EXPECT_EQ(Count(log, "Error converting file " + (calls_ / name).string()), kStarts) << name;
        if (!readOnly) {
            EXPECT_EQ(TempTree::ReadAll(memory / "the user's own"), "kept") << "the folder is left as it was";
        }
        fs::remove_all(calls_);
        fs::create_directories(calls_);
    }
}
