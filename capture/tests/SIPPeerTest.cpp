// SIP traffic that sipp makes on loopback, captured by tcpdump, decoded by Decode_SIP and by
// tshark's SIP and SDP dissectors: both must read the same method, status, Call-ID, parties,
// CSeq and session description. Needs root (capture) and sipp, tcpdump and tshark.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/PluginLog.h"
#include "capture/QVIP.h"
#include "decoders/SDPDecoder.h"
#include "decoders/SIPMessage.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace {

// Runs the probe through the shell with its output discarded, and is true only when it exits 0.
bool Have(const char* probe)
{
    return std::system((std::string(probe) + " >/dev/null 2>&1").c_str()) == 0;
}

// Forks a child that runs args[0], found on PATH, with stdout and stderr going to the output file
// (created or emptied) and stdin from /dev/null. If exec fails, the child leaves through
// _exit(127), skipping the parent's atexit handlers and stream flushes. The parent gets the pid,
// or -1 when fork fails.
pid_t Start(const std::vector<std::string>& args, const std::string& output)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            dup2(fd, 1), dup2(fd, 2);
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits up to `seconds` for a child; its exit status, or -1 when it did not end.
int PeerWaitFor(pid_t pid, int seconds)
{
    // Polls every 50 ms, so 30 seconds means 600 tries. A child ended by a signal reports 128.
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        out.push_back(field);
    // getline yields no field after a trailing separator, so one is added back: "a|b|" gives a, b
    // and an empty string.
    if (!line.empty() && line.back() == separator)
        out.emplace_back();
    return out;
}

// tshark's fields per frame number.
std::map<int, std::vector<std::string>> PeerTsharkFields(const std::string& pcap)
{
    // Port 5072 is decoded as SIP, and only SIP frames are printed. The -e order fixes the
    // indexes: 0 frame, 1 method, 2 status, 3 Call-ID, 4 from, 5 to, 6 CSeq number, 7 CSeq method,
    // 8 media port, 9 m line, 10 connection address, 11 formats.
    const std::string cmd =
        "tshark -r '" + pcap +
        "' -d udp.port==5072,sip -Y sip -T fields -E separator='|' "
        "-e frame.number -e sip.Method -e sip.Status-Code -e sip.Call-ID -e sip.from.user "
        "-e sip.to.user -e sip.CSeq.seq -e sip.CSeq.method -e sdp.media.port -e sdp.media "
        "-e sdp.connection_info.address -e sdp.media.format 2>/dev/null";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::map<int, std::vector<std::string>> out;
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::vector<std::string> f = Split(text, '|');
        f.resize(12);
        // Rows are keyed by tshark's frame number, which counts from 1, so record i matches frame
        // i + 1.
        out[std::stoi(f[0])] = f;
    }
    return out;
}

std::string AddressText(const SessionMedia& media)
{
    return FormatText("%d.%d.%d.%d", media.address[0], media.address[1], media.address[2], media.address[3]);
}

TEST(SIPPeerTest, SippCallDecodesAsTsharkSeesIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "capturing on loopback needs root";
    if (!Have("command -v sipp") || !Have("command -v tcpdump") || !Have("command -v tshark"))
        GTEST_SKIP() << "sipp, tcpdump or tshark is not installed (scripts/install-deps.sh)";
    PluginLog().SetEnabled(false);
    TempTree tree;
    const std::string pcap = (tree / "sipp.pcap").string();
    ChildReaper reaper;
    // -U writes each packet out as soon as it is captured, and -Z root keeps tcpdump running as
    // root after it opens the device. The filter keeps only the two sipp ports.
    const pid_t dump =
        Start({"tcpdump", "-i", "lo", "-U", "-Z", "root", "-w", pcap, "udp port 5071 or udp port 5072"},
              (tree / "tcpdump.txt").string());
    reaper.Add(dump);
    // tcpdump writes the file header once its capture is open.
    struct stat st
    {
    };
    // Polls up to 200 × 25 ms = 5 s until the file holds the 24-byte pcap file header. This way
    // the capture is running before sipp sends its first packet.
    for (int i = 0; i < 200 && (stat(pcap.c_str(), &st) != 0 || st.st_size < 24); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_GE(st.st_size, 24) << TempTree::ReadAll(tree / "tcpdump.txt");

    const pid_t uas = Start({"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", "5072", "-m", "1", "-nostdin"},
                            (tree / "uas.txt").string());
    reaper.Add(uas);
    int uacStatus = -1;
    // The client may start before the server listens. Each try runs it for at most 30 s, and its
    // output file is emptied each time, so the failure message shows only the last try.
    for (int attempt = 0; attempt < 20 && uacStatus != 0; ++attempt) { // until the server listens
        const pid_t uac = Start({"sipp", "-sn", "uac", "127.0.0.1:5072", "-i", "127.0.0.1", "-p", "5071",
                                 "-m", "1", "-nostdin", "-recv_timeout", "3000"},
                                (tree / "uac.txt").string());
        reaper.Add(uac);
        uacStatus = PeerWaitFor(uac, 30);
    }
    ASSERT_EQ(uacStatus, 0) << TempTree::ReadAll(tree / "uac.txt");
    EXPECT_EQ(PeerWaitFor(uas, 10), 0);
    // SIGINT lets tcpdump finish writing the file and exit with 0.
    kill(dump, SIGINT);
    ASSERT_EQ(PeerWaitFor(dump, 10), 0);

    const auto peer = PeerTsharkFields(pcap);
    const auto records = testpcap::Read(pcap);
    ASSERT_GE(peer.size(), 6u); // INVITE, 180, 200, ACK, BYE, 200
    int compared = 0, withSDP = 0;
    // Frames for which tshark printed no SIP line are not in the map and are skipped.
    for (size_t i = 0; i < records.size(); ++i) {
        const auto it = peer.find(static_cast<int>(i + 1));
        if (it == peer.end())
            continue;
        const std::vector<std::string>& f = it->second;
        SCOPED_TRACE("frame " + f[0] + " " + f[1] + f[2]);
        CQVIP packet;
        ASSERT_TRUE(packet.Parse(records[i].bytes.data(), records[i].bytes.size()));
        const auto payload = packet.UDPPayload();
        SIPMessage m;
        ASSERT_TRUE(Decode_SIP(m, payload.data(), static_cast<int>(payload.size()), static_cast<int64_t>(i)));
        EXPECT_EQ(m.isRequest, !f[1].empty());
        if (m.isRequest) {
            EXPECT_EQ(SIPMessageName(m.type), f[1]);
        } else {
            EXPECT_EQ(std::to_string(m.replyCode), f[2]);
            // For a reply, the decoded type is the status class: 180 gives 1 and 200 gives 2.
            EXPECT_EQ(m.type, m.replyCode / 100);
        }
        EXPECT_EQ(m.callId, f[3]);
        EXPECT_EQ(m.fromUser, f[4]);
        EXPECT_EQ(m.toUser, f[5]);
        EXPECT_EQ(std::to_string(m.cseqNumber), f[6]);
        EXPECT_EQ(SIPMessageName(m.cseqMethod), f[7]);
        ++compared;
        // With no SDP media port, tshark saw no session description, and the decoder must report
        // no audio.
        if (f[8].empty()) {
            EXPECT_FALSE(m.hasAudio);
            continue;
        }
        ++withSDP;
        EXPECT_TRUE(m.hasAudio);
        EXPECT_EQ(std::to_string(m.media.port), f[8]);
        // The m line as tshark read it: media, port, transport, then the formats.
        std::vector<std::string> mline = Split(f[9], ' ');
        ASSERT_GE(mline.size(), 4u);
        std::vector<int> formats;
        for (size_t k = 3; k < mline.size(); ++k)
            formats.push_back(std::stoi(mline[k]));
        EXPECT_EQ(m.media.payloadType, formats.front());
        EXPECT_EQ(m.media.payloads.size(), formats.size());
        for (int format : formats) {
            ASSERT_TRUE(m.media.payloads.count(format)) << format;
            // Encoding names are only looked for as substrings of tshark's format text, not
            // matched field by field.
            EXPECT_NE(f[11].find(m.media.payloads.at(format).encodingName), std::string::npos) << f[11];
        }
        EXPECT_EQ(AddressText(m.media), f[10]);
    }
    // Every SIP frame that tshark listed must have been decoded and compared.
    EXPECT_EQ(compared, static_cast<int>(peer.size()));
    EXPECT_GE(withSDP, 2); // the INVITE's offer and the 200's answer
}

} // namespace
