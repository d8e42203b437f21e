/*
 * Tests that CQVPcap writes classic pcap files whose record times count from the moment the file
 * was opened. ClockedPcap replaces the clock so each test moves time by hand between calls to
 * OpenFile, WritePacket and Close. testpcap::Read then parses the file back. The tests also cover
 * truncation on reopening, refusing to open through a symbolic link, the file mode, and, when
 * installed, reading the file with capinfos and tshark.
 */
#include "capture/QVPcap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "capture/QVIP.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

using namespace std::chrono;

namespace {

class ClockedPcap : public CQVPcap
{
public:
    // The start instant has an 800 ms fraction, so later steps must carry across a whole-second
    // boundary.
    system_clock::time_point now{milliseconds(1'700'000'000'800)};

protected:
    // Every timestamp CQVPcap asks for comes from the public now field, which the tests advance
    // between calls.
    system_clock::time_point Now() const override { return now; }
};

// Wraps a UDP frame between fixed addresses and ports in a CQVIP; the sequence argument differs
// per call so each record is distinct.
CQVIP Packet(uint32_t sequence)
{
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 2};
    const auto frame = testpcap::UdpFrame(a, b, 5000, 5100, sequence);
    return CQVIP(frame.data(), frame.size());
}

// Returns the command's standard output; if popen fails the pointer is null, the loop is skipped
// and the result is empty.
std::string RunCommand(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

} // namespace

TEST(QVPcap, RecordTimesCountFromTheOpeningInMilliseconds)
{
    TempTree t;
    const std::string path = (t / "1111000000_log.pcap").string();
    ClockedPcap pcap;
    ASSERT_TRUE(pcap.OpenFile(path));
    pcap.now += 250ms;
    EXPECT_TRUE(pcap.WritePacket(Packet(1)));
    pcap.now += 1650ms; // 1.9 s after an opening at .800
    EXPECT_TRUE(pcap.WritePacket(Packet(2)));
    EXPECT_FALSE(pcap.WritePacket(CQVIP())); // no frame: nothing written
    const auto records = testpcap::Read(path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].seconds, 0u);
    EXPECT_EQ(records[0].micros, 250000u);
    // 250 ms plus 1650 ms gives 1900 ms after opening, which splits into 1 second and 900000
    // microseconds.
    EXPECT_EQ(records[1].seconds, 1u);
    EXPECT_EQ(records[1].micros, 900000u);
    EXPECT_EQ(records[1].bytes.size(), Packet(2).Length());

    // Re-opening truncates and restarts the time base.
    pcap.now += 5000ms;
    ASSERT_TRUE(pcap.OpenFile(path));
    pcap.now += 10ms;
    EXPECT_TRUE(pcap.WritePacket(Packet(3)));
    EXPECT_EQ(pcap.Close(), 0);
    // Once Close has run, writes fail until the file is opened again.
    EXPECT_FALSE(pcap.WritePacket(Packet(4)));
    const auto again = testpcap::Read(path);
    ASSERT_EQ(again.size(), 1u);
    // With the old time base kept, this record would read 1900 + 5000 + 10 = 6910 ms, not 10 ms.
    EXPECT_EQ(again[0].micros, 10000u);
}

TEST(QVPcap, FileModeAndNoFollowingLinks)
{
    TempTree t;
    const std::string target = (t / "target").string(), link = (t / "link.pcap").string();
    {
        std::ofstream(target) << "keep";
    }
    std::filesystem::create_symlink(target, link);
    CQVPcap pcap;
    // Opening through a symbolic link fails and leaves the target's contents as they were; the
    // object stays closed, so the next write fails.
    EXPECT_FALSE(pcap.OpenFile(link));
    EXPECT_EQ(TempTree::ReadAll(target), "keep");
    EXPECT_FALSE(pcap.WritePacket(Packet(1)));
    const std::string path = (t / "new.pcap").string();
    ASSERT_TRUE(pcap.OpenFile(path));
    struct stat st
    {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0137, 0u); // never more than rw-r-----
    // Closing an object that was never opened still returns 0.
    EXPECT_EQ(CQVPcap().Close(), 0);
}

TEST(QVPcap, CapinfosAndTsharkReadTheFramesAndTimes)
{
    // std::system returns nonzero when either tool is missing, and the test is then skipped rather
    // than failed.
    if (std::system("tshark -v >/dev/null 2>&1 && capinfos -h >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark/capinfos are not installed";
    }
    TempTree t;
    const std::string path = (t / "dump.pcap").string();
    ClockedPcap pcap;
    ASSERT_TRUE(pcap.OpenFile(path));
    for (uint32_t i = 0; i < 3; ++i) {
        pcap.now += 400ms;
        ASSERT_TRUE(pcap.WritePacket(Packet(i)));
    }
    // capinfos -E reports the link-layer encapsulation, so the file header must declare Ethernet.
    EXPECT_NE(RunCommand("capinfos -E -c '" + path + "' 2>&1").find("Ethernet"), std::string::npos);
    EXPECT_NE(RunCommand("capinfos -c '" + path + "' 2>&1").find("Number of packets:   3"),
              std::string::npos);
    // Each 400 ms step shows up as a small epoch value because record times start from the
    // opening, not from the wall clock.
    EXPECT_EQ(RunCommand("tshark -r '" + path +
                         "' -T fields -e frame.time_epoch -e frame.len -e ip.src -e udp.dstport 2>/dev/null"),
              "0.400000000\t74\t10.0.0.1\t5100\n"
              "0.800000000\t74\t10.0.0.1\t5100\n"
              "1.200000000\t74\t10.0.0.1\t5100\n");
}
