// The catalogue file: records as the python peer writes and reads them, exact bytes, the
// header scrambling, and files that are short, of another version or corrupt.
#include <boost/property_tree/json_parser.hpp>
#include <fstream>
#include <sstream>

#include "player/tests/CatalogueFixture.h"

using namespace cattest;
namespace pt = boost::property_tree;

namespace {

// Adds to CatalogueTest a writer of whole catalogue files, a maker of loaded entries, a runner for
// the python peer and a loader of given bytes.
class CacheFileTest : public CatalogueTest
{
protected:
    // The file of the given entries as our writer makes it.
    static std::string FileOf(const std::vector<std::shared_ptr<ZyRCacheEntry>>& entries)
    {
        // A file is the four bytes ZYRC, then the version 3 as a little-endian 32-bit number, then
        // one record per entry in the order given.
        CacheRecordWriter out;
        out.Write("ZYRC", 4);
        out.U32(3);
        for (const auto& e : entries)
            e->WriteRecord(out);
        return out.Buffer();
    }
    static std::shared_ptr<ZyRCacheEntry> Entry(const std::string& path, const std::string& callerId,
                                                std::vector<std::string> chunks = {},
                                                std::vector<ZyRCacheEntry::Score> scores = {})
    {
        // Every entry made here is loaded, with timestamps 1700000001 and 1700000002 and size
        // 4242; the peer specs below repeat these values.
        auto e = std::make_shared<ZyRCacheEntry>();
        e->SetPath(path);
        e->SetState(ZyRCacheEntry::kLoaded);
        e->SetFileInfo({"", false, 1700000001, 1700000002, 4242});
        ZyRCacheEntry::Tree header;
        // Without a caller id the header tree stays empty, and it is then written as the XML
        // declaration alone.
        if (!callerId.empty())
            header.put("Header.<xmlattr>.caller_id", callerId);
        e->SetSummary(header, chunks, scores);
        return e;
    }
    // Runs the peer with python3, expects exit status 0 and returns what the peer printed.
    std::string RunPeer(const std::string& args)
    {
        std::string out;
        EXPECT_EQ(tooltest::RunTool("python3 " + PeerTool() + " " + args, &out), 0) << args;
        return out;
    }
    // The bytes go to the file under the temporary root that LoadCache reads.
    void LoadFile(ZyRCache& cache, const std::string& bytes)
    {
        TempTree::WriteAll(Root("cache/ZyRCache.dat"), bytes);
        cache.LoadCache();
    }
};

// The header text an entry with caller id 5551234 is written with.
const char* const kOneEntryText =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Header caller_id=\"5551234\"/>";

} // namespace

TEST_F(CacheFileTest, RecordLayout_PathCountsAndHeaderText_AreExact)
{
    auto e = Entry("/r/a.zyr", "5551234", {"HDR1", "WAVE"}, {{"Q", 0.5f}});
    const std::string file = FileOf({e});
    // Up to the end of the path: 8 bytes of file header, the state and encrypted bytes, the path's
    // byte count and the 18-byte path.
    ASSERT_GE(file.size(), 8u + 2 + 4 + 18);
    EXPECT_EQ(file.substr(0, 8), std::string("ZYRC\x03\0\0\0", 8));
    EXPECT_EQ(file[8], 0); // state
    EXPECT_EQ(file[9], 0); // not encrypted
    // The path count is in bytes: the 8 UTF-16 units of /r/a.zyr plus a 2-byte terminator make 18.
    EXPECT_EQ(le::Get32(reinterpret_cast<const uint8_t*>(file.data() + 10)), 2u * 8 + 2);
    EXPECT_EQ(file.substr(14, 18), std::string("/\0r\0/\0a\0.\0z\0y\0r\0\0\0", 18));
    // After the path come 24 bytes, then the header text's byte count at offset 56. The text at 60
    // is scrambled with its own file offset, and scrambling it again with 60 gives the plain text
    // back.
    const uint32_t headerBytes = le::Get32(reinterpret_cast<const uint8_t*>(file.data() + 56));
    std::string text = file.substr(60, headerBytes);
    ScrambleHeaderText(text, 60);
    EXPECT_EQ(text, kOneEntryText);
}

TEST_F(CacheFileTest, GoldenBytes_EqualThePeersForTheSameEntries)
{
    if (!NeedPython())
        return;
    // Skipped when python is not available. The spec gives the peer the same two entries. b has no
    // caller id, so its header text is only the declaration and newline. The nested escapes yield
    // JSON strings containing \" and \n.
    auto a =
        Entry("/calls/a.zyr", "5551234", {"HDR1", "WAVE", "SCR1"}, {{"Quality", 0.75f}, {"Größe", 2.5f}});
    auto b = Entry("/calls/Müller/b.zyr", "", {}, {});
    const std::string ours = FileOf({a, b});
    const std::string spec = Root("spec.json");
    std::ostringstream json;
    json
        << R"([{"state":0,"encrypted":false,"path":"/calls/a.zyr","created":1700000001,"modified":1700000002,)"
        << R"("size":4242,"header_text":")"
        << "<?xml version=\\\"1.0\\\" encoding=\\\"utf-8\\\"?>\\n<Header "
        << R"(caller_id=\"5551234\"/>","chunks":["HDR1","WAVE","SCR1"],"scores":[["Quality",0.75],["Größe",2.5]]},)"
        << R"({"state":0,"encrypted":false,"path":"/calls/Müller/b.zyr","created":1700000001,)"
        << R"("modified":1700000002,"size":4242,"header_text":")"
        << "<?xml version=\\\"1.0\\\" encoding=\\\"utf-8\\\"?>\\n"
        << R"(","chunks":[],"scores":[]}])";
    TempTree::WriteAll(spec, json.str());
    RunPeer("write " + Root("peer.dat") + " " + spec);
    // Both writers must agree byte for byte.
    EXPECT_EQ(TempTree::ReadAll(Root("peer.dat")), ours);
}

TEST_F(CacheFileTest, PeerFile_LoadsIntoTheCatalogue)
{
    if (!NeedPython())
        return;
    const std::string spec = Root("spec.json");
    // Four records: a negative created time, a modified time beyond 32 bits, escaped XML in a
    // header, an encrypted record in state 3, and the path /x/a.zyr twice.
    TempTree::WriteAll(spec, R"([
      {"state":0,"encrypted":false,"path":"/x/ä ö.zyr","created":-5,"modified":9000000000,"size":12,
       "header_text":"<Header caller_id=\"0123456789\" duration=\"61\"/><Comment>hi &amp; bye</Comment>",
       "chunks":["HDR1","N001"],"scores":[["Form",1.25]]},
      {"state":3,"encrypted":true,"path":"/x/locked.zyr","created":1,"modified":2,"size":3,
       "header_text":"","chunks":[],"scores":[]},
      {"state":2,"encrypted":false,"path":"/x/a.zyr","created":1,"modified":2,"size":3,
       "header_text":"<Header/>","chunks":[],"scores":[]},
      {"state":0,"encrypted":false,"path":"/x/a.zyr","created":7,"modified":8,"size":9,
       "header_text":"<Header caller_id=\"later\"/>","chunks":[],"scores":[]}])");
    std::filesystem::create_directories(Root("cache"));
    RunPeer("write " + Root("cache/ZyRCache.dat") + " " + spec);
    auto cache = MakeCache();
    cache->LoadCache();
    ASSERT_EQ(cache->Size(), 3u); // the later record of a path replaces the earlier one
    auto e = cache->FindEntry("/x/ä ö.zyr");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetCreated(), -5);
    EXPECT_EQ(e->GetModified(), 9000000000);
    // Caller id and duration come from the Header attributes, and the comment from the Comment
    // element with &amp; decoded.
    EXPECT_EQ(e->GetCallerId(), "0123456789");
    EXPECT_EQ(e->GetDuration(), 61);
    EXPECT_EQ(e->GetComment(), "hi & bye");
    EXPECT_EQ(e->GetChunks(), (std::vector<std::string>{"HDR1", "N001"}));
    EXPECT_EQ(e->GetScores(), (std::vector<ZyRCacheEntry::Score>{{"Form", 1.25f}}));
    EXPECT_FALSE(e->IsSeen());
    auto locked = cache->FindEntry("/x/locked.zyr");
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->IsEncrypted());
    EXPECT_EQ(locked->GetState(), 3u);
    EXPECT_EQ(cache->FindEntry("/x/a.zyr")->GetCallerId(), "later");
    // The load reports its start and its end and logs the entry count, 3.
    EXPECT_TRUE(events_.Has(ZyRCache::kLoadStarted));
    EXPECT_TRUE(events_.Has(ZyRCache::kLoadDone));
    EXPECT_TRUE(events_.Logged("Cache loaded, 3 entries in cache."));
}

TEST_F(CacheFileTest, SavedCatalogue_ReadsBackInThePeer_WithoutWhatAPassphraseProtects)
{
    if (!NeedPython())
        return;
    WriteRecording(Root("calls/one.zyr"), "111");
    WriteRecording(Root("calls/sub/two.zyr"), "222", 1700000100, 500);
    WriteEncrypted(Root("calls/secret.zyr"), "pass");
    // With the passphrase listed, the scan opens secret.zyr, so that entry is in state 0 before
    // the save.
    ZyRFile::SetPassphraseList({"pass"});
    auto cache = MakeCache();
    cache->SetWatchFolders({Root("calls")});
    ZyRFilter all;
    all.SetFolder(Root("calls"), true);
    ZyRCache::EntryList found;
    cache->ScanFolder(all, found);
    ASSERT_EQ(found.size(), 3u);
    ASSERT_EQ(cache->FindEntry(Root("calls/secret.zyr"))->GetState(), 0u);
    ASSERT_TRUE(cache->SaveCache());
    // A successful save clears the changed flag.
    EXPECT_FALSE(cache->IsChanged());
    pt::ptree peer;
    // The peer prints the records as a JSON array, and they are keyed by path for lookup.
    std::istringstream in(RunPeer("read " + Root("cache/ZyRCache.dat")));
    pt::read_json(in, peer);
    std::map<std::string, pt::ptree> byPath;
    for (const auto& [k, v] : peer)
        byPath[v.get<std::string>("path")] = v;
    ASSERT_EQ(byPath.size(), 3u);
    const auto& two = byPath.at(Root("calls/sub/two.zyr"));
    EXPECT_EQ(two.get<int64_t>("size"),
              static_cast<int64_t>(std::filesystem::file_size(Root("calls/sub/two.zyr"))));
    EXPECT_NE(two.get<std::string>("header_text").find("caller_id=\"222\""), std::string::npos);
    // The encrypted recording is saved in state 3 with its flag set, no chunk tags, and a header
    // text that does not hold the string 5550000.
    const auto& secret = byPath.at(Root("calls/secret.zyr"));
    EXPECT_EQ(secret.get<int>("state"), 3);
    EXPECT_TRUE(secret.get<bool>("encrypted"));
    EXPECT_EQ(secret.get<std::string>("header_text").find("5550000"), std::string::npos);
    EXPECT_TRUE(secret.get_child("chunks").empty());
    // Read back: the encrypted one waits for a passphrase again, the others keep their summary.
    auto again = MakeCache();
    again->LoadCache();
    EXPECT_EQ(again->Size(), 3u);
    EXPECT_EQ(again->FindEntry(Root("calls/one.zyr"))->GetCallerId(), "111");
    EXPECT_EQ(again->FindEntry(Root("calls/secret.zyr"))->GetState(), 3u);
}

TEST_F(CacheFileTest, Scrambling_TailBytesUseTheLowKeyByte_AndDependOnTheOffset)
{
    std::string text = "abcdefg"; // 7 bytes: one word and three tail bytes
    std::string s = text;
    ScrambleHeaderText(s, 100);
    // The key is the text's file offset XOR kHeaderTextMask. Whole 4-byte words take the full key
    // as a little-endian number; the 3 tail bytes take only its low byte.
    const uint32_t key = 100 ^ kHeaderTextMask;
    for (size_t i = 4; i < 7; ++i)
        EXPECT_EQ(static_cast<uint8_t>(s[i]), static_cast<uint8_t>(text[i] ^ (key & 0xFF)));
    EXPECT_EQ(le::Get32(reinterpret_cast<const uint8_t*>(s.data())),
              le::Get32(reinterpret_cast<const uint8_t*>(text.data())) ^ key);
    std::string t = text;
    ScrambleHeaderText(t, 104);
    // Another offset gives other bytes. Scrambling twice with the same offset restores the text,
    // since each step is an XOR.
    EXPECT_NE(s, t);
    ScrambleHeaderText(s, 100);
    EXPECT_EQ(s, text);
}

TEST_F(CacheFileTest, ShortFilesAndOtherVersions_LoadEmpty)
{
    auto cache = MakeCache();
    // Every prefix of a valid 8-byte file header, 0 to 7 bytes long, loads an empty catalogue
    // without logging an error.
    for (size_t n = 0; n <= 7; ++n) {
        LoadFile(*cache, std::string("ZYRC\x03\0\0", n));
        EXPECT_EQ(cache->Size(), 0u) << n;
    }
    EXPECT_FALSE(events_.Logged("*** ERROR ***"));
    // A version 2 header in front of an otherwise valid record loads nothing and logs the wrong
    // version.
    LoadFile(*cache, std::string("ZYRC\x02\0\0\0", 8) + FileOf({Entry("/a.zyr", "1")}).substr(8));
    EXPECT_EQ(cache->Size(), 0u);
    EXPECT_TRUE(events_.Logged("Error 'wrong cache version' while loading cache."));
}

// Each corruption of the second record ends the load there: the first record stays, nothing
// is reserved for a count the file cannot hold, and the error is logged.
TEST_F(CacheFileTest, CorruptRecords_AreRejected_KeepingTheRecordsBefore)
{
    // Records scramble by their file offset, so the second one is made in its place.
    const std::string good = FileOf({Entry("/c/first.zyr", "1")});
    const std::string second =
        FileOf({Entry("/c/first.zyr", "1"), Entry("/c/b.zyr", "2", {"HDR1"}, {{"T", 1.0f}})})
            .substr(good.size());
    // Offsets inside the second record. Its path count follows the state and encrypted bytes, at
    // 2. The header text count follows the path count, the 18-byte path /c/b.zyr and 24 more
    // bytes, at 48.
    const size_t pathCount = 2, headerCount = pathCount + 4 + 18 + 24;
    const size_t headerLen = le::Get32(reinterpret_cast<const uint8_t*>(second.data() + headerCount));
    // The one chunk tag HDR1 and its count take 8 bytes before the score count, and the first
    // score's title length follows that count.
    const size_t chunkCount = headerCount + 4 + headerLen, scoreCount = chunkCount + 8,
                 titleLen = scoreCount + 4;
    // Returns a copy of the second record with a 32-bit little-endian value written at the given
    // offset.
    auto patch = [&](size_t at, uint32_t v) {
        std::string s = second;
        le::Put32(reinterpret_cast<uint8_t*>(s.data() + at), v);
        return s;
    };
    struct Case
    {
        const char* name;
        std::string record;
        const char* logged;
    } cases[] = {
        {"path count 0", patch(pathCount, 0), "string length error."},
        {"path count odd", patch(pathCount, 17), "string length error."},
        {"path count huge", patch(pathCount, 0xFFFFFFFE), "count of text larger than the file"},
        {"NUL inside the path",
         [&] {
             auto s = second;
             // Zeroes the third UTF-16 unit of the path, which puts a terminator before the
             // counted end.
             s[pathCount + 4 + 4] = 0, s[pathCount + 5 + 4] = 0;
             return s;
         }(),
         "string length error."},
        {"header count huge", patch(headerCount, 0xFFFFFFF0), "count of text larger than the file"},
        {"chunk count huge", patch(chunkCount, 0xFFFFFFFF), "count of chunk tags larger than the file"},
        {"score count huge", patch(scoreCount, 0x7FFFFFFF), "count of scores larger than the file"},
        {"title length huge", patch(titleLen, 0xFFFFFFFF), "count of text larger than the file"},
        {"truncated", second.substr(0, second.size() - 1), "unexpected end of cache file"},
        {"header not XML",
         [&] {
             auto s = second;
             // Flipping the first byte of the scrambled header text makes it unscramble to
             // something that is not XML.
             s[headerCount + 4] ^= 0x55;
             return s;
         }(),
         "loading ZyR cache entry"},
    };
    for (const auto& c : cases) {
        events_.Clear();
        auto cache = MakeCache();
        LoadFile(*cache, good + c.record);
        // Every case keeps the first record and nothing from the second.
        EXPECT_EQ(cache->Size(), 1u) << c.name;
        EXPECT_TRUE(cache->FindEntry("/c/first.zyr")) << c.name;
        EXPECT_TRUE(events_.Logged(c.logged)) << c.name;
    }
}

TEST_F(CacheFileTest, EmptyHeaderAndLists_WriteTheDeclarationAndTwoZeroCounts)
{
    auto e = Entry("/e.zyr", "");
    const std::string file = FileOf({e});
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    // The header count's offset: 8 file bytes, 2 flag bytes, 4 count bytes, 14 path bytes for
    // /e.zyr (6 units plus terminator) and 24 more, so 52.
    const size_t header = 8 + 2 + 4 + 14 + 24;
    EXPECT_EQ(le::Get32(reinterpret_cast<const uint8_t*>(file.data() + header)), decl.size());
    // After the declaration come only a zero chunk count and a zero score count, the 8 zero bytes
    // that end the file.
    EXPECT_EQ(file.size(), header + 4 + decl.size() + 8);
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\0'));
}

// A load keeps paths, header texts and chunk tags in memory of its own: a catalogue loaded and
// saved again is the same bytes, and an entry held past its catalogue still reads whole.
TEST_F(CacheFileTest, LoadedCatalogue_SavesBackByteForByte_AndItsEntriesOutliveIt)
{
    // The entries carry a non-ASCII path, XML special characters in a caller id, an entry with no
    // caller id, and a long path with a long caller id.
    std::vector<std::shared_ptr<ZyRCacheEntry>> entries = {
        Entry(Root("a/1 ä ö.zyr"), "5551234", {"HDR1", "WAVE", "SCR1"},
              {{"Quality", 0.75f}, {"Größe", 2.5f}}),
        Entry(Root("a/2.zyr"), "a&b<c", {"AB", "N001"}),
        Entry(Root("a/3.zyr"), "5550000"),
        Entry(Root("a/4.zyr"), ""),
        Entry(Root("a/5" + std::string(300, 'x') + ".zyr"), std::string(400, '7'), {"HDR1"}),
    };
    // The third entry is written as encrypted with a decryption error.
    entries[2]->SetEncrypted(true);
    entries[2]->SetState(ZyRCacheEntry::kDecryptionError);
    const std::string file = FileOf(entries);
    auto cache = MakeCache();
    LoadFile(*cache, file);
    ASSERT_EQ(cache->Size(), entries.size());
    auto kept = cache->FindEntry(Root("a/1 ä ö.zyr"));
    ASSERT_TRUE(kept);
    // A new recording sorts after the loaded ones: the save writes them first, as loaded.
    WriteRecording(Root("z.zyr"));
    ASSERT_TRUE(cache->GetEntry(Root("z.zyr"), false));
    ASSERT_TRUE(cache->SaveCache());
    const std::string saved = TempTree::ReadAll(Root("cache/ZyRCache.dat"));
    EXPECT_GT(saved.size(), file.size());
    // The saved file starts with the loaded file byte for byte, with the new record after it.
    EXPECT_EQ(saved.substr(0, file.size()), file);
    LoadFile(*cache, saved); // a second load replaces the first one's entries
    // Loading the saved file again gives the five entries plus z.zyr, not a doubled set.
    EXPECT_EQ(cache->Size(), entries.size() + 1);
    EXPECT_EQ(cache->FindEntry(Root("a/2.zyr"))->GetChunks(), (std::vector<std::string>{"AB", "N001"}));
    // Dropping the catalogue leaves the entry held earlier readable in full.
    cache.reset();
    EXPECT_EQ(kept->GetPath(), Root("a/1 ä ö.zyr"));
    EXPECT_EQ(kept->GetHeaderText(), entries[0]->GetHeaderText());
    EXPECT_EQ(kept->GetCallerId(), "5551234");
    EXPECT_EQ(kept->GetChunks(), (std::vector<std::string>{"HDR1", "WAVE", "SCR1"}));
    EXPECT_EQ(kept->GetScores(), (std::vector<ZyRCacheEntry::Score>{{"Quality", 0.75f}, {"Größe", 2.5f}}));
}

TEST_F(CacheFileTest, ChunkNames_AreKeptAsGiven)
{
    // The names include an empty one, one with NUL bytes inside, and lengths 254, 255 and 300; all
    // come back unchanged.
    const std::vector<std::string> names = {"",
                                            "A",
                                            "HDR1",
                                            std::string("A\0B\0", 4),
                                            std::string(254, 'y'),
                                            std::string(255, 'z'),
                                            std::string(300, 'x')};
    auto e = Entry("/n.zyr", "1", names);
    EXPECT_EQ(e->GetChunks(), names);
    for (const auto& name : names)
        EXPECT_TRUE(e->HasChunk(name)) << name.size();
    // Lookups match whole names only. A prefix of HDR1 is not found, nor are 256 z's when 255 are
    // stored, and an entry without chunks has no empty name.
    EXPECT_FALSE(e->HasChunk("HDR"));
    EXPECT_FALSE(e->HasChunk(std::string(256, 'z')));
    EXPECT_FALSE(Entry("/m.zyr", "1")->HasChunk(""));
}
