// The version-6 container: byte layout, in-place and whole-file writes, interchange with an
// independent python reader and writer, and corrupt files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/CodecALaw.h"
#include "common/LittleEndian.h"
#include "common/QVLogger.h"
#include "common/ZyRFileV6.h"
#include "common/tests/support/RecordingFixture.h"

using namespace tooltest;

namespace {

// A version-6 header text with format 6, a caller id and a duration, fed to the python writer as
// the HDR1 chunk.
const char* kHeader =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Header format=\"6\" caller_id=\"5551234\" duration=\"3\"/>";
// A score document holding one form with two weighted questions, used to check score-form reading.
const char* kScore =
    "<Score><Forms><Form><Title>Quality</Title><ScoredBy>Bob</ScoredBy><ScoredDate>1700000000</ScoredDate>"
    "<Questions><Question><Question>Greeted?</Question><Type>0</Type><Weight>1</Weight><Answer>0</Answer>"
    "</Question><Question><Question>Tone</Question><Type>1</Type><Weight>2</Weight><Answer>3</Answer></"
    "Question>"
    "</Questions></Form></Forms></Score>";

// Tag, stored length and file offset of one chunk head, read straight from the bytes without
// ZyRFile.
struct Head
{
    std::string tag;
    uint32_t length;
    uint64_t offset;
};

// Walks the chunk heads after the 8-byte file signature. Each head is a 4-byte tag and a 4-byte
// little-endian length, and the next head follows the padded payload. The walk stops once fewer
// than 8 bytes remain, so a truncated file yields only the heads that fit.
std::vector<Head> Heads(const std::vector<uint8_t>& file)
{
    std::vector<Head> heads;
    for (size_t pos = 8; pos + 8 <= file.size();) {
        Head h{std::string(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos) + 4),
               le::Get32(&file[pos + 4]), pos};
        heads.push_back(h);
        pos += 8 + ZyRFileV6::Padded(h.length);
    }
    return heads;
}

class Container : public RecordingTest
{
protected:
    // Opens a file under the given passphrase and returns opened on success. Otherwise it returns
    // the logged text after Error: up to the end of that line, or the whole log if no such marker
    // was written.
    std::string OpenError(const std::string& name, const std::string& passphrase = {})
    {
        std::string logged;
        AppLog().SetCallback([&](const std::string& line) { logged += line; });
        ZyRFile zf;
        zf.SetPassphrase(passphrase);
        const bool ok = zf.Open(Path(name));
        AppLog().SetCallback(nullptr);
        if (ok)
            return "opened";
        const size_t at = logged.find("Error: ");
        // 7 is the length of the Error: marker. When no newline follows, find returns npos and
        // substr keeps the rest of the log.
        return at == std::string::npos ? logged : logged.substr(at + 7, logged.find('\n', at) - at - 7);
    }
    // A small version-6 recording made by this code.
    void MakeV6(const std::string& name, size_t audioBytes, const std::string& defaultPassphrase = {})
    {
        // The legacy file is converted by one open and save. A non-empty default passphrase
        // encrypts that save, and the default is cleared again so later opens are not affected.
        std::vector<uint8_t> audio(audioBytes);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<uint8_t>(i * 7 + 1);
        WriteLegacy(name, 6, audio);
        ZyRFile::SetDefaultPassphrase(defaultPassphrase);
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path(name)));
        ASSERT_TRUE(zf.Save());
        ZyRFile::SetDefaultPassphrase({});
    }
    // The python tool builds a file from a JSON list of chunks. The passphrase goes in single
    // quotes, so an empty one still counts as an argument.
    void PythonWrite(const std::string& name, const std::string& json, const std::string& passphrase = {})
    {
        WriteBytes(Path("spec.json"), json.data(), json.size());
        ASSERT_EQ(RunTool("python3 " + Tool("zyr6.py") + " write " + Path(name) + " " + Path("spec.json") +
                          " '" + passphrase + "'"),
                  0);
    }
    // The tool dumps each chunk's payload to chunks/<tag>.bin and prints what it read. Callers
    // search that output for tags.
    std::string PythonRead(const std::string& name, const std::string& passphrase = {})
    {
        std::string out;
        EXPECT_EQ(RunTool("python3 " + Tool("zyr6.py") + " read " + Path(name) + " " + Path("chunks") + " '" +
                              passphrase + "'",
                          &out),
                  0);
        return out;
    }
};

// Quotes a string as a JSON string, escaping only quotes, backslashes and newlines, which covers
// the texts used here.
std::string JsonText(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

TEST_F(Container, ReadsPythonWrittenFilesChunkByChunk)
{
    if (!NeedPython())
        return;
    std::vector<uint8_t> audio(5000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<uint8_t>(i * 13);
    WriteBytes(Path("audio.bin"), audio.data(), audio.size());
    // Besides header and audio, the spec adds a deflated log, a deflated score document and an
    // N001 chunk given as two hex bytes.
    const std::string spec =
        "[{\"tag\": \"HDR1\", \"text\": " + JsonText(kHeader) + "}, {\"tag\": \"WAVE\", \"file\": \"" +
        Path("audio.bin") +
        "\"}, {\"tag\": \"LOG1\", \"zlib_text\": \"2024/01/02 03:04:05 User 'x': played\\n\"}, "
        "{\"tag\": \"SCR1\", \"zlib_text\": " +
        JsonText(kScore) + "}, {\"tag\": \"N001\", \"hex\": \"0102\"}]";
    // The loop runs once plain and once encrypted, so every read below is also checked through
    // decryption.
    for (const std::string passphrase : {"", "py secret"}) {
        PythonWrite("py.zyr", spec, passphrase);
        ZyRFile zf;
        zf.SetPassphrase(passphrase);
        ASSERT_TRUE(zf.Open(Path("py.zyr"))) << passphrase;
        EXPECT_EQ(zf.IsEncrypted(), !passphrase.empty());
        EXPECT_EQ(zf.GetHeaderString(std::string(ZyRFile::kAttr) + "caller_id"), "5551234");
        std::vector<uint8_t> raw;
        zf.GetRawAudio(raw);
        EXPECT_TRUE(raw == audio);
        EXPECT_EQ(zf.GetLogText(), "2024/01/02 03:04:05 User 'x': played\n");
        std::vector<std::shared_ptr<ZyRScoreForm>> forms;
        ASSERT_TRUE(zf.GetScoreForms(forms));
        ASSERT_EQ(forms.size(), 1u);
        EXPECT_EQ(forms[0]->GetTitle(), "Quality");
        EXPECT_EQ(forms[0]->GetScoredBy(), "Bob");
        EXPECT_EQ(forms[0]->GetScoredDate(), 1700000000);
        EXPECT_FLOAT_EQ(forms[0]->GetWeightedScore(), (1.0f + 1.5f) / 3.0f);
        std::vector<uint8_t> n001;
        zf.GetChunkData("N001", n001);
        EXPECT_EQ(n001, (std::vector<uint8_t>{1, 2}));
    }
}

TEST_F(Container, PythonReadsFilesWrittenHere)
{
    if (!NeedPython())
        return;
    for (const std::string passphrase : {"", "cpp secret"}) {
        // Each pass makes a file with this code, adds a log chunk, then has the python reader dump
        // every chunk for a byte-for-byte comparison.
        MakeV6("cpp.zyr", 5000, passphrase);
        {
            ZyRFile zf;
            zf.SetPassphrase(passphrase);
            ASSERT_TRUE(zf.Open(Path("cpp.zyr")));
            zf.LogAction("exported");
        }
        // Old dumps are removed so that a chunk the reader failed to write cannot pass on a
        // previous pass's file.
        std::filesystem::remove_all(Path("chunks"));
        const std::string tags = PythonRead("cpp.zyr", passphrase);
        ZyRFile zf;
        zf.SetPassphrase(passphrase);
        ASSERT_TRUE(zf.Open(Path("cpp.zyr")));
        std::vector<std::string> names;
        zf.GetChunkNames(names);
        for (const auto& tag : names) {
            EXPECT_NE(tags.find(tag), std::string::npos) << tags;
            std::vector<uint8_t> ours;
            zf.GetChunkData(tag, ours);
            EXPECT_TRUE(ReadBytes(Path("chunks/" + tag + ".bin")) == ours) << tag << " " << passphrase;
        }
        // A plain file holds HDR1, WAVE and LOG1, and an encrypted one holds ENC1 as well.
        EXPECT_EQ(names.size(), passphrase.empty() ? 3u : 4u);
    }
}

TEST_F(Container, EncryptedLayoutKeepsPlainLengthsAndPlainEnc1)
{
    MakeV6("enc.zyr", 5000, "k");
    const auto file = ReadBytes(Path("enc.zyr"));
    // Starting after the 8-byte signature, each head and padded payload is added. The sum must
    // land exactly on the file size, so there are no gaps and no trailing bytes.
    size_t total = 8;
    for (const auto& h : Heads(file)) {
        total += 8 + ZyRFileV6::Padded(h.length);
        if (h.tag == "WAVE") {
            // The stored length stays the plain 5000 even though the encrypted payload takes more
            // room on disk.
            EXPECT_EQ(h.length, 5000u);
        }
        if (h.tag == "ENC1") {
            EXPECT_EQ(le::GetI32(&file[h.offset + 8]), 2);
            EXPECT_EQ(le::GetI32(&file[h.offset + 12]), 4096);
        }
    }
    EXPECT_EQ(total, file.size());
    // Three heads of 8 bytes each, the audio padded from 5000 to 5008, a 16-byte ENC1 payload, and
    // the padded header.
    EXPECT_EQ(file.size(), 8u + 3 * 8 + 5008 + 16 + ZyRFileV6::Padded(Heads(file)[0].length));
}

TEST_F(Container, SameSizeHeaderIsRewrittenInPlaceAndLargerOneMoves)
{
    MakeV6("rec.zyr", 1000);
    // Comparing inodes shows whether a save rewrote the existing file or put a new one in its
    // place.
    struct stat before = {};
    stat(Path("rec.zyr").c_str(), &before);
    auto heads = Heads(ReadBytes(Path("rec.zyr")));
    ASSERT_EQ(heads[0].tag, "HDR1");
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        zf.SetCallerId("5551235"); // same length
        ASSERT_TRUE(zf.Save());
    }
    struct stat same = {};
    stat(Path("rec.zyr").c_str(), &same);
    // Same inode and unchanged offsets: a header of the same length is overwritten where it
    // stands.
    EXPECT_EQ(same.st_ino, before.st_ino);
    auto afterSame = Heads(ReadBytes(Path("rec.zyr")));
    ASSERT_EQ(afterSame.size(), heads.size());
    for (size_t i = 0; i < heads.size(); ++i)
        EXPECT_EQ(afterSame[i].offset, heads[i].offset);
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        // A 300-character comment makes the header outgrow its slot, so it moves to the end and
        // the audio slides down to offset 8. The check below catches only leftover names that
        // begin with a dot.
        zf.SetHeaderString("Comment", std::string(300, 'c'));
        ASSERT_TRUE(zf.Save());
    }
    const auto file = ReadBytes(Path("rec.zyr"));
    auto moved = Heads(file);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].tag, "WAVE");
    EXPECT_EQ(moved[0].offset, 8u);
    EXPECT_EQ(moved[1].tag, "HDR1");
    EXPECT_EQ(moved[1].offset + 8 + ZyRFileV6::Padded(moved[1].length), file.size());
    // No temporary file is left beside the recording.
    for (const auto& e : std::filesystem::directory_iterator(tree_.Root()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(Container, DeletingChunksShortensTheFile)
{
    MakeV6("rec.zyr", 100);
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        zf.LogAction("one");
    }
    const size_t withLog = ReadBytes(Path("rec.zyr")).size();
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    // RemoveChunk changes the file at once, as the read right after it shows without any Save.
    zf.RemoveChunk("LOG1");
    auto file = ReadBytes(Path("rec.zyr"));
    EXPECT_LT(file.size(), withLog);
    for (const auto& h : Heads(file))
        EXPECT_NE(h.tag, "LOG1");
    zf.RemoveChunk("WAVE"); // a middle or first chunk: the rest slides down
    file = ReadBytes(Path("rec.zyr"));
    ASSERT_EQ(Heads(file).size(), 1u);
    EXPECT_EQ(Heads(file)[0].offset, 8u);
}

// Each variant corrupts a copy of a good file in one place and expects the error the open logs for
// it.
TEST_F(Container, CorruptFilesFailWithTheirNamedError)
{
    MakeV6("good.zyr", 1000);
    const auto good = ReadBytes(Path("good.zyr"));
    auto heads = Heads(good);
    // HDR1 comes first at offset 8, so its payload starts at byte 16, which the last variants rely
    // on.
    const Head& hdr = heads[0];
    const Head& wave = heads[1];
    ASSERT_EQ(wave.tag, "WAVE");
    auto variant = [&](auto change) {
        auto bytes = good;
        change(bytes);
        WriteBytes(Path("bad.zyr"), bytes.data(), bytes.size());
        return OpenError("bad.zyr");
    };
    EXPECT_EQ(variant([](auto& b) { b[0] = 'X'; }), "LoadChunkInfo - not a zyr v6 file");
    EXPECT_EQ(variant([&](auto& b) { b[wave.offset + 1] = '-'; }), "LoadChunkInfo - invalid tag");
    EXPECT_EQ(variant([&](auto& b) { b[wave.offset + 2] = 0; }), "LoadChunkInfo - invalid tag");
    // A length near 4 GiB runs far past the end of the file.
    EXPECT_EQ(variant([&](auto& b) { le::Put32(&b[hdr.offset + 4], 0xFFFFFFF0u); }),
              "LoadChunkInfo - chunk length error");
    // Renaming the audio chunk to HDR1 gives the file two header chunks.
    EXPECT_EQ(variant([&](auto& b) { std::copy_n("HDR1", 4, &b[wave.offset]); }), "Chunk already exists");
    // Cutting the file to its signature leaves no chunk to load.
    EXPECT_EQ(variant([&](auto& b) { b.resize(8); }), "LoadChunk - chunk does not exist");
    // A zeroed plain header fails at the decrypt step of header loading, before any parsing.
    EXPECT_EQ(variant([&](auto& b) { std::fill(b.begin() + 16, b.begin() + 16 + hdr.length, 0); }),
              "LoadHeader - Can't decrypt XML header.");
    // A leading ! makes the header text unreadable as XML.
    EXPECT_EQ(variant([&](auto& b) {
                  b[16] = '!';
                  b[17] = '<';
              }),
              "LoadHeader - Can't read XML header.");
    // Nesting deep enough to run a recursive parser off its stack is refused.
    std::string deep = std::string(100000, '<');
    // Replacing each three characters with <a> yields about 33 thousand nested elements that are
    // never closed.
    for (size_t i = 0; i < deep.size(); i += 3)
        deep.replace(i, 3, "<a>");
    EXPECT_EQ(variant([&](auto& b) {
                  // The file is rebuilt as the signature plus a single HDR1 chunk holding that
                  // text, padded as the container lays payloads out.
                  b.resize(8);
                  uint8_t head[8] = {'H', 'D', 'R', '1'};
                  le::Put32(head + 4, static_cast<uint32_t>(deep.size()));
                  b.insert(b.end(), head, head + 8);
                  b.insert(b.end(), deep.begin(), deep.end());
                  b.resize(b.size() + ZyRFileV6::Padded(deep.size()) - deep.size());
              }),
              "LoadHeader - Can't read XML header.");
}

TEST_F(Container, TruncatedFinalAudioStillPlays)
{
    MakeV6("rec.zyr", 4000);
    auto file = ReadBytes(Path("rec.zyr"));
    auto heads = Heads(file);
    ASSERT_EQ(heads.back().tag, "WAVE");
    // The audio chunk is last. Cutting 1003 bytes from the file leaves 2997 of its 4000 A-law
    // bytes, one sample each.
    file.resize(file.size() - 1003);
    WriteBytes(Path("rec.zyr"), file.data(), file.size());
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    std::vector<int16_t> samples;
    ASSERT_TRUE(zf.GetAudio(samples));
    EXPECT_EQ(samples.size(), 4000u - 1003u);
    // Saving mends the head to the audio present.
    zf.SetCallerId("mended");
    ASSERT_TRUE(zf.Save());
    zf.Close(false);
    file = ReadBytes(Path("rec.zyr"));
    // The saved head now records 2997, the audio actually present.
    EXPECT_EQ(Heads(file).back().length, 4000u - 1003u);
}

TEST_F(Container, WrongPassphraseAndBadPackedTexts)
{
    MakeV6("enc.zyr", 200, "right");
    // A wrong passphrase and no passphrase at all give the same decryption error.
    EXPECT_EQ(OpenError("enc.zyr", "wrong"), "Decryption error");
    EXPECT_EQ(OpenError("enc.zyr"), "Decryption error");
    EXPECT_EQ(OpenError("enc.zyr", "right"), "opened");

    MakeV6("rec.zyr", 200);
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    std::vector<uint8_t> bogus{0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5}; // claims 2 GiB
    zf.SetChunkData("SCR1", bogus);
    zf.SetChunkData("LOG1", bogus);
    std::vector<std::shared_ptr<ZyRScoreForm>> forms;
    EXPECT_TRUE(zf.GetScoreForms(forms));
    EXPECT_TRUE(forms.empty());
    // Data claiming a huge inflated size still let GetScoreForms return true, with no forms, and
    // AppendLog returns 0.
    EXPECT_EQ(zf.AppendLog("x"), 0);
    std::vector<uint8_t> still;
    zf.GetChunkData("LOG1", still);
    EXPECT_EQ(still, bogus); // data that do not inflate are left alone
    // A small claimed length followed by data that fail to inflate is likewise read as no forms.
    std::vector<uint8_t> badZlib{10, 0, 0, 0, 0x78, 0x9C, 1, 2, 3};
    zf.SetChunkData("SCR1", badZlib);
    EXPECT_TRUE(zf.GetScoreForms(forms));
    EXPECT_TRUE(forms.empty());
}

// A file stored under a shorter key is re-encrypted whole when it is written, never left
// with chunks under two key lengths.
TEST_F(Container, ShorterKeyFileIsReencryptedWholeOnSave)
{
    if (!NeedPython())
        return;
    std::vector<uint8_t> audio(3000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<uint8_t>(i * 5);
    WriteBytes(Path("audio.bin"), audio.data(), audio.size());
    const std::string spec = "[{\"tag\": \"HDR1\", \"text\": " + JsonText(kHeader) +
                             "}, {\"tag\": \"WAVE\", \"file\": \"" + Path("audio.bin") + "\"}]";
    WriteBytes(Path("spec.json"), spec.data(), spec.size());
    ASSERT_EQ(RunTool("python3 " + Tool("zyr6.py") + " write " + Path("aes128.zyr") + " " +
                      Path("spec.json") + " old 0"),
              0);
    {
        ZyRFile zf;
        zf.SetPassphrase("old");
        ASSERT_TRUE(zf.Open(Path("aes128.zyr")));
        zf.SetCallerId("5551299");
        // Only the caller id changes, yet the audio read back after reopening checks that the
        // chunks not touched were rewritten readable too.
        ASSERT_TRUE(zf.Save());
    }
    ZyRFile zf;
    zf.SetPassphrase("old");
    ASSERT_TRUE(zf.Open(Path("aes128.zyr")));
    EXPECT_EQ(zf.GetHeaderString(std::string(ZyRFile::kAttr) + "caller_id"), "5551299");
    std::vector<uint8_t> raw, enc;
    zf.GetRawAudio(raw);
    EXPECT_TRUE(raw == audio);
    zf.GetChunkData("ENC1", enc);
    // ENC1's first field now reads 2, as in files this code encrypts itself.
    EXPECT_EQ(le::GetI32(enc.data()), 2);
}

// A later chunk cut short (here the log) costs only that chunk: the file opens with its
// header and audio, the log says what was dropped, and the next save writes nothing of it.
TEST_F(Container, TruncatedLogChunkIsDroppedAndTheRestOpens)
{
    // Twenty 2000-character lines make LOG1 the last chunk and long enough to cut at its start,
    // middle and end.
    MakeV6("rec.zyr", 3000);
    {
        ZyRFile zf;
        ASSERT_TRUE(zf.Open(Path("rec.zyr")));
        std::string longLine(2000, 'x');
        for (int i = 0; i < 20; ++i)
            zf.AppendLog("%d %s", i, longLine.c_str());
        ASSERT_TRUE(zf.Save());
    }
    auto file = ReadBytes(Path("rec.zyr"));
    auto heads = Heads(file);
    ASSERT_EQ(heads.back().tag, "LOG1");
    ASSERT_GT(heads.back().length, 40u);
    // Cuts of 1 byte, half the length and one byte short each keep the log head but remove part of
    // its payload.
    for (size_t cut : {size_t{1}, size_t{heads.back().length / 2}, size_t{heads.back().length - 1}}) {
        SCOPED_TRACE(cut);
        auto bytes = file;
        // The file ends cut bytes into the log payload.
        bytes.resize(heads.back().offset + 8 + cut);
        WriteBytes(Path("cut.zyr"), bytes.data(), bytes.size());
        std::string logged;
        AppLog().SetCallback([&](const std::string& line) { logged += line; });
        ZyRFile zf;
        const bool opened = zf.Open(Path("cut.zyr"));
        AppLog().SetCallback(nullptr);
        ASSERT_TRUE(opened) << logged;
        EXPECT_NE(logged.find("chunk LOG1 is cut short"), std::string::npos) << logged;
        std::vector<int16_t> samples;
        ASSERT_TRUE(zf.GetAudio(samples));
        EXPECT_EQ(samples.size(), 3000u);
        EXPECT_EQ(zf.GetHeaderString(std::string(ZyRFile::kAttr) + "caller_id"), "5551234");
        // The shortened log reads as empty, with no part of it kept.
        EXPECT_EQ(zf.GetLogText(), "");

        zf.AppendLog("after");
        ASSERT_TRUE(zf.Save());
        zf.Close(false);
        auto saved = ReadBytes(Path("cut.zyr"));
        auto now = Heads(saved);
        ASSERT_EQ(now.back().tag, "LOG1");
        // The rewritten log is last and ends exactly at the end of the file, and none of the old
        // lines come back.
        EXPECT_EQ(now.back().offset + 8 + ZyRFileV6::Padded(now.back().length), saved.size());
        ZyRFile again;
        ASSERT_TRUE(again.Open(Path("cut.zyr")));
        EXPECT_NE(again.GetLogText().find("after"), std::string::npos);
        EXPECT_EQ(again.GetLogText().find("xxxx"), std::string::npos);
    }
}

// A new passphrase for an open encrypted recording: the save writes every chunk under the
// new one from what the old one decrypted, whether or not the audio was read before.
TEST_F(Container, ChangedPassphraseReencryptsFromThePlainData)
{
    // readFirst covers both a save with the audio still unread on disk and one after it was
    // loaded, so both paths must re-encrypt from plain data.
    for (bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "audio read before the change" : "audio not read yet");
        MakeV6("enc.zyr", 5000, "old");
        std::vector<uint8_t> audio;
        {
            ZyRFile zf;
            zf.SetPassphrase("old");
            ASSERT_TRUE(zf.Open(Path("enc.zyr")));
            zf.AppendLog("before the change");
            ASSERT_TRUE(zf.Save());
            zf.GetRawAudio(audio);
            ASSERT_EQ(audio.size(), 5000u);
        }
        {
            ZyRFile zf;
            zf.SetPassphrase("old");
            ASSERT_TRUE(zf.Open(Path("enc.zyr")));
            if (readFirst) {
                std::vector<uint8_t> raw;
                zf.GetRawAudio(raw);
            }
            zf.SetPassphrase("new");
            zf.SetCallerId("5550199");
            ASSERT_TRUE(zf.Save());
        }
        // The old passphrase no longer opens the file, so no chunk was left under it.
        EXPECT_EQ(OpenError("enc.zyr", "old"), "Decryption error");
        ZyRFile zf;
        zf.SetPassphrase("new");
        ASSERT_TRUE(zf.Open(Path("enc.zyr")));
        EXPECT_EQ(zf.GetHeaderString(std::string(ZyRFile::kAttr) + "caller_id"), "5550199");
        std::vector<uint8_t> raw;
        zf.GetRawAudio(raw);
        EXPECT_TRUE(raw == audio);
        EXPECT_NE(zf.GetLogText().find("before the change"), std::string::npos);
    }
}

// Taking the passphrase away leaves a plain recording with the same audio.
TEST_F(Container, RemovedPassphraseSavesPlain)
{
    MakeV6("enc.zyr", 3000, "old");
    std::vector<uint8_t> audio;
    {
        ZyRFile zf;
        zf.SetPassphrase("old");
        ASSERT_TRUE(zf.Open(Path("enc.zyr")));
        zf.GetRawAudio(audio);
    }
    {
        ZyRFile zf;
        zf.SetPassphrase("old");
        ASSERT_TRUE(zf.Open(Path("enc.zyr")));
        // An empty passphrase on an open encrypted file makes the save write it unencrypted,
        // readable with no passphrase at all.
        zf.SetPassphrase("");
        ASSERT_TRUE(zf.Save());
    }
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("enc.zyr")));
    EXPECT_FALSE(zf.IsEncrypted());
    std::vector<uint8_t> raw;
    zf.GetRawAudio(raw);
    EXPECT_TRUE(raw == audio);
}

// An empty score chunk holds no document: no forms, and false as for any unreadable one.
TEST_F(Container, EmptyScoreChunkGivesNoForms)
{
    MakeV6("rec.zyr", 200);
    ZyRFile zf;
    ASSERT_TRUE(zf.Open(Path("rec.zyr")));
    // An empty SCR1 yields false, unlike undecodable data, which gave true with no forms in the
    // test above.
    zf.SetChunkData("SCR1", {});
    std::vector<std::shared_ptr<ZyRScoreForm>> forms;
    EXPECT_FALSE(zf.GetScoreForms(forms));
    EXPECT_TRUE(forms.empty());
}

// A log chunk whose length was damaged, running past the file or landing inside the audio,
// no longer hides the audio behind it: the file opens with its header and all its audio,
// the log says what was dropped, and a save writes a whole file again.
TEST_F(Container, DamagedLogLengthBeforeTheAudioKeepsTheAudio)
{
    if (!NeedPython())
        return;
    const std::vector<uint8_t> audio(4000, 0xD5); // A-law silence: no byte of a chunk tag
    WriteBytes(Path("audio.bin"), audio.data(), audio.size());
    // LOG1 sits between the header and the audio, so a bad length there is what could hide the
    // audio.
    const std::string spec =
        "[{\"tag\": \"HDR1\", \"text\": " + JsonText(kHeader) +
        "}, {\"tag\": \"LOG1\", \"zlib_text\": \"2024/01/02 03:04:05 User 'x': played\\n\"}, "
        "{\"tag\": \"WAVE\", \"file\": \"" +
        Path("audio.bin") + "\"}]";
    PythonWrite("py.zyr", spec);
    const auto file = ReadBytes(Path("py.zyr"));
    const auto heads = Heads(file);
    ASSERT_EQ(heads.size(), 3u);
    ASSERT_EQ(heads[1].tag, "LOG1");
    struct Case
    {
        const char* what;
        uint32_t length;
    } cases[] = {{"runs past the file", 0x7FFFFFF0u}, {"lands inside the audio", heads[1].length + 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = file;
        // Only the 4-byte length field after the LOG1 tag is overwritten.
        le::Put32(&bytes[heads[1].offset + 4], c.length);
        WriteBytes(Path("damaged.zyr"), bytes.data(), bytes.size());
        std::string logged;
        AppLog().SetCallback([&](const std::string& line) { logged += line; });
        ZyRFile zf;
        const bool opened = zf.Open(Path("damaged.zyr"));
        AppLog().SetCallback(nullptr);
        ASSERT_TRUE(opened) << logged;
        // The log names the chunk and its offset when the damaged length is skipped.
        EXPECT_NE(logged.find("chunk LOG1 at " + std::to_string(heads[1].offset) + " has a damaged length"),
                  std::string::npos)
            << logged;
        std::vector<uint8_t> raw;
        zf.GetRawAudio(raw);
        EXPECT_TRUE(raw == audio);
        EXPECT_EQ(zf.GetHeaderString(std::string(ZyRFile::kAttr) + "caller_id"), "5551234");

        // After a save the file must open normally again with all its audio and the new log line.
        zf.AppendLog("after");
        ASSERT_TRUE(zf.Save());
        zf.Close(false);
        ZyRFile again;
        ASSERT_TRUE(again.Open(Path("damaged.zyr")));
        std::vector<uint8_t> still;
        again.GetRawAudio(still);
        EXPECT_TRUE(still == audio);
        EXPECT_NE(again.GetLogText().find("after"), std::string::npos);
    }
}
