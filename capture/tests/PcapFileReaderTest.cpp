#include "capture/sip/pcap_file_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "capture/sip/pcap_library.h"
#include "tests/support/TempTree.h"

using qvn::net::pcap_file_reader;

namespace {

// One record as a reader hands it out.
struct Seen
{
    long seconds = 0, micros = 0;
    uint32_t caplen = 0, len = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Seen&) const = default;
};

// All records of a file and how the reading ended: "" at the file's end, else the error.
struct Reading
{
    std::vector<Seen> records;
    std::string end;
};

Seen Record(const pcap_pkthdr& h, const uint8_t* bytes)
{
    return {long(h.ts.tv_sec), long(h.ts.tv_usec), h.caplen, h.len,
            std::vector<uint8_t>(bytes, bytes + h.caplen)};
}

Reading ReadWithLibrary(const std::string& path)
{
    Reading out;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = qvn::net::Pcap().pcap_open_offline(path.c_str(), error);
    if (!handle)
        return {{}, std::string("open: ") + error};
    const int r = qvn::net::Pcap().pcap_loop(
        handle, -1,
        [](u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
            reinterpret_cast<Reading*>(user)->records.push_back(Record(*h, bytes));
        },
        reinterpret_cast<u_char*>(&out));
    if (r < 0)
        out.end = qvn::net::Pcap().pcap_geterr(handle);
    qvn::net::Pcap().pcap_close(handle);
    return out;
}

Reading ReadWithReader(pcap_file_reader& reader)
{
    Reading out;
    pcap_pkthdr h{};
    const uint8_t* bytes = nullptr;
    int r;
    while ((r = reader.next(h, bytes)) == 1)
        out.records.push_back(Record(h, bytes));
    if (r < 0)
        out.end = reader.error();
    return out;
}

// A classic capture file built field by field, in either byte order.
struct FileBuilder
{
    bool big = false;
    std::string bytes;

    void U16(uint16_t v)
    {
        for (int i = 0; i < 2; ++i)
            bytes += char(v >> (big ? 8 * (1 - i) : 8 * i));
    }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes += char(v >> (big ? 8 * (3 - i) : 8 * i));
    }
    void Header(uint32_t magic, uint32_t snaplen = 65535, uint32_t link = 1, uint16_t minor = 4)
    {
        U32(magic);
        U16(2);
        U16(minor);
        U32(0);
        U32(0);
        U32(snaplen);
        U32(link);
    }
    // A record whose bytes count up from the given seed; caplen bytes follow its header.
    void Add(uint32_t seconds, uint32_t fraction, uint32_t caplen, uint32_t len, uint8_t seed)
    {
        U32(seconds);
        U32(fraction);
        U32(caplen);
        U32(len);
        for (uint32_t i = 0; i < caplen; ++i)
            bytes += char(seed + i * 7);
    }
    void Save(const std::string& path) const { std::ofstream(path, std::ios::binary) << bytes; }
};

constexpr uint32_t kMicro = 0xA1B2C3D4, kNano = 0xA1B23C4D;

// Enough records of mixed lengths to cross the reader's buffer many times, with one record
// longer than a whole read.
void ManyRecords(FileBuilder& f, bool nano)
{
    for (uint32_t i = 0; i < 3000; ++i) {
        const uint32_t n = 42 + (i * 397) % 1473;
        f.Add(1700000000 + i / 50, nano ? (i % 50) * 20'000'123 : (i % 50) * 20'001, n, n, uint8_t(i));
    }
    f.Add(1700000100, 5, 200'000, 200'000, 9);
    f.Add(1700000100, 6, 60, 60, 10);
}

struct ReaderCase
{
    const char* name;
    bool claimed; // read by the reader itself; otherwise left to the library
    std::function<void(FileBuilder&)> build;
};

const ReaderCase kCases[] = {
    {"little-endian microseconds", true, [](FileBuilder& f) { f.Header(kMicro), ManyRecords(f, false); }},
    {"big-endian microseconds", true,
     [](FileBuilder& f) { f.big = true, f.Header(kMicro), ManyRecords(f, false); }},
    {"little-endian nanoseconds", true, [](FileBuilder& f) { f.Header(kNano), ManyRecords(f, true); }},
    {"big-endian nanoseconds", true,
     [](FileBuilder& f) { f.big = true, f.Header(kNano), ManyRecords(f, true); }},
    {"records cut by the snapshot length", true,
     [](FileBuilder& f) { f.Header(kMicro, 96), f.Add(1, 2, 96, 1514, 1), f.Add(1, 3, 60, 60, 2); }},
    {"record longer than the file's snapshot length", true,
     [](FileBuilder& f) { f.Header(kMicro, 100), f.Add(1, 2, 300, 300, 1), f.Add(1, 3, 60, 60, 2); }},
    {"snapshot length 0", true, [](FileBuilder& f) { f.Header(kMicro, 0), f.Add(1, 2, 70'000, 70'000, 1); }},
    {"record beyond the largest length", true,
     [](FileBuilder& f) { f.Header(kMicro, 0), f.Add(1, 2, 60, 60, 1), f.Add(1, 3, 300'000, 300'000, 2); }},
    {"last record cut short", true,
     [](FileBuilder& f) {
         f.Header(kMicro), f.Add(1, 2, 60, 60, 1), f.Add(1, 3, 214, 214, 2);
         f.bytes.resize(f.bytes.size() - 100);
     }},
    {"last record header cut short", true,
     [](FileBuilder& f) {
         f.Header(kMicro), f.Add(1, 2, 60, 60, 1), f.Add(1, 3, 60, 60, 2);
         f.bytes.resize(f.bytes.size() - 60 - 7);
     }},
    {"header only", true, [](FileBuilder& f) { f.Header(kMicro); }},
    {"empty file", false, [](FileBuilder&) {}},
    {"short file header", false, [](FileBuilder& f) { f.Header(kMicro), f.bytes.resize(20); }},
    {"version 2.2", false, [](FileBuilder& f) { f.Header(kMicro, 65535, 1, 2), f.Add(1, 2, 60, 60, 1); }},
    {"Linux cooked link type", false,
     [](FileBuilder& f) { f.Header(kMicro, 65535, 113), f.Add(1, 2, 60, 60, 1); }},
    {"pcapng", false,
     [](FileBuilder& f) {
         // A section header block and an interface description block for Ethernet.
         f.U32(0x0A0D0D0A), f.U32(28), f.U32(0x1A2B3C4D), f.U16(1), f.U16(0), f.U32(0xFFFFFFFF),
             f.U32(0xFFFFFFFF), f.U32(28);
         f.U32(1), f.U32(20), f.U16(1), f.U16(0), f.U32(65535), f.U32(20);
     }},
};

} // namespace

// Every case read by the library and by the reader: the reader claims the classic files it
// reads and hands out the same records and the same end as the library; the others it
// leaves alone.
TEST(PcapFileReader, ReadsClassicFilesAsTheLibraryDoesAndLeavesTheRestToIt)
{
    ASSERT_TRUE(qvn::net::LoadPcapLibrary());
    TempTree t;
    pcap_file_reader reader; // one reader for every file, as a replay reopens its file
    for (const ReaderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        FileBuilder f;
        c.build(f);
        const std::string path = (t / "case.pcap").string();
        f.Save(path);
        const Reading library = ReadWithLibrary(path);
        ASSERT_EQ(reader.open(path), c.claimed);
        if (!c.claimed)
            continue;
        const Reading own = ReadWithReader(reader);
        EXPECT_EQ(own.end, library.end);
        ASSERT_EQ(own.records.size(), library.records.size());
        for (size_t i = 0; i < own.records.size(); ++i)
            ASSERT_EQ(own.records[i], library.records[i]) << "record " << i;
    }
}

TEST(PcapFileReader, MissingFileIsNotClaimedAndAReopenStartsAgain)
{
    TempTree t;
    pcap_file_reader reader;
    EXPECT_FALSE(reader.open((t / "missing.pcap").string()));
    FileBuilder f;
    f.Header(kMicro);
    f.Add(1, 2, 60, 60, 1);
    f.Add(1, 3, 60, 60, 2);
    const std::string path = (t / "two.pcap").string();
    f.Save(path);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(reader.open(path));
        pcap_pkthdr h{};
        const uint8_t* bytes = nullptr;
        ASSERT_EQ(reader.next(h, bytes), 1);
        EXPECT_EQ(h.ts.tv_usec, 2);
        ASSERT_EQ(reader.next(h, bytes), 1);
        EXPECT_EQ(bytes[0], 2);
        EXPECT_EQ(reader.next(h, bytes), 0);
        EXPECT_EQ(reader.next(h, bytes), 0); // the end stays the end
    }
}
