// Legacy recordings written by an independent script open with the expected header keys,
// convert to version 6 with identical audio, and survive being killed mid-conversion.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "common/CodecALaw.h"
#include "common/LittleEndian.h"
#include "common/QVLogger.h"
#include "common/tests/support/RecordingFixture.h"

using namespace tooltest;

namespace {

// Every header key except the top-level "Comment" is read under the kAttr prefix, which is why the
// Version4 loop picks the path per case.
std::string Attr(const char* name)
{
    return std::string(ZyRFile::kAttr) + name;
}

// The audio is reproducible because TestSignal is seeded, here with 8. The output buffer holds one
// byte per input sample, and a and b give the two counts.
std::vector<uint8_t> ALaw(size_t n)
{
    auto pcm = TestSignal(n, 8);
    std::vector<uint8_t> out(n);
    size_t a = n, b = n;
    CodecALaw().Encode(a, pcm.data(), b, out.data());
    return out;
}

// Fixture writes the audio to audio.bin and has legacy_fixture.py build the recording at
// Path(name). The JSON fields go inside single quotes, so they must not contain one.
// passphraseAndSelector is appended unquoted, so callers quote it themselves, as in "'v5 pass' 2".
class Legacy : public RecordingTest
{
protected:
    void Fixture(int version, const std::string& name, const std::string& fields,
                 const std::vector<uint8_t>& audio, const std::string& passphraseAndSelector = {})
    {
        WriteBytes(Path("audio.bin"), audio.data(), audio.size());
        const std::string cmd = "python3 " + Tool("legacy_fixture.py") + " " + std::to_string(version) + " " +
                                Path(name) + " '" + fields + "' " + Path("audio.bin") + " " +
                                passphraseAndSelector;
        // A failed ASSERT here returns only from Fixture, not from the calling test.
        ASSERT_EQ(RunTool(cmd), 0) << cmd;
    }
};

} // namespace

TEST_F(Legacy, Version1OpensWithDefaults)
{
    if (!NeedPython())
        return;
    const auto audio = ALaw(800);
    Fixture(1, "v1.zyr", R"({"format": 6, "caller_id": "5551234", "duration": 9, "time": 1000000})", audio);
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("v1.zyr")));
    EXPECT_TRUE(zf.GetHeaderBool(Attr("complete")));
    EXPECT_EQ(zf.GetHeaderString(Attr("terminal_id")), "");
    EXPECT_EQ(zf.GetHeaderString(Attr("system")), "");
    EXPECT_EQ(zf.GetHeaderInt(Attr("call_type")), 0);
    // get_optional tells an absent ring_time apart from one that is present but empty or 0.
    EXPECT_FALSE(zf.GetHeaderTree().get_optional<std::string>(Attr("ring_time")).has_value());
    EXPECT_EQ(zf.GetHeaderInt(Attr("duration")), 9);
    EXPECT_EQ(zf.GetTime(), 1000000);
    std::vector<uint8_t> raw;
    zf.GetRawAudio(raw);
    EXPECT_TRUE(raw == audio); // the audio starts at 1176
}

TEST_F(Legacy, Version3WithLargerHeaderAndBookmarkComment)
{
    if (!NeedPython())
        return;
    const auto audio = ALaw(1600);
    Fixture(
        3, "v3.zyr",
        R"({"format": 6, "header_size": 2048, "caller_id": "<2125551234", "call_type": -1, "ring_time": 12,)"
        R"( "terminal_id": "desk 4", "source": "QRMX", "part": 1, "important": 1,)"
        R"( "comment": "Call notes <bookmark><bstart>800</bstart><bend>1600</bend></bookmark>"})",
        audio);
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("v3.zyr")));
    std::vector<uint8_t> raw;
    zf.GetRawAudio(raw);
    EXPECT_TRUE(raw == audio); // read from 2048 on
    EXPECT_EQ(zf.GetHeaderString(Attr("caller_id")), "2125551234");
    // The leading "<" is stripped from caller_id and shows up instead as direction "outgoing".
    EXPECT_EQ(zf.GetHeaderString(Attr("direction")), "outgoing"); // the marked text, "<"
    EXPECT_EQ(zf.GetHeaderInt(Attr("ring_time")), 12);
    EXPECT_EQ(zf.GetHeaderString(Attr("terminal_id")), "desk 4");
    EXPECT_EQ(zf.GetHeaderString(Attr("system")), "QRMX");
    EXPECT_FALSE(zf.GetHeaderBool(Attr("complete")));
    EXPECT_EQ(zf.GetImportant(), 1);
    // The bookmark markup in the comment becomes one bookmark named "Bookmark", while the Comment
    // key keeps the markup text unchanged.
    auto b = zf.GetBookmarks();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].name, "Bookmark");
    EXPECT_EQ(b[0].start, 800);
    EXPECT_EQ(b[0].end, 1600);
    EXPECT_EQ(zf.GetHeaderString("Comment"),
              "Call notes <bookmark><bstart>800</bstart><bend>1600</bend></bookmark>");
    // Reading the legacy fields and bookmarks does not mark the header as changed.
    EXPECT_FALSE(zf.IsHeaderModified());
}

TEST_F(Legacy, Version4KeysDurationEstimateAndSystemText)
{
    if (!NeedPython())
        return;
    // Each case gives the JSON fields, the key to read back and the expected string.
    struct Case
    {
        std::string fields;
        std::string key, expected;
    } cases[] = {
        {R"({"format": 6, "duration": 0, "caller_id": ">Reception", "call_type": -1})", "duration", "10"},
        {R"({"format": 6, "caller_id": ">Reception", "call_type": -1})", "direction", "incoming"},
        {R"({"format": 6, "caller_id": "2345", "call_type": -1})", "direction", ""},
        {R"({"format": 6, "caller_id": "5551234", "call_type": 2})", "direction", "outgoing"},
        {R"({"format": 6, "ring_time": 360})", "ring_time", ""},
        {R"({"format": 6, "source": "Multi ZyR"})", "system", ""},
        {R"({"format": 6, "source": "MultiZyR2"})", "system", "MultiZyR2"},
        {R"({"format": 6, "comment": "Note\nCall contains inserted silence"})", "silenced", "true"},
        {R"({"format": 6, "comment": "Keep  ### System information do no edit! ### v=1"})", "Comment",
         "Keep  "},
        {R"({"format": 6, "comment_latin1": "Caf\u00e9"})", "Comment", "Caf\xc3\xa9"},
    };
    // 80000 bytes at 8000 per second is 10 seconds, which is the duration expected when the stored
    // duration is 0.
    const auto audio = ALaw(80000);
    // Each case overwrites v4.zyr and opens it with a fresh ZyRFile, so no state carries over
    // between cases.
    for (const auto& c : cases) {
        Fixture(4, "v4.zyr", c.fields, audio);
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("v4.zyr"))) << c.fields;
        const std::string path = c.key == "Comment" ? c.key : Attr(c.key.c_str());
        EXPECT_EQ(zf.GetHeaderString(path), c.expected) << c.fields;
    }
}

TEST_F(Legacy, Version5OpensOnlyWithItsPassphraseAndStaysEncrypted)
{
    if (!NeedPython())
        return;
    const auto audio = ALaw(4096 + 160);
    // The quoted passphrase and the selector 2 are handed to the script as-is.
    Fixture(5, "v5.zyr", R"({"format": 6, "caller_id": "<5551234", "duration": 1})", audio, "'v5 pass' 2");
    {
        std::string logged;
        // The lambda captures logged by reference, so the callback must be cleared before the
        // block ends.
        AppLog().SetCallback([&](const std::string& line) { logged += line; });
        ZyRFile zf;
        EXPECT_FALSE(zf.Open(Path("v5.zyr")));
        AppLog().SetCallback(nullptr);
        EXPECT_NE(logged.find("Error: decryption error"), std::string::npos) << logged;
        // The file is known to be encrypted even though it failed to open.
        EXPECT_TRUE(zf.IsEncrypted());
    }
    ZyRFile::SetPassphraseList({"other", "v5 pass"});
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("v5.zyr")));
    // The passphrase that worked moves to the front of the list.
    EXPECT_EQ(ZyRFile::GetPassphraseList(), (std::vector<std::string>{"v5 pass", "other"}));
    EXPECT_EQ(zf.GetPassphrase(), "v5 pass");
    EXPECT_EQ(zf.GetHeaderString(Attr("caller_id")), "5551234");
    std::vector<uint8_t> raw;
    zf.GetRawAudio(raw);
    EXPECT_TRUE(raw == audio);
    ASSERT_TRUE(zf.Save());
    // Save writes the file in place, and the second half reopens that same path.
    zf.Close(false);
    // Saved as version 6 under the same passphrase, not in plain text.
    ZyRFile::SetPassphraseList({});
    ZyRFile locked;
    EXPECT_FALSE(locked.Open(Path("v5.zyr")));
    locked.SetPassphrase("v5 pass");
    ASSERT_TRUE(locked.Open(Path("v5.zyr")));
    EXPECT_EQ(locked.GetVersion(), 6);
    locked.GetRawAudio(raw);
    EXPECT_TRUE(raw == audio);
}

// The test writes a version-4 file and then overwrites bytes 4 to 7 with the little-endian value
// 2000000000.
TEST_F(Legacy, HeaderSizeBeyondTheFileIsRefused)
{
    if (!NeedPython())
        return;
    Fixture(4, "big.zyr", R"({"format": 6})", std::vector<uint8_t>(100, 0xD5));
    auto bytes = ReadBytes(Path("big.zyr"));
    le::Put32(&bytes[4], 2000000000);
    WriteBytes(Path("big.zyr"), bytes.data(), bytes.size());
    ZyRFile zf;
    EXPECT_FALSE(zf.Open(Path("big.zyr")));
}

// A converting process killed at any moment leaves a recording that opens with its audio.
TEST_F(Legacy, KilledConversionAlwaysLeavesAWholeRecording)
{
    // WriteLegacy runs in-process, so this test needs no python.
    const auto audio = ALaw(8000 * 120); // two minutes, so a conversion takes a while
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 rng(12345);
    int converted = 0;
    for (int round = 0; round < 50; ++round) {
        WriteLegacy("rec.zyr", 6, audio);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Only the forked child converts. Odd rounds use the default passphrase "kill test" and
        // even rounds an empty one.
        if (pid == 0) {
            ZyRFile::SetDefaultPassphrase(round % 2 ? "kill test" : "");
            ZyRFile zf;
            // _exit skips atexit handlers and the stdio flushing inherited from the test process.
            _exit(zf.Open(Path("rec.zyr")) && zf.Save() ? 0 : 1);
        }
        // A random delay of 0 to 40 ms, so the kill lands before, during or after Save.
        usleep(std::uniform_int_distribution<unsigned>(0, 40000)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        // Reaping the child makes sure it is gone before the parent reopens the file.
        waitpid(pid, &status, 0);
        ZyRFile zf;
        // One passphrase is set so that the file opens whether the child left it plain or saved it
        // under "kill test".
        zf.SetPassphrase("kill test");
        ASSERT_TRUE(zf.Open(Path("rec.zyr"))) << "round " << round;
        // No minimum is asserted. The count is only reported, and the audio check below is what
        // must hold in every round.
        converted += zf.GetVersion() == 6;
        std::vector<uint8_t> raw;
        zf.GetRawAudio(raw);
        ASSERT_TRUE(raw == audio) << "round " << round;
    }
    RecordProperty("converted", converted);
    std::printf("converted %d of 50\n", converted);
}

// A version-5 file whose encrypted header is cut short, or is no header behind a good prefix
// (garbage), is said as damaged whether or not its passphrase is known: not as a recording that
// wants its passphrase, which the recorder would keep as a recording and the player ask a
// passphrase for in vain. The whole file still wants its passphrase, and opens with it.
TEST_F(Legacy, Version5WithADamagedHeaderIsSaidAsDamagedWithOrWithoutItsPassphrase)
{
    if (!NeedPython())
        return;
    Fixture(5, "v5.zyr", R"({"format": 6, "duration": 1})", ALaw(4096), "'v5 pass' 2");
    const std::vector<uint8_t> whole = ReadBytes(Path("v5.zyr"));
    // The cases are built from these sizes: a 48-byte prefix, a 1440-byte header, then 4096 audio
    // bytes.
    ASSERT_EQ(whole.size(), 48u + 1440u + 4096u);
    const auto part = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + n); };
    // The 48-byte prefix from the good file, followed by n copies of fill.
    const auto behindPrefix = [&](size_t n, uint8_t fill) {
        std::vector<uint8_t> out = part(48);
        out.insert(out.end(), n, fill);
        return out;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const Case cases[] = {
        {"the prefix alone", part(48), "cut short"},
        {"cut inside the header", part(700), "cut short"},
        {"cut a byte before the header's end", part(48 + 1440 - 1), "cut short"},
        {"garbage behind the prefix", behindPrefix(5000, 0x5a), "not a recording header"},
        {"a header of garbage", behindPrefix(1440, 0x33), "not a recording header"},
    };
    // Each case runs twice, first with an empty passphrase list and then with the right
    // passphrase.
    for (const bool known : {false, true}) {
        ZyRFile::SetPassphraseList(known ? std::vector<std::string>{"v5 pass"} : std::vector<std::string>{});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (known ? ", passphrase known" : ", passphrase unknown"));
            WriteBytes(Path("damaged.zyr"), c.bytes.data(), c.bytes.size());
            ZyRFile zf;
            std::string error;
            EXPECT_FALSE(zf.Open(Path("damaged.zyr"), &error));
            // The error must never be exactly "decryption error", and it must contain the
            // substring given for the case.
            EXPECT_NE(error, "decryption error");
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        ZyRFile zf;
        std::string error;
        // The whole file fails with exactly "decryption error" when the passphrase is unknown, and
        // opens when it is known.
        EXPECT_EQ(zf.Open(Path("v5.zyr"), &error), known) << error;
        if (!known) {
            EXPECT_EQ(error, "decryption error");
        }
    }
    ZyRFile::SetPassphraseList({});
}
