// The scan's light reader of recordings against the recording-file code: over a table of
// recordings written by the project's own tools (every legacy version, encrypted ones, the
// version-6 container plain and encrypted, with scores, cut and damaged), the catalogue
// entry a scan makes equals the one the recording-file code makes, and a bad file gets the
// same one log line. Each case also names what the light reader must make of it, so that
// plain recordings really take the light way.
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "common/tests/support/ToolRun.h"
#include "player/RecordingSummary.h"
#include "player/tests/CatalogueFixture.h"

using namespace cattest;
namespace fs = std::filesystem;
using Outcome = RecordingSummary::Outcome;

namespace {

// A fixture-writing script in the source tree, found through ZYR_SOURCE_DIR.
std::string CommonTool(const std::string& name)
{
    return std::string(ZYR_SOURCE_DIR) + "/common/tests/tools/" + name;
}

// Shell single-quoting: each quote becomes '\'' (close, escaped quote, reopen), so it's becomes
// 'it'\''s' and reaches the tool unchanged.
std::string Quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class RecordingSummaryTest : public CatalogueTest
{
protected:
    // A legacy recording (versions 1 to 5) from legacy_fixture.py, written by RunTools.
    std::string Legacy(const std::string& name, int version, const std::string& fields, size_t audio = 800,
                       const std::string& passphrase = {}, int selector = 2)
    {
        fs::create_directories(Root("calls"));
        // The path is returned before the file exists; the job runs only in RunTools, so every
        // caller must run that before reading the recording.
        const std::string path = Root("calls/" + name),
                          sound = Root("audio" + std::to_string(audio) + ".bin");
        // The audio file is named by its size, so recordings of equal length share it; it is
        // rewritten on each call.
        tooltest::WriteBytes(sound, std::vector<uint8_t>(audio, 0xD5).data(), audio);
        std::vector<std::string> job = {CommonTool("legacy_fixture.py"), std::to_string(version), path,
                                        fields, sound};
        // Only version 5 is given a passphrase and a selector.
        if (version == 5) {
            job.push_back(passphrase);
            job.push_back(std::to_string(selector));
        }
        jobs_.push_back(job);
        return path;
    }
    // A version-6 container from zyr6.py (chunks as its spec names them), written by RunTools.
    std::string Container(const std::string& name, const std::string& spec,
                          const std::string& passphrase = {}, int selector = 2)
    {
        fs::create_directories(Root("calls"));
        const std::string path = Root("calls/" + name), specFile = Root(name + ".json");
        // The chunk spec is saved as name.json under the root, and zyr6.py reads it from there.
        std::ofstream(specFile) << spec;
        std::vector<std::string> job = {CommonTool("zyr6.py"), "write", path, specFile};
        // Passphrase arguments are passed only when a passphrase is given.
        if (!passphrase.empty()) {
            job.push_back(passphrase);
            job.push_back(std::to_string(selector));
        }
        jobs_.push_back(job);
        return path;
    }
    // The tools' command lines, run in one python (which is slow to start on a loaded machine).
    void RunTools()
    {
        // A JSON list of argument lists, for example [["a.py","4"],["b.py"]] for two jobs.
        std::string list = "[";
        for (const auto& job : jobs_) {
            // More than the opening bracket means an earlier job was added, so a comma goes before
            // this one.
            list += list.size() > 1 ? ",[" : "[";
            for (size_t i = 0; i < job.size(); ++i)
                list += (i ? "," : "") + JsonText(job[i]);
            list += "]";
        }
        const std::string jobsFile = Root("jobs.json");
        std::ofstream(jobsFile) << list << "]";
        // Each job's argv is put in sys.argv and its script run as __main__ in this one
        // interpreter, so every tool sees the command line it would get alone.
        const std::string script = "import json,runpy,sys\n"
                                   "for argv in json.load(open(sys.argv[1])):\n"
                                   "    sys.argv = argv\n"
                                   "    runpy.run_path(argv[0], run_name='__main__')\n";
        const std::string command = "python3 -c " + Quoted(script) + " " + Quoted(jobsFile);
        ASSERT_EQ(tooltest::RunTool(command), 0) << command;
        // Emptied so a later RunTools does not write the same files again.
        jobs_.clear();
    }
    static std::string JsonText(const std::string& s)
    {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\')
                out += '\\';
            if (static_cast<unsigned char>(c) < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
                continue;
            }
            out += c;
        }
        return out + "\"";
    }
    std::vector<std::vector<std::string>> jobs_;
    // A legacy recording saved by the recording-file code, which makes it a container with
    // its activity log; under a passphrase when one is given.
    std::string Saved(const std::string& name, const std::string& passphrase = {})
    {
        const std::string path = Root("calls/" + name);
        // A legacy recording with caller id "<5551234", which the save below turns into a
        // container.
        WriteRecording(path, "<5551234");
        // The default passphrase applies to this save and is reset to empty afterwards, so later
        // opens and saves in the test are not affected.
        ZyRFile::SetDefaultPassphrase(passphrase);
        ZyRFile zf;
        EXPECT_TRUE(zf.Open(path));
        // The comment holds XML special characters, so the saved header must escape them.
        zf.SetHeaderString("Comment", "Call back & \"soon\" <today>");
        zf.LogAction("listened");
        EXPECT_TRUE(zf.Save());
        zf.Close(false);
        ZyRFile::SetDefaultPassphrase("");
        return path;
    }
    std::string Cut(const std::string& path, uintmax_t size)
    {
        // Shortens the file in place, keeping its start.
        fs::resize_file(path, size);
        return path;
    }
    std::string Bytes(const std::string& name, const std::string& bytes)
    {
        fs::create_directories(Root("calls"));
        const std::string path = Root("calls/" + name);
        tooltest::WriteBytes(path, bytes.data(), bytes.size());
        return path;
    }
};

// The entry the recording-file code makes, and the reason it gives when it cannot read it.
std::shared_ptr<ZyRCacheEntry> FullEntry(const std::string& path, std::string& why)
{
    auto entry = std::make_shared<ZyRCacheEntry>();
    FileListing listing;
    // File size and times come from the listing, so they can be compared with the scan's.
    EXPECT_TRUE(ListPath(path, listing));
    entry->SetPath(path);
    entry->SetFileInfo(listing);
    try {
        // Reload throws when the file cannot be read; catch clauses are tried in order, so
        // DecryptionError is matched before the general handler, and each gives the text the scan
        // must log.
        entry->Reload();
    } catch (const ZyRCacheEntry::DecryptionError&) {
        why = "Cannot decrypt file '" + path + "'";
    } catch (const std::exception& e) {
        why = "Error loading ZyR file '" + path + "' (" + e.what() + ")";
    }
    // The entry is returned even after a failed Reload, so its state after the failure is compared
    // too.
    return entry;
}

// One check per field, so a difference names the field.
void ExpectSameEntry(const ZyRCacheEntry& full, const ZyRCacheEntry& light)
{
    EXPECT_EQ(light.GetState(), full.GetState());
    EXPECT_EQ(light.IsEncrypted(), full.IsEncrypted());
    EXPECT_EQ(light.GetHeaderText(), full.GetHeaderText());
    EXPECT_EQ(light.GetChunks(), full.GetChunks());
    EXPECT_EQ(light.GetScores(), full.GetScores());
    EXPECT_EQ(light.GetPassphraseKey(), full.GetPassphraseKey());
    EXPECT_EQ(light.GetTerminalId(), full.GetTerminalId());
    EXPECT_EQ(light.GetCallerId(), full.GetCallerId());
    EXPECT_EQ(light.GetCalledParty(), full.GetCalledParty());
    EXPECT_EQ(light.GetComment(), full.GetComment());
    EXPECT_EQ(light.GetDuration(), full.GetDuration());
    EXPECT_EQ(light.GetRingTime(), full.GetRingTime());
    EXPECT_EQ(light.GetCallType(), full.GetCallType());
    EXPECT_EQ(light.GetTime(), full.GetTime());
    EXPECT_EQ(light.GetImportant(), full.GetImportant());
    EXPECT_EQ(light.GetSilenced(), full.GetSilenced());
    EXPECT_EQ(light.IsIncoming(), full.IsIncoming());
    EXPECT_EQ(light.IsOutgoing(), full.IsOutgoing());
    EXPECT_EQ(light.HasBookmarks(), full.HasBookmarks());
    EXPECT_EQ(light.GetCreated(), full.GetCreated());
    EXPECT_EQ(light.GetModified(), full.GetModified());
    EXPECT_EQ(light.GetSize(), full.GetSize());
}

// Opens a JSON chunk tagged HDR1 and its text string; callers append header XML with quotes as \"
// and close it with "} or "},.
const char* const kHeader = R"({"tag": "HDR1", "text": ")";

TEST_F(RecordingSummaryTest, ScanEntries_EqualTheRecordingFileCodes_ForEveryKindOfRecording)
{
    // The test runs only when NeedPython returns true.
    if (!NeedPython())
        return;
    // The passphrases the recording-file code may try; "other secret" is not among them, so files
    // under it cannot be opened with either.
    ZyRFile::SetPassphraseList({"known secret", "second secret"});
    const std::string longComment(900, 'c');
    struct Case
    {
        std::string name;
        std::function<std::string()> make;
        Outcome outcome;
        // Cuts need the file the tools wrote, so they run only after RunTools.
        std::function<void(const std::string&)> after = {}; // once the tools have written the file
    };
    const std::vector<Case> cases = {
        {"version 1",
         [&] {
             return Legacy("v1.zyr", 1, R"({"caller_id": "<5551234", "time": 1700000000, "duration": 9})");
         },
         Outcome::kRead},
        {"version 2, every field",
         [&] {
             return Legacy(
                 "v2.zyr", 2,
                 R"({"caller_id": ">0123", "comment": "x <b> & \"q\" 'a'", "time": 1700000000, "duration": 5,
                               "part": 1, "terminal_id": "bob", "call_type": 2, "source": "MultiZyR", "ring_time": 12,
                               "important": 1})");
         },
         Outcome::kRead},
        {"version 3, Windows-1252 texts, a local-time source",
         [&] {
             return Legacy(
                 "v3.zyr", 3,
                 R"({"caller_id_latin1": "Jos\u00e9", "terminal_id_latin1": "caf\u00e9", "time": 1700000000,
                               "source": "QRMX", "call_type": 3})");
         },
         Outcome::kRead},
        {"version 4 without a duration (estimated), a bookmark and the system part of the comment",
         [&] {
             return Legacy(
                 "v4.zyr", 4,
                 R"({"caller_id": "<42", "comment": "hello <bookmark><bstart>3</bstart><bend>9</bend></bookmark> Call contains inserted silence ### System information do no edit! ### tail",
                               "time": 1700000000, "duration": 0, "call_type": 3, "format": 7, "ring_time": 400})",
                 16000);
         },
         Outcome::kRead},
        {"version 4, an empty bookmark, a comment that is all system part, a non-alphanumeric source",
         [&] {
             return Legacy(
                 "v4b.zyr", 4,
                 R"({"comment": "### System information do no edit! ### <bookmark><bstart>9</bstart><bend>3</bend></bookmark>",
                               "time": 1700000000, "source": "a-b", "format": 17, "terminal_id": "   "})");
         },
         Outcome::kRead},
        {"version 4, GSM, a longer header, nothing but the format",
         [&] {
             return Legacy("v4c.zyr", 4, R"({"format": 49, "header_size": 2000, "call_type": 0, "part": 1})");
         },
         Outcome::kRead},
        {"version 4 without a duration, its header size too small (mended to the header's)",
         [&] {
             return Legacy("small4.zyr", 4, R"({"duration": 0, "header_size": 100, "time": 1700000000})",
                           23000);
         },
         Outcome::kRead},
        {"version 4 in an unknown audio format",
         [&] { return Legacy("format.zyr", 4, R"({"format": 99, "time": 1700000000})"); }, Outcome::kAskFull},
        {"version 4 with a long comment",
         [&] { return Legacy("long.zyr", 4, R"({"comment": ")" + longComment + R"("})"); }, Outcome::kRead},
        {"version 4 cut inside its header", [&] { return Legacy("cut4.zyr", 4, R"({"time": 1700000000})"); },
         Outcome::kBroken, [&](const std::string& p) { Cut(p, 700); }},
        {"version 1 cut inside its header", [&] { return Legacy("cut1.zyr", 1, R"({"time": 1700000000})"); },
         Outcome::kBroken, [&](const std::string& p) { Cut(p, 1000); }},
        {"version 5 under a known passphrase",
         [&] {
             return Legacy("v5.zyr", 5, R"({"caller_id": "<5551234", "time": 1700000000})", 800,
                           "known secret");
         },
         Outcome::kAskFull},
        {"version 5 under an unknown passphrase",
         [&] { return Legacy("v5x.zyr", 5, R"({"time": 1700000000})", 800, "other secret", 0); },
         Outcome::kAskFull},
        {"an empty file", [&] { return Bytes("empty.zyr", ""); }, Outcome::kBroken},
        {"a text file", [&] { return Bytes("text.zyr", "not a recording at all, just some words\n"); },
         Outcome::kBroken},
        {"a container saved by the recording-file code", [&] { return Saved("saved.zyr"); }, Outcome::kRead},
        {"a container saved under a known passphrase", [&] { return Saved("savedenc.zyr", "known secret"); },
         Outcome::kRead},
        {"a container under an unknown passphrase",
         [&] {
             return Container("enc6.zyr", std::string("[") + kHeader + R"(<Header time=\"5\"/>"}])",
                              "other secret");
         },
         Outcome::kLocked},
        {"a container under the second known passphrase, the shortest key, an indented header",
         [&] {
             return Container(
                 "enc6b.zyr",
                 std::string("[") + kHeader +
                     R"(<?xml version=\"1.0\"?>\n<Header time=\"1700000000\" caller_id=\"77\"/>\n"},)"
                     R"( {"tag": "WAVE", "hex": "d5d5d5d5"}, {"tag": "LOG1", "zlib_text": "x"}])",
                 "second secret", 0);
         },
         Outcome::kRead},
        {"a container with scores",
         [&] {
             return Container("scored.zyr",
                              std::string("[") + kHeader +
                                  R"(<Header time=\"5\"/>"}, {"tag": "SCR1", "zlib_text": "<Forms/>"}])");
         },
         Outcome::kAskFull},
        {"a container whose header is indented, with a comment node and a numeric entity",
         [&] {
             return Container(
                 "indented.zyr",
                 std::string("[") + kHeader +
                     R"(<?xml version=\"1.0\"?>\n<Header time=\"1700000000\" caller_id=\"&#53;55\">\n  <!-- x -->\n</Header>\n<Comment>  hi  </Comment>"},)"
                     R"( {"tag": "WAVE", "hex": "d5d5d5d5"}])");
         },
         Outcome::kRead},
        {"a container whose header is no XML",
         [&] { return Container("badxml.zyr", std::string("[") + kHeader + R"(<Header time=\"5\""}])"); },
         Outcome::kAskFull},
        {"a container without a header",
         [&] { return Container("nohdr.zyr", R"([{"tag": "WAVE", "hex": "d5d5"}])"); }, Outcome::kAskFull},
        {"a container cut in its audio",
         [&] {
             const std::string path = Saved("cut6.zyr");
             return Cut(path, fs::file_size(path) - 40);
         },
         Outcome::kAskFull},
        {"a container with a damaged tag",
         [&] {
             const std::string path = Saved("tag6.zyr");
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(8);
             f.write("\x01\x02\x03\x04", 4);
             return path;
         },
         Outcome::kAskFull},
    };
    // All files are made first; Legacy and Container only queue jobs, so one RunTools writes them,
    // and only then do the cuts run.
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(c.make());
    RunTools();
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].after)
            cases[i].after(paths[i]);
    auto cache = MakeCache();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string& path = paths[i];
        SCOPED_TRACE(c.name);
        RecordingSummary summary;
        // The light reader's own outcome must match the case, so a plain recording that slipped to
        // the full reading would fail here.
        EXPECT_EQ(ReadRecordingSummary(path, summary), c.outcome);
        std::string why;
        const auto full = FullEntry(path, why);
        // Lines logged earlier, including any from FullEntry, are dropped, so only the scan's
        // lines are counted.
        events_.Clear();
        const auto light = cache->GetEntry(path, false);
        ASSERT_TRUE(light);
        ExpectSameEntry(*full, *light);
        const auto lines = events_.LinesWith(path);
        // No reason from the full reading means no line; a reason means exactly one line that
        // contains it.
        if (why.empty()) {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        } else {
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            EXPECT_NE(lines[0].find(why), std::string::npos) << lines[0] << "\nexpected: " << why;
        }
    }
}

// Recordings damaged byte by byte (in their headers and chunk tables) or cut anywhere: the
// scan's entry still equals the recording-file code's, with the same one log line.
TEST_F(RecordingSummaryTest, DamagedRecordings_GiveTheRecordingFileCodesEntry)
{
    // Only one known passphrase here, and no Python tools, so this test needs only the
    // recording-file code.
    ZyRFile::SetPassphraseList({"known secret"});
    WriteRecording(Root("originals/legacy.zyr"), "<5551234");
    fs::create_directories(Root("calls"));
    const std::vector<std::vector<uint8_t>> originals = {
        tooltest::ReadBytes(Root("originals/legacy.zyr")), tooltest::ReadBytes(Saved("plain.zyr")),
        tooltest::ReadBytes(Saved("secret.zyr", "known secret"))};
    // A fixed seed gives the same 600 files on every run.
    std::mt19937 random(33);
    auto cache = MakeCache();
    std::map<Outcome, int> outcomes;
    for (int i = 0; i < 600; ++i) {
        // i % 3 cycles the three originals; since 3 and 5 share no factor, the cut cases i = 4, 9,
        // 14 take originals 1, 0 and 2, so each is cut.
        std::vector<uint8_t> bytes = originals[i % originals.size()];
        if (i % 5 == 4) {
            // Cut to a random length below its size, which may be 0.
            bytes.resize(random() % bytes.size());
        } else {
            // One to three bytes are overwritten within the first 1600 bytes, or anywhere in a
            // shorter file.
            const size_t span = std::min<size_t>(bytes.size(), 1600);
            for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n)
                bytes[random() % span] = static_cast<uint8_t>(random());
        }
        const std::string path = Root("calls/m" + std::to_string(i) + ".zyr");
        tooltest::WriteBytes(path, bytes.data(), bytes.size());
        SCOPED_TRACE(path);
        RecordingSummary summary;
        ++outcomes[ReadRecordingSummary(path, summary)];
        std::string why;
        const auto full = FullEntry(path, why);
        events_.Clear();
        const auto light = cache->GetEntry(path, false);
        ASSERT_TRUE(light);
        ExpectSameEntry(*full, *light);
        const auto lines = events_.LinesWith(path);
        // The same rule as in the table test: no reason, no line; a reason, one line containing
        // it.
        ASSERT_EQ(lines.size(), why.empty() ? 0u : 1u) << ::testing::PrintToString(lines);
        if (!why.empty()) {
            EXPECT_NE(lines[0].find(why), std::string::npos) << lines[0] << "\nexpected: " << why;
        }
    }
    // The damage took every way.
    EXPECT_GT(outcomes[Outcome::kRead], 0);
    EXPECT_GT(outcomes[Outcome::kBroken], 0);
    EXPECT_GT(outcomes[Outcome::kAskFull], 0);
}

// A header text is kept as it stands only when the header writer gives it back unchanged
// from the tree read from it; every text the writer makes is kept.
TEST(WrittenHeaderTextTest, KeptTexts_AreThoseTheWriterGivesBackUnchanged)
{
    // The XML declaration the writer puts first.
    const std::string d = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    // Texts the writer makes and near variants: other quotes, extra blanks or newlines, mixed
    // content, entities, a repeated attribute and broken XML.
    const std::vector<std::string> texts = {
        d + "<Header time=\"1\" caller_id=\"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;\"/>",
        d + "<Header time=\"1\"/><Comment>two  words </Comment><Bookmarks><Bookmark name=\"B\" start=\"1\" "
            "end=\"2\"/></Bookmarks>",
        d + "<Header a=\"\"/>",
        d + "<Header/>",
        d + "<Comment>  </Comment>",
        d + "<Comment>&#32; </Comment>",
        d + "<Header a=\" \"/>",
        d + "<Comment></Comment>",
        d + "<Header a=\"1\"></Header>",
        d + "<Comment>\n</Comment>",
        d + "<A><B/> </A>",
        d + "<A>x<B/>y</A>",
        d + "<A> <B/></A>",
        d + "<Header a='1'/>",
        d + "<Header  a=\"1\"/>",
        d + "<Header a=\"1\"/>\n",
        d + "<Header a=\"x>y\"/>",
        d + "<C>it's</C>",
        d + "<C>a &#65; b</C>",
        "<?xml version=\"1.0\"?>\n<Header a=\"1\"/>",
        "<Header a=\"1\"/>",
        d,
        d + "<A><B>t</B><B>u</B></A>",
        d + "<Header a=\"1\" a=\"2\"/>",
        d + "<A></B>",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string rewritten;
        try {
            // Read and written again; text that does not parse becomes "(no XML)", which equals no
            // text in the list.
            rewritten = HeaderTextOf(ParseHeaderText(text));
        } catch (const std::exception&) {
            rewritten = "(no XML)";
        }
        // A kept text must come back exactly from the round trip.
        if (IsWrittenHeaderText(text)) {
            EXPECT_EQ(rewritten, text);
        }
        // The converse, leaving out the bare declaration and texts with numeric entities: a text
        // that comes back unchanged must be kept.
        if (rewritten == text && text != d && text.find("&#") == std::string::npos) {
            EXPECT_TRUE(IsWrittenHeaderText(text)) << "the writer's own text is kept";
        }
    }
    // A tree whose values need escapes, a newline and a tab, plus an added bookmark: the writer's
    // output from it must be kept.
    SettingsTree tree;
    tree.put("Header.<xmlattr>.caller_id", "  <x> & \"y\"");
    tree.put("Header.<xmlattr>.time", 1700000000);
    tree.put("Comment", "a\nb\tc");
    tree.add("Bookmarks.Bookmark.<xmlattr>.name", "one");
    EXPECT_TRUE(IsWrittenHeaderText(HeaderTextOf(tree)));
}

} // namespace
