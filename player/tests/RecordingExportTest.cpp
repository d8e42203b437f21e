// Export of recordings as WAV (checked by ffprobe and ffmpeg), copies, and e-mail through a
// fake mail program whose message Python's email package reads back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <future>

#include "common/CodecG711.h"
#include "common/GsmState.h"
#include "common/QVRecordFileHdr.h"
#include "common/ZyRFile.h"
#include "common/tests/support/ToolRun.h"
#include "player/RecordingExport.h"
#include "player/ZyRCacheEntry.h"
#include "player/tests/FakeMailProgram.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace tooltest;
using Batch = ExportPrompts::BatchAnswer;

namespace {

// A version-4 A-law recording of a 440 Hz tone (no audio at all when seconds is 0).
void WriteToneRecording(const fs::path& path, double seconds = 1.5)
{
    fs::create_directories(path.parent_path());
    CQVRecordFileHdr h;
    h.hdr.format = 6;
    // The header keeps whole seconds only, so the default 1.5 is stored as 1 while 12000 samples
    // follow; a 0 gives a header with no audio bytes at all.
    h.hdr.duration = static_cast<int32_t>(seconds);
    h.hdr.startTime = 1700000000;
    LegacyHeader::SetText(h.hdr.callerId, "5551234");
    FILE* f = std::fopen(path.c_str(), "w+b");
    // A fatal assertion in a void helper leaves only this helper, so the calling test goes on and
    // its own checks on the file then fail.
    ASSERT_TRUE(f);
    ASSERT_EQ(h.Write(f), 1);
    // One A-law byte per sample at 8000 samples a second: 1.5 seconds gives 12000 bytes of a 440
    // Hz sine with a peak of 8000, well inside the 16-bit range.
    for (size_t i = 0; i < static_cast<size_t>(seconds * 8000); ++i) {
        const uint8_t b = LinearToALaw(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0)));
        std::fputc(b, f);
    }
    std::fclose(f);
}

// A cache entry with only its path set.
ZyRCache::EntryPtr Entry(const fs::path& path)
{
    auto entry = std::make_shared<ZyRCacheEntry>();
    entry->SetPath(path.string());
    return entry;
}

// The recording's activity log, searched by the tests for the lines the exporter adds; a file that
// does not open gives a fixed text instead.
std::string RecordingLog(const fs::path& path)
{
    ZyRFile file;
    return file.Open(path.string()) ? file.GetLogText() : "(cannot open)";
}

// Scripted dialogs: each question is recorded in a vector, and the answer comes from the public
// fields, which a test sets before the export runs.
class FakePrompts : public ExportPrompts
{
public:
    void Message(const std::string& text, Icon) override { messages.push_back(text); }
    std::optional<std::string> AskSaveFile(const std::string& name, const std::string& extension,
                                           const std::string& filter) override
    {
        // The three arguments are joined with '|' so a test checks the whole call as one string;
        // the filter itself holds '|', giving for example "call one.wav|wav|Audio Files
        // (*.wav)|*.wav||".
        saveAsked.push_back(name + "|" + extension + "|" + filter);
        return saveAnswer;
    }
    std::optional<std::string> AskFolder() override { return folderAnswer; }
    BatchAnswer AskBatchFailure(const std::string& text) override
    {
        batchAsked.push_back(text);
        // Scripted answers are used up in order; once the queue is empty every further failure
        // gets kIgnore, so a test scripts only the answers that differ.
        BatchAnswer a = batchAnswers.empty() ? BatchAnswer::kIgnore : batchAnswers.front();
        if (!batchAnswers.empty())
            batchAnswers.pop_front();
        return a;
    }
    bool AskReplace(const std::string& path) override
    {
        replaceAsked.push_back(path);
        // One answer for every replace question; it starts false, so an existing file is kept
        // unless a test sets it.
        return replaceAnswer;
    }

    std::vector<std::string> messages, saveAsked, batchAsked, replaceAsked;
    std::optional<std::string> saveAnswer, folderAnswer;
    std::deque<BatchAnswer> batchAnswers;
    bool replaceAnswer = false;
};

class RecordingExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The earlier TMPDIR is kept so TearDown can restore it, or unset it when there was none.
        if (const char* tmp = getenv("TMPDIR"))
            oldTmp_ = tmp;
        // A temporary folder whose name has blanks, which the mail test checks stays one whole
        // path.
        tmp_ = tree_ / "tmp with blanks";
        fs::create_directories(tmp_);
        setenv("TMPDIR", tmp_.c_str(), 1);
        fs::create_directories(tree_ / "out");
    }
    void TearDown() override
    {
        if (oldTmp_)
            setenv("TMPDIR", oldTmp_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        // FAKE_MAIL_OUT is cleared too, so no value of it carries into the next test.
        unsetenv("FAKE_MAIL_OUT");
    }

    std::string FakeMailProgram(int status, bool held = false)
    {
        // With held set the fake program keeps running; the stays-open test ends it by writing
        // mail/release.
        return mailtest::FakeMailProgram(tree_.Root(), status, held);
    }
    // Until the outcome of every hand-off started is known.
    static bool Settled(RecordingExport& exporter)
    {
        // PollMail runs every round so ended hand-offs are collected; the wait ends once
        // MailPending reports nothing outstanding.
        return WaitUntil([&] {
            exporter.PollMail();
            return !exporter.MailPending();
        });
    }
    std::vector<std::string> MailArgs() { return mailtest::MailArgs(tree_.Root()); }
    void ReadMessageInPython() { mailtest::ReadMessageInPython(tree_.Root()); }

    TempTree tree_;
    fs::path tmp_;
    std::optional<std::string> oldTmp_;
    FakePrompts prompts_;
};

} // namespace

TEST_F(RecordingExportTest, WavExport_ReadsAsGsmMs_AndFfmpegDecodesOurSamples)
{
    if (!HaveTool("ffprobe") || !HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffprobe or ffmpeg missing";
    const fs::path recording = tree_ / "calls/call one.zyr";
    WriteToneRecording(recording);
    const std::string wav = (tree_ / "out/call one.wav").string();
    prompts_.saveAnswer = wav;
    RecordingExport exporter(prompts_, "xdg-email");
    EXPECT_EQ(exporter.ExportRecordings({Entry(recording)}), 1);
    // With a single recording the save dialog is used, offered the recording's name with .zyr
    // swapped for .wav and the WAV filter.
    EXPECT_EQ(prompts_.saveAsked, std::vector<std::string>{"call one.wav|wav|Audio Files (*.wav)|*.wav||"});
    EXPECT_TRUE(prompts_.messages.empty());

    std::string probe;
    // The path goes in single quotes because it contains a blank.
    ASSERT_EQ(RunTool("ffprobe -v error -show_streams '" + wav + "'", &probe), 0);
    EXPECT_NE(probe.find("codec_name=gsm_ms"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=8000"), std::string::npos) << probe;
    const std::string raw = (tree_ / "out/ff.raw").string();
    // ffmpeg decodes to raw little-endian 16-bit samples so they can be compared one by one with
    // the project's own decoder.
    ASSERT_EQ(RunTool("ffmpeg -nostdin -y -loglevel error -i '" + wav + "' -f s16le -acodec pcm_s16le '" +
                      raw + "'"),
              0);
    const std::vector<int16_t> ff = ReadSamples(raw);
    const std::vector<uint8_t> bytes = ReadBytes(wav);
    // After the 48 header bytes the data must be whole 65-byte gsm_ms blocks, each holding two GSM
    // frames of 160 samples, 320 in all.
    ASSERT_EQ((bytes.size() - 48) % 65, 0u);
    GsmState decoder(true);
    std::vector<int16_t> ours((bytes.size() - 48) / 65 * 320);
    for (size_t i = 0; i * 320 < ours.size(); ++i)
        ASSERT_TRUE(decoder.DecodeBlock(&bytes[48 + i * 65], &ours[i * 320]));
    // 1.5 seconds is 12000 samples; padded to whole blocks that is 38 blocks, (12000 + 319) / 320
    // * 320 = 12160 samples.
    EXPECT_EQ(ours.size(), (12000u + 319) / 320 * 320);
    EXPECT_TRUE(ours == ff) << ours.size() << " samples against ffmpeg's " << ff.size();
    // A successful export adds its own line to the recording's log.
    EXPECT_NE(RecordingLog(recording).find("exported to wav file"), std::string::npos);
}

TEST_F(RecordingExportTest, SingleExport_ShowsWhyItFailed)
{
    WriteToneRecording(tree_ / "calls/silent.zyr", 0);
    struct Case
    {
        const char* name;
        fs::path recording;
        std::string wav;
        const char* message;
    };
    // Each case fails before a WAV is written, and the reason is shown as exactly one message.
    const Case cases[] = {
        {"no audio", tree_ / "calls/silent.zyr", (tree_ / "out/a.wav").string(), "File has no audio."},
        {"missing recording", tree_ / "calls/gone.zyr", (tree_ / "out/b.wav").string(),
         "There was an error while opening the file for write. \nThe call file was not modified."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh prompts for each case, so the messages of one case do not reach the next.
        FakePrompts prompts;
        prompts.saveAnswer = c.wav;
        RecordingExport exporter(prompts, "xdg-email");
        EXPECT_EQ(exporter.ExportRecordings({Entry(c.recording)}), 0);
        EXPECT_EQ(prompts.messages, std::vector<std::string>{c.message});
        EXPECT_FALSE(fs::exists(c.wav));
    }
    WriteToneRecording(tree_ / "calls/ok.zyr");
    // The save answer names a folder that does not exist, so writing fails and only the generic
    // conversion message appears.
    prompts_.saveAnswer = (tree_ / "no/such/folder/x.wav").string();
    RecordingExport exporter(prompts_, "xdg-email");
    EXPECT_EQ(exporter.ExportRecordings({Entry(tree_ / "calls/ok.zyr")}), 0);
    EXPECT_EQ(prompts_.messages, std::vector<std::string>{"Conversion to wav format failed."});
    // No save answer means the dialog was cancelled: nothing is exported.
    prompts_.saveAnswer.reset();
    EXPECT_EQ(exporter.ExportRecordings({Entry(tree_ / "calls/ok.zyr")}), 0) << "Cancel";
}

// Names differing only in folder give one WAV name: the second asks before replacing the
// first, as does an unrelated file already there. A failing recording asks Abort, Retry or
// Ignore.
TEST_F(RecordingExportTest, BatchExport_AsksBeforeReplacing_AndAfterEachFailure)
{
    // Both recordings are named call.zyr in different folders, one and two seconds long, so both
    // map to out/call.wav.
    WriteToneRecording(tree_ / "a/call.zyr", 1.0);
    WriteToneRecording(tree_ / "b/call.zyr", 2.0);
    WriteToneRecording(tree_ / "c/silent.zyr", 0);
    WriteToneRecording(tree_ / "c/last.zyr");
    // An unrelated file that a WAV of last.zyr would replace.
    TempTree::WriteAll(tree_ / "out/last.wav", "someone else's file");
    prompts_.folderAnswer = (tree_ / "out").string();
    // The silent recording fails once, Retry fails it again, then Ignore moves on.
    prompts_.batchAnswers = {Batch::kRetry, Batch::kIgnore};
    RecordingExport exporter(prompts_, "xdg-email");
    const ZyRCache::EntryList batch = {Entry(tree_ / "a/call.zyr"), Entry(tree_ / "b/call.zyr"),
                                       Entry(tree_ / "c/silent.zyr"), Entry(tree_ / "c/last.zyr")};
    // Trace: a/call.zyr writes call.wav (1); b/call.zyr would replace it and is refused; silent
    // fails twice; last.wav exists and is refused. One export in all.
    EXPECT_EQ(exporter.ExportRecordings(batch), 1);
    EXPECT_EQ(prompts_.replaceAsked, (std::vector<std::string>{(tree_ / "out/call.wav").string(),
                                                               (tree_ / "out/last.wav").string()}));
    const std::string failed =
        "Conversion to of file " + (tree_ / "c/silent.zyr").string() + " to wav format failed.";
    EXPECT_EQ(prompts_.batchAsked, (std::vector<std::string>{failed, failed}));
    EXPECT_EQ(TempTree::ReadAll(tree_ / "out/last.wav"), "someone else's file");
    // 8000 samples make 8000 / 320 = 25 blocks, so 48 + 25 * 65 = 1673 bytes: the first
    // recording's WAV was kept.
    EXPECT_EQ(ReadBytes((tree_ / "out/call.wav").string()).size(), 48u + 25 * 65)
        << "the first, one second long";
    EXPECT_TRUE(prompts_.messages.empty()) << "a batch export is quiet";

    // Replacing allowed; Abort ends the batch before the last recording.
    FakePrompts again;
    again.folderAnswer = prompts_.folderAnswer;
    again.replaceAnswer = true;
    again.batchAnswers = {Batch::kAbort};
    RecordingExport second(again, "xdg-email");
    // Both call.zyr recordings now replace call.wav (2), the silent one fails, and kAbort stops
    // the batch before last.zyr.
    EXPECT_EQ(second.ExportRecordings(batch), 2);
    // 16000 samples make 50 blocks, so the WAV now holds the two-second recording.
    EXPECT_EQ(ReadBytes((tree_ / "out/call.wav").string()).size(), 48u + 50 * 65)
        << "the second, two seconds long";
    EXPECT_EQ(TempTree::ReadAll(tree_ / "out/last.wav"), "someone else's file");
}

TEST_F(RecordingExportTest, Copy_KeepsTheBytes_AndAsksBeforeReplacing)
{
    WriteToneRecording(tree_ / "a/one.zyr", 1.0);
    WriteToneRecording(tree_ / "b/two.zyr", 0.5);
    const std::string one = TempTree::ReadAll(tree_ / "a/one.zyr");
    prompts_.saveAnswer = (tree_ / "out/renamed.zyr").string();
    RecordingExport exporter(prompts_, "xdg-email");
    // A single recording is copied through the save dialog, under whatever name it answers.
    EXPECT_EQ(exporter.CopyRecordings({Entry(tree_ / "a/one.zyr")}), 1);
    EXPECT_EQ(prompts_.saveAsked,
              std::vector<std::string>{"one.zyr|zyr|Call Recording Files (*.zyr)|*.zyr||"});
    EXPECT_EQ(TempTree::ReadAll(tree_ / "out/renamed.zyr"), one);

    TempTree::WriteAll(tree_ / "out/two.zyr", "older");
    prompts_.folderAnswer = (tree_ / "out").string();
    // With two recordings a folder is asked instead; one.zyr is new there, two.zyr exists and the
    // replace is refused, so one copy.
    EXPECT_EQ(exporter.CopyRecordings({Entry(tree_ / "a/one.zyr"), Entry(tree_ / "b/two.zyr")}), 1);
    EXPECT_EQ(prompts_.replaceAsked, std::vector<std::string>{(tree_ / "out/two.zyr").string()});
    // A refused replace leaves the old file's bytes as they were.
    EXPECT_EQ(TempTree::ReadAll(tree_ / "out/two.zyr"), "older");
    prompts_.replaceAnswer = true;
    // one.zyr now exists as well; with replacing allowed both are copied, giving 2.
    EXPECT_EQ(exporter.CopyRecordings({Entry(tree_ / "a/one.zyr"), Entry(tree_ / "b/two.zyr")}), 2);
    EXPECT_EQ(TempTree::ReadAll(tree_ / "out/two.zyr"), TempTree::ReadAll(tree_ / "b/two.zyr"));
    // No file whose name begins with ".zyr-copy" is left in the output folder.
    for (auto& e : fs::directory_iterator(tree_ / "out"))
        EXPECT_EQ(e.path().filename().string().rfind(".zyr-copy", 0), std::string::npos) << e.path();
    EXPECT_EQ(RecordingLog(tree_ / "a/one.zyr").find("User"), std::string::npos) << "copies are not logged";
}

TEST_F(RecordingExportTest, MailAsWav_HandsAWholeMessageToTheMailProgram)
{
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    const fs::path recording = tree_ / "calls/call one.zyr";
    WriteToneRecording(recording);
    // Declared outside the block so the attachment path can be checked after the exporter is gone.
    std::string wav;
    {
        // The exporter lives only in this block; its destruction at the closing brace is what the
        // check after the block depends on.
        RecordingExport exporter(prompts_, FakeMailProgram(0));
        ASSERT_TRUE(exporter.EmailRecordingAsWav(Entry(recording)));
        ASSERT_TRUE(Settled(exporter));
        EXPECT_TRUE(prompts_.messages.empty());
        const std::vector<std::string> args = MailArgs();
        // The fake program records its arguments: a subject, a body and one attachment, as three
        // flag and value pairs.
        ASSERT_EQ(args.size(), 6u);
        EXPECT_EQ(args[0], "--subject");
        EXPECT_EQ(args[1], "My Recorded Calls");
        EXPECT_EQ(args[2], "--body");
        EXPECT_EQ(args[3], RecordingExport::MailNote());
        EXPECT_EQ(args[4], "--attach");
        wav = args[5];
        EXPECT_EQ(fs::path(wav).filename(), "call one.zyr.wav");
        // The attachment sits in a folder of its own directly under TMPDIR, the folder with
        // blanks, named after the recording with .wav appended.
        EXPECT_EQ(fs::path(wav).parent_path().parent_path(), tmp_) << "a path with blanks stays whole";
        struct stat st
        {
        };
        ASSERT_EQ(stat(fs::path(wav).parent_path().c_str(), &st), 0);
        // The folder is open to its owner only, and the file is readable and writable by its owner
        // only.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(wav.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(exporter.MailFoldersKept(), 1u);

        // Python's email package parses the message the fake program wrote and stores each part in
        // mail/parts.
        ReadMessageInPython();
        EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/subject"), "My Recorded Calls");
        EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/body"), RecordingExport::MailNote());
        EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/names"), "audio/wav call one.zyr.wav\n");
        EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/attachment-0"), TempTree::ReadAll(wav));
        EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/attached"), TempTree::ReadAll(wav));
    }
    // Destroying the exporter removed the folder it kept, and the WAV with it.
    EXPECT_FALSE(fs::exists(wav)) << "the private folder goes with its owner";
    const std::string log = RecordingLog(recording);
    EXPECT_NE(log.find("exported to wav file"), std::string::npos) << log;
    EXPECT_NE(log.find("handed to the mail program"), std::string::npos) << log;
}

// Only a mail program that took the message counts: a failing one, a missing one and a
// recording without audio log nothing into the recording and keep no folder.
TEST_F(RecordingExportTest, MailAsWav_FailuresAreNotCountedAsSent)
{
    const fs::path recording = tree_ / "calls/call.zyr";
    WriteToneRecording(recording);
    WriteToneRecording(tree_ / "calls/silent.zyr", 0);
    struct Case
    {
        const char* name;
        std::string command;
        fs::path recording;
        std::string message;
    };
    const Case cases[] = {
        {"mail program fails", FakeMailProgram(3), recording, "ended with status 3"},
        {"no mail program", "no-such-mail-program-here", recording, "was not found"},
        {"no audio", FakeMailProgram(0), tree_ / "calls/silent.zyr", "File has no audio."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mail/args is removed each round, so the nothing-handed-on check sees only this case.
        fs::remove(tree_ / "mail/args");
        FakePrompts prompts;
        RecordingExport exporter(prompts, c.command);
        // Each failure is reported through one message, which is checked instead of the return
        // value.
        exporter.EmailRecordingAsWav(Entry(c.recording));
        ASSERT_TRUE(Settled(exporter));
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_NE(prompts.messages[0].find(c.message), std::string::npos) << prompts.messages[0];
        EXPECT_EQ(exporter.MailFoldersKept(), 0u);
        // On every failure the private folder is removed, leaving TMPDIR empty.
        EXPECT_TRUE(fs::is_empty(tmp_));
        // Only the no-audio case fails before the mail program runs, so only there must no
        // arguments have been written.
        if (c.recording == tree_ / "calls/silent.zyr") {
            EXPECT_FALSE(fs::exists(tree_ / "mail/args")) << "nothing handed on";
        }
    }
    // The good recording took part in two failed cases, and neither added a hand-off line to its
    // log.
    EXPECT_EQ(RecordingLog(recording).find("handed to the mail program"), std::string::npos);
}

// A mail program that stays with the user's compose window (xdg-email that became the mail
// client) neither holds the page nor counts as failed: the command returns at once, and the
// mail counts as handed on while the program still runs. One that fails at once after
// starting is said; one that fails long after it had the mail is not.
TEST_F(RecordingExportTest, MailProgramThatStaysOpen_HoldsNothing_AndCountsAsHandedOn)
{
    const fs::path recording = tree_ / "calls/call.zyr";
    WriteToneRecording(recording);
    struct Case
    {
        const char* name;
        int status;
        // The window in which a mail program that ends badly still counts as failed: 300 ms passes
        // while the held program still runs, 600000 ms does not.
        int settleMs;
        bool handed;
    };
    const Case cases[] = {
        {"stays open, then ends well", 0, 300, true},
        {"stays open, ends badly long after", 4, 300, true},
        {"ends badly while it may still fail", 4, 600000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh mail folder and recording each round, so a release file or log line from the case
        // before cannot pass this one.
        fs::remove_all(tree_ / "mail");
        WriteToneRecording(recording);
        FakePrompts prompts;
        RecordingExport exporter(prompts, FakeMailProgram(c.status, true));
        exporter.SetMailSettleMs(c.settleMs);
        // Run on its own thread, so a call that waited for the mail program shows as not ready
        // instead of blocking the test.
        auto started =
            std::async(std::launch::async, [&] { return exporter.EmailRecordingAsWav(Entry(recording)); });
        const bool returned = WaitUntil(
            [&] { return started.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
        EXPECT_TRUE(returned) << "the page waited for the mail program";
        if (c.handed) {
            // In the handed cases the arguments appear and the hand-off settles before
            // mail/release exists, so the decision came while the program ran.
            ASSERT_TRUE(WaitUntil([&] { return fs::exists(tree_ / "mail/args"); }));
            EXPECT_TRUE(Settled(exporter)) << "a mail program that runs on has the mail";
            EXPECT_FALSE(fs::exists(tree_ / "mail/release")) << "decided while it still ran";
        }
        // Writing mail/release lets the held program end with its status.
        TempTree::WriteAll(tree_ / "mail/release", "");
        // The call reports true even in the case that later fails, because the program did start.
        ASSERT_TRUE(started.get());
        ASSERT_TRUE(Settled(exporter));
        // PollMail is polled until it returns false, which the test takes as the ended program
        // having been reaped.
        EXPECT_TRUE(WaitUntil([&] { return !exporter.PollMail(); })) << "the ended program is reaped";
        if (c.handed) {
            EXPECT_TRUE(prompts.messages.empty());
            EXPECT_EQ(exporter.MailFoldersKept(), 1u);
        } else {
            ASSERT_EQ(prompts.messages.size(), 1u);
            EXPECT_NE(prompts.messages[0].find("ended with status 4"), std::string::npos)
                << prompts.messages[0];
            EXPECT_EQ(exporter.MailFoldersKept(), 0u);
        }
        // The log gets the hand-off line exactly in the cases counted as handed on.
        EXPECT_EQ(RecordingLog(recording).find("handed to the mail program") != std::string::npos, c.handed);
    }
}

TEST_F(RecordingExportTest, MailRecordings_AttachesThemAsTheyAre)
{
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    WriteToneRecording(tree_ / "calls/one.zyr", 0.5);
    WriteToneRecording(tree_ / "calls/two.zyr", 0.25);
    RecordingExport exporter(prompts_, FakeMailProgram(0));
    // The .zyr files are attached unconverted; two attachments give eight arguments, with the
    // paths at 5 and 7.
    ASSERT_TRUE(exporter.EmailRecordings({Entry(tree_ / "calls/one.zyr"), Entry(tree_ / "calls/two.zyr")}));
    ASSERT_TRUE(Settled(exporter));
    const std::vector<std::string> args = MailArgs();
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[5], (tree_ / "calls/one.zyr").string());
    EXPECT_EQ(args[7], (tree_ / "calls/two.zyr").string());
    ReadMessageInPython();
    // Unconverted recordings go as application/octet-stream, each under its own file name.
    EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/names"),
              "application/octet-stream one.zyr\napplication/octet-stream two.zyr\n");
    EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/attachment-0"),
              TempTree::ReadAll(tree_ / "calls/one.zyr"));
    EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/attachment-1"),
              TempTree::ReadAll(tree_ / "calls/two.zyr"));
    EXPECT_EQ(RecordingLog(tree_ / "calls/one.zyr").find("User"), std::string::npos) << "not logged";
}
