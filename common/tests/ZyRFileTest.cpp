// The recording-file object: opening both formats, conversion on save, passphrases, the
// activity log, header keys and bookmarks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/CodecALaw.h"
#include "common/CodecGSM610.h"
#include "common/LittleEndian.h"
#include "common/QVLogger.h"
#include "common/ZyRFileV6.h"
#include "common/tests/support/RecordingFixture.h"
#include "platform/SysInfo.h"

using namespace tooltest;

namespace {

// Encodes a test signal with the GSM codec, sized at 160 samples in and 33 bytes out per frame, so
// 100 frames give 3300 bytes.
std::vector<uint8_t> GsmAudio(size_t frames)
{
    auto pcm = TestSignal(frames * 160, 3);
    CodecGSM610 g;
    std::vector<uint8_t> out(frames * 33);
    size_t n = pcm.size(), m = out.size();
    g.Encode(n, pcm.data(), m, out.data());
    return out;
}

// A-law takes one byte per sample, so the output is exactly as long as the input.
std::vector<uint8_t> ALawAudio(size_t samples)
{
    auto pcm = TestSignal(samples, 4);
    CodecALaw a;
    std::vector<uint8_t> out(samples);
    size_t n = samples, m = samples;
    a.Encode(n, pcm.data(), m, out.data());
    return out;
}

// Header attributes are addressed by prefixing ZyRFile::kAttr to the attribute name.
std::string Attr(const char* name)
{
    return std::string(ZyRFile::kAttr) + name;
}

class ZyRFileTest : public RecordingTest
{
};

} // namespace

TEST_F(ZyRFileTest, Version4ConvertsToVersion6WithIdenticalSamples)
{
    // Format 6 is paired with A-law audio and 49 with GSM audio, so conversion is checked with
    // both codecs.
    for (int format : {6, 49}) {
        const auto audio = format == 6 ? ALawAudio(8000) : GsmAudio(100);
        WriteLegacy("rec.zyr", format, audio);
        ZyRFile before;
        // The legacy file is opened once first to get reference samples decoded straight from
        // version 4. Close(false) then releases it, since a second object cannot open a file
        // another still holds.
        ASSERT_TRUE(before.Open(Path("rec.zyr")));
        EXPECT_EQ(before.GetVersion(), 4);
        std::vector<int16_t> legacySamples;
        ASSERT_TRUE(before.GetAudio(legacySamples));
        before.Close(false);

        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        // Saving a version-4 file rewrites it as version 6, which the first four bytes of the file
        // confirm.
        ASSERT_TRUE(zf.Save());
        EXPECT_EQ(zf.GetVersion(), 6);
        zf.Close(false);
        auto bytes = ReadBytes(Path("rec.zyr"));
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "ZYR6");

        ZyRFile after;
        ASSERT_TRUE(after.Open(Path("rec.zyr")));
        EXPECT_EQ(after.GetVersion(), 6);
        std::vector<uint8_t> raw;
        after.GetRawAudio(raw);
        // The stored audio bytes must carry over untouched, and decoding them must give the same
        // samples as before conversion.
        EXPECT_TRUE(raw == audio);
        std::vector<int16_t> samples;
        ASSERT_TRUE(after.GetAudio(samples));
        EXPECT_TRUE(samples == legacySamples) << format;
        EXPECT_EQ(after.GetHeaderString(Attr("caller_id")), "5551234");
        EXPECT_EQ(after.GetHeaderString(Attr("terminal_id")), "alice");
        EXPECT_EQ(after.GetFormat(), format);
        std::vector<std::string> names;
        EXPECT_TRUE(after.GetChunkNames(names));
        // A converted file holds exactly a header chunk and an audio chunk, in that order.
        EXPECT_EQ(names, (std::vector<std::string>{"HDR1", "WAVE"}));
    }
}

TEST_F(ZyRFileTest, MissingFileLogsAndFails)
{
    std::string logged;
    // The callback gathers everything written to the application log so the exact error line can
    // be searched for. It is reset right after the call because it refers to a local string.
    AppLog().SetCallback([&](const std::string& line) { logged += line; });
    ZyRFile zf;
    EXPECT_FALSE(zf.Open(Path("none.zyr")));
    AppLog().SetCallback(nullptr);
    EXPECT_NE(logged.find("*** ERROR *** ZyRFile: Can't open file " + Path("none.zyr") +
                          ". Error: OpenExisting - CreateFile error"),
              std::string::npos)
        << logged;
    // Save on an object that never opened a file fails instead of writing anything.
    EXPECT_FALSE(zf.Save());
}

TEST_F(ZyRFileTest, SecondOpenerIsRefused)
{
    WriteLegacy("rec.zyr", 6, ALawAudio(100));
    ZyRFile a, b;
    ASSERT_TRUE(a.Open(Path("rec.zyr")));
    // While a holds the file, a second object's Open fails. It succeeds once a has closed.
    EXPECT_FALSE(b.Open(Path("rec.zyr")));
    a.Close(false);
    EXPECT_TRUE(b.Open(Path("rec.zyr")));
}

TEST_F(ZyRFileTest, DefaultPassphraseEncryptsAndEmptyDefaultDecrypts)
{
    const auto audio = ALawAudio(5000);
    WriteLegacy("rec.zyr", 6, audio);
    // The default passphrase is shared by every ZyRFile, so the save below encrypts even though
    // this object was given no passphrase.
    ZyRFile::SetDefaultPassphrase("house secret");
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        ASSERT_TRUE(zf.Save());
    }
    auto bytes = ReadBytes(Path("rec.zyr"));
    // The first 64 audio bytes appear nowhere in the saved file as a run, showing the audio is
    // stored encrypted.
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), audio.begin(), audio.begin() + 64), bytes.end());
    {
        ZyRFile locked;
        // Without a passphrase the open fails, yet IsEncrypted already reports the file as
        // encrypted, so a caller can set one and retry on the same object.
        EXPECT_FALSE(locked.Open(Path("rec.zyr")));
        EXPECT_TRUE(locked.IsEncrypted());
        locked.SetPassphrase("house secret");
        ASSERT_TRUE(locked.Open(Path("rec.zyr")));
        EXPECT_EQ(locked.GetPassphrase(), "house secret");
        std::vector<uint8_t> raw;
        locked.GetRawAudio(raw);
        EXPECT_TRUE(raw == audio);
        std::vector<uint8_t> enc;
        locked.GetChunkData("ENC1", enc);
        // ENC1 begins with two little-endian 32-bit fields, expected here as 2 and 4096.
        EXPECT_EQ(le::GetI32(enc.data()), 2);
        EXPECT_EQ(le::GetI32(enc.data() + 4), 4096);
    }
    // A file opened with a passphrase of its own stays under it while the default is empty.
    ZyRFile::SetDefaultPassphrase("");
    // With the default empty, the open can succeed only through the passphrase added to the shared
    // list, and the save keeps the file under it: once the list is emptied, a fresh object cannot
    // open it.
    ZyRFile::AddPassphrase("house secret");
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        zf.SetCallerId("changed");
        ASSERT_TRUE(zf.Save());
        zf.Close(false);
        ZyRFile plain;
        ZyRFile::SetPassphraseList({});
        EXPECT_FALSE(plain.Open(Path("rec.zyr")));
    }
}

TEST_F(ZyRFileTest, HeaderOnlyChangeDoesNotMakeCloseSave)
{
    WriteLegacy("rec.zyr", 6, ALawAudio(100));
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        ASSERT_TRUE(zf.Save());
    }
    const auto before = ReadBytes(Path("rec.zyr"));
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    // A caller-id change marks the header modified, yet Close(true) leaves the bytes from the save
    // just before unchanged.
    zf.SetCallerId("someone else");
    EXPECT_TRUE(zf.IsHeaderModified());
    EXPECT_TRUE(zf.Close(true));
    EXPECT_TRUE(ReadBytes(Path("rec.zyr")) == before);
}

TEST_F(ZyRFileTest, HeaderKeysChangeOnlyWhenTheyDiffer)
{
    WriteLegacy("rec.zyr", 6, ALawAudio(100), "<5551234", 7);
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    EXPECT_FALSE(zf.IsHeaderModified());
    // Setting a value equal to the stored one returns true but leaves the header unmodified.
    EXPECT_TRUE(zf.SetDuration(7));
    EXPECT_FALSE(zf.IsHeaderModified());
    // Writing 0 or an empty string to a key that does not exist yet does not create it, so the
    // header stays unmodified and NoSuchText is absent.
    EXPECT_TRUE(zf.SetHeaderInt(Attr("missing_int"), 0));
    EXPECT_TRUE(zf.SetHeaderString("NoSuchText", ""));
    EXPECT_FALSE(zf.IsHeaderModified());
    EXPECT_TRUE(zf.GetHeaderTree().get_child_optional("NoSuchText") == boost::none);

    // GetImportant reads 0 for a value that is not a number and 1 once the key holds 1.
    EXPECT_TRUE(zf.SetHeaderString(Attr("Important"), "many"));
    EXPECT_EQ(zf.GetImportant(), 0);
    EXPECT_TRUE(zf.SetHeaderString(Attr("Important"), "1"));
    EXPECT_EQ(zf.GetImportant(), 1);
    // complete reads 1 as true, and SetPartFlag then stores words: false for flag 1 and true for
    // flag 0.
    EXPECT_TRUE(zf.SetHeaderString(Attr("complete"), "1"));
    EXPECT_TRUE(zf.GetHeaderBool(Attr("complete")));
    zf.SetPartFlag(1);
    EXPECT_EQ(zf.GetHeaderString(Attr("complete")), "false");
    zf.SetPartFlag(0);
    EXPECT_EQ(zf.GetHeaderString(Attr("complete")), "true");

    zf.SetIncoming();
    EXPECT_TRUE(IsIncoming(zf.GetHeaderTree()));
    // IsIncoming does not accept the value Incoming written directly, so only what SetIncoming
    // stores counts. SetDirection with no argument clears the attribute.
    zf.SetHeaderString(Attr("direction"), "Incoming");
    EXPECT_FALSE(IsIncoming(zf.GetHeaderTree()));
    zf.SetOutgoing();
    EXPECT_TRUE(IsOutgoing(zf.GetHeaderTree()));
    zf.SetDirection();
    EXPECT_EQ(zf.GetHeaderString(Attr("direction")), "");

    EXPECT_THROW(zf.SetFormat(0), ZyRFile::Exception);
    EXPECT_EQ(zf.GetFormat(), 6); // an unsupported format is not stored
    zf.SetFormat(49);
    EXPECT_EQ(zf.GetFormat(), 49);
}

TEST_F(ZyRFileTest, BookmarksKeepOnlyForwardRanges)
{
    WriteLegacy("rec.zyr", 6, ALawAudio(100));
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    // A bookmark whose start equals its end is dropped, so only one of the two is kept, and it
    // persists through a save and reopen.
    EXPECT_TRUE(zf.SetBookmarks({{"one", 800, 1600}, {"two", 50, 50}}));
    auto b = zf.GetBookmarks();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].name, "one");
    EXPECT_EQ(b[0].start, 800);
    EXPECT_EQ(b[0].end, 1600);
    ASSERT_TRUE(zf.Save());
    zf.Close(false);
    ZyRFile again;
    ASSERT_TRUE(again.Open(Path("rec.zyr")));
    EXPECT_EQ(again.GetBookmarks().size(), 1u);
    // An empty list clears the bookmarks but leaves an empty Bookmarks node in the header.
    EXPECT_TRUE(again.SetBookmarks({}));
    EXPECT_TRUE(again.GetHeaderTree().get_child_optional("Bookmarks").has_value());
    EXPECT_TRUE(again.GetBookmarks().empty());
}

TEST_F(ZyRFileTest, LogActionAppendsLinesAndSaves)
{
    WriteLegacy("rec.zyr", 6, ALawAudio(100));
    std::string logged;
    AppLog().SetCallback([&](const std::string& line) { logged += line; });
    ZyRFile closed;
    // Logging on an object with no open file writes an error to the application log instead.
    closed.LogAction("played");
    EXPECT_NE(logged.find("ZyR File - *** ERROR *** File is nmot opened for logging."), std::string::npos);
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        zf.LogAction("played %d times", 2);
        // The std::string overload takes its text as given, so the percent sign is not read as a
        // format directive, as the expected line shows.
        zf.LogAction(std::string("100% done"));
    }
    AppLog().SetCallback(nullptr);
    EXPECT_NE(
        logged.find("ZyR File - Logged: 'played 2 times', to file: '" + Path("rec.zyr") + "', status: 0."),
        std::string::npos);
    // The reopened file is version 6 and holds both entries, so logging saved and converted the
    // legacy file without any Save call.
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    EXPECT_EQ(zf.GetVersion(), 6);
    const std::string text = zf.GetLogText();
    const std::string user = platform::UserName();
    EXPECT_NE(text.find(" User '" + user + "': played 2 times\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" User '" + user + "': 100% done\n"), std::string::npos) << text;
    // Exactly two newlines: one per logged action and no other line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(ZyRFileTest, DecodeAudioIgnoresIncompleteBlocks)
{
    WriteLegacy("rec.zyr", 49, GsmAudio(4));
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    std::vector<uint8_t> raw;
    zf.GetRawAudio(raw);
    // 100 bytes hold three whole 33-byte frames and one byte more. The stray byte is ignored,
    // giving 3 × 160 = 480 samples.
    raw.resize(100);
    std::vector<int16_t> out;
    zf.DecodeAudio(raw, out);
    EXPECT_EQ(out.size(), 480u);
}

TEST_F(ZyRFileTest, UnsupportedFormatOpensButNeitherSavesNorPlays)
{
    WriteLegacy("rec.zyr", 6, ALawAudio(160));
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        ASSERT_TRUE(zf.Save());
        zf.SetHeaderInt(Attr("format"), 0);
        ASSERT_TRUE(zf.Save()); // the codec made at open still serves
    }
    // Reopened, the stored format 0 has no codec, so reading the audio fails and, once the header
    // changes, so does saving.
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    EXPECT_EQ(zf.GetFormat(), 0);
    std::vector<int16_t> out;
    EXPECT_FALSE(zf.GetAudio(out));
    zf.SetCallerId("x");
    EXPECT_FALSE(zf.Save());
}

TEST_F(ZyRFileTest, ChunkTableErrors)
{
    WriteLegacy("rec.zyr", 6, ALawAudio(16));
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    // Adding an existing tag or one longer than four characters, removing the header chunk, and
    // reading or loading a missing chunk all throw. Removing a missing chunk is expected to throw
    // ZyRFileV6::Exception.
    EXPECT_THROW(zf.AddChunk("WAVE"), ZyRFile::Exception);
    EXPECT_THROW(zf.AddChunk("LONGER"), ZyRFile::Exception);
    EXPECT_THROW(zf.RemoveChunk("HDR1"), ZyRFile::Exception);
    std::vector<uint8_t> out;
    EXPECT_THROW(zf.GetChunkData("NONE", out), ZyRFile::Exception);
    EXPECT_THROW(zf.LoadChunkData("NONE"), ZyRFile::Exception);
    EXPECT_THROW(zf.RemoveChunk("NONE"), ZyRFileV6::Exception);
    // The passphrase list refuses duplicates: the second add returns false and the list holds one
    // entry, which also requires it to be empty when the test begins.
    EXPECT_TRUE(ZyRFile::AddPassphrase("a"));
    EXPECT_FALSE(ZyRFile::AddPassphrase("a"));
    EXPECT_EQ(ZyRFile::GetPassphraseList(), std::vector<std::string>{"a"});
}

TEST(ZyRFileFunctions, TimesAndSpans)
{
    // 2 days and 5 hours make 53 hours, 190800 seconds.
    EXPECT_EQ(DaysHoursToSeconds(2, 5), (2 * 24 + 5) * 3600);
    // A negative time and a null format each give an empty string rather than text.
    EXPECT_EQ(FormatTime64(-1), "");
    EXPECT_FALSE(FormatTime64(1700000000).empty());
    EXPECT_EQ(FormatTimeW(nullptr, 1700000000), "");
}

// The catalogue and the user interface use objects of their own on two threads, and both
// change the shared passphrase store.
TEST_F(ZyRFileTest, ObjectsOnSeveralThreadsShareThePassphraseStore)
{
    const auto audio = ALawAudio(2000);
    for (int i = 0; i < 4; ++i)
        WriteLegacy("t" + std::to_string(i) + ".zyr", 6, audio);
    // Failures are counted in an atomic because all four threads update it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Each thread works on its own file with its own object, but every round adds to the
        // passphrase list all threads share while the others open and save through it.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) {
                ZyRFile zf;
                zf.SetPassphrase("t" + std::to_string(i));
                if (!zf.Open(Path("t" + std::to_string(i) + ".zyr")))
                    ++failures;
                // The names differ per thread and round, so all 4 × 10 = 40 additions must
                // succeed. The final count of 40 also requires the list to start empty.
                ZyRFile::AddPassphrase("p" + std::to_string(i) + "-" + std::to_string(round));
                zf.SetDuration(round + 1);
                if (!zf.Save())
                    ++failures;
                std::vector<uint8_t> raw;
                zf.GetRawAudio(raw);
                if (raw != audio)
                    ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ZyRFile::GetPassphraseList().size(), 40u);
}

// The decoded samples of recordings long enough to be decoded in several batches, with
// broken GSM frames on both sides of a batch boundary, are those of one codec given the
// whole audio at once.
TEST_F(ZyRFileTest, LongAudioDecodesAsOneCodecPass)
{
    // Breaking three of the 300 GSM frames, two of them adjacent and one near them, should leave
    // 297 × 160 = 47520 samples.
    auto gsm = GsmAudio(300);
    for (size_t frame : {101u, 102u, 150u})
        gsm[frame * 33] = 0x00; // a wrong signature: the frame is skipped
    // The ima buffer is 70 blocks of 256 bytes of a repeating pattern, expected to decode to 504
    // samples per block, 35280 in all.
    std::vector<uint8_t> ima(256 * 70);
    for (size_t i = 0; i < ima.size(); ++i)
        ima[i] = static_cast<uint8_t>(i * 31);
    for (size_t b = 0; b < ima.size(); b += 256)
        ima[b + 2] = 40;
    const struct
    {
        int format;
        const std::vector<uint8_t>& audio;
        size_t samples;
    } cases[] = {{49, gsm, 297 * 160}, {17, ima, 70 * 504}, {6, ALawAudio(40000), 40000}};
    for (const auto& c : cases) {
        WriteLegacy("long.zyr", c.format, c.audio);
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("long.zyr")));
        // Prefilling samples checks that GetAudio replaces the vector's contents instead of
        // appending to them.
        std::vector<int16_t> samples = {1, 2, 3};
        ASSERT_TRUE(zf.GetAudio(samples));
        zf.Close(false);
        ZyRFile fresh;
        ASSERT_TRUE(fresh.Open(Path("long.zyr")));
        // A fresh object decodes the whole audio in a single Decode call to give the reference the
        // batched result must match.
        fresh.CreateCodec();
        const auto codec = fresh.GetCodec();
        std::vector<int16_t> whole(c.audio.size() * 5); // room for every block of each coding
        size_t src = c.audio.size(), dst = whole.size();
        codec->Decode(src, c.audio.data(), dst, whole.data());
        // After Decode, dst serves as the count of samples produced, trimming the oversized buffer
        // to it.
        whole.resize(dst);
        EXPECT_EQ(samples.size(), c.samples) << c.format;
        EXPECT_TRUE(samples == whole) << c.format;
    }
}
