/*
 * Tests TerminalManager by building UNISTIM payloads byte by byte, wrapping each in a UDP frame
 * and passing it through ProcessPacket against four dual-channel ports, then checking the ports'
 * call states and texts, the terminal and call tables, and the captured log. The fixture's Make
 * gives the manager a settings lookup that reads a map and a clock that reads the fixture's `now`,
 * so a test moves time just by adding to `now`. Serials start at 1000 and the channel limit is the
 * four ports, which most tests depend on.
 */
#include "capture/TerminalManager.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

#include "capture/DualChannelPort.h"
#include "capture/MultiZyR.h"
#include "capture/ProcessPacket.h"
#include "capture/tests/support/LogCapture.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Settings = std::map<std::string, std::string>;

const uint8_t kServer[4] = {10, 0, 0, 1};
const uint8_t kManagerPhone[4] = {10, 0, 0, 20};
const uint8_t kPhone2[4] = {10, 0, 0, 21};
const uint8_t kGateway[4] = {10, 0, 0, 50};

// Lays out one command as address, length, command code and parameters. The length counts the
// three leading bytes, so KeyRelease(5) gives {0x99, 4, 0x00, 5}. Parameters must stay at or under
// 252 bytes for the length to fit in a byte.
Bytes Cmd(uint8_t address, uint8_t command, Bytes params)
{
    Bytes c{address, static_cast<uint8_t>(3 + params.size()), command};
    for (uint8_t b : params)
        c.push_back(b);
    return c;
}

// Prefixes the six header bytes. As the decoder test reads them, bytes 0 to 3 are a little-endian
// sequence number, byte 4 the type and byte 5 the payload type, where 1 is an aggregate of
// commands.
Bytes Unistim(std::initializer_list<Bytes> commands)
{
    Bytes p{0, 0, 1, 0, 2, 1};
    for (const Bytes& c : commands)
        p.insert(p.end(), c.begin(), c.end());
    return p;
}

Bytes OpenStream(uint8_t rx, uint8_t tx, uint16_t phoneRtp = 20000)
{
    return Cmd(0x16, 0x30,
               {rx, tx, 8,    8,    1, 0, 0,  0, 0, 0, 0, uint8_t(phoneRtp >> 8), uint8_t(phoneRtp),
                0,  0,  0x75, 0x30, 0, 0, 10, 0, 0, 50});
}

// Key codes 0 to 9 are taken as those digits, as the decoder test shows for 0x07 giving "7".
Bytes KeyRelease(uint8_t key)
{
    return Cmd(0x99, 0x00, {key});
}
// A report of 1 ends the call and a report of 0 does not, as
// AFailureReportEndsTheCallOnlyWhenItIsAFailure checks.
Bytes ManagerReport(uint8_t value)
{
    return Cmd(0x96, 0x0F, {value});
}
// The decoder acts on this close only with both parameters; with one it is skipped.
Bytes Close()
{
    return Cmd(0x16, 0x31, {1, 2});
}

class TerminalManagerTest : public ::testing::Test
{
protected:
    // The extensions file is written only for a non-empty list, but its path is always passed. The
    // settings lambda copies the map and returns an empty string for a missing key. The clock
    // lambda captures this, so later changes to `now` are seen.
    std::unique_ptr<TerminalManager> Make(const Settings& settings, const std::string& extensions = "")
    {
        std::string path = (tree / "extensions.txt").string();
        if (!extensions.empty())
            std::ofstream(path) << extensions;
        auto tm = std::make_unique<TerminalManager>(
            [settings](const std::string& key) {
                auto found = settings.find(key);
                return found == settings.end() ? std::string() : found->second;
            },
            [this] { return now; }, path);
        tm->SetSerialBase(1000);
        tm->SetChannelLimit(static_cast<int>(ports.size()));
        tm->SetPorts(ports);
        return tm;
    }

    // The frame is built with room for the payload, which is copied in after the frame's first 42
    // bytes. The ASSERT returns from Send at once if the frame does not parse, so the packet never
    // reaches the manager.
    void Send(TerminalManager& tm, const uint8_t* src, const uint8_t* dst, uint16_t sport, uint16_t dport,
              const Bytes& payload, bool setup = false)
    {
        Bytes frame = testpcap::UdpFrame(src, dst, sport, dport, 0, payload.size());
        std::memcpy(frame.data() + 42, payload.data(), payload.size());
        CQVIP packet;
        ASSERT_TRUE(packet.Parse(frame.data(), frame.size()));
        ProcessPacket(packet, tm, setup, std::memcmp(src, kServer, 4) == 0, 1000, ports, nullptr);
    }
    // The server uses port 7000 and a phone uses 5000, matching the PhonePort settings the tests
    // configure.
    void FromServer(TerminalManager& tm, const Bytes& payload, const uint8_t* phone = kManagerPhone)
    {
        Send(tm, kServer, phone, 7000, 5000, payload);
    }
    void FromPhone(TerminalManager& tm, const Bytes& payload, const uint8_t* phone = kManagerPhone)
    {
        Send(tm, phone, kServer, 5000, 7000, payload);
    }
    static Settings OnePhone()
    {
        return {{"SerialNo", "1000"},
                {"ServerIPAddr", "10.0.0.1"},
                {"PhoneIP_1000", "10.0.0.20"},
                {"PhonePort_1000", "5000"}};
    }

    TempTree tree;
    LogCapture log;
    // The manager's clock, in seconds; tests advance it to drive timeouts and the call map's
    // packet times.
    int64_t now = 1700000000;
    std::array<CDualChannelPort, 4> ports;
};

// Configure(100, 10) looks at serials 100 to 109, so serial 110 is left out. A MAC alone makes no
// terminal, but a port, even an unparsable one, or a URI does. Port 70000 keeps its low 16 bits,
// 4464. With FilterOnMAC, 00:11:22:33:44:55 is stored byte-reversed with the top two bytes set.
// Channels follow serial order.
TEST_F(TerminalManagerTest, ConfigureTakesThePortsThatHaveKeys)
{
    struct Case
    {
        Settings settings;
        bool filterOnMAC;
        std::vector<int64_t> serials;
        int64_t mac;
        uint16_t port;
    };
    const Case cases[] = {
        {{{"PhoneIP_105", "10.0.0.5"}}, false, {105}, 0, 0},
        {{{"PhoneMAC_103", "00:11:22:33:44:55"}}, false, {}, 0, 0},
        {{{"PhoneIP_101", "10.0.0.5"}, {"PhoneMAC_101", "00:11:22:33:44:55"}}, false, {101}, 0, 0},
        {{{"PhoneIP_101", "10.0.0.5"}, {"PhoneMAC_101", "00:11:22:33:44:55"}},
         true,
         {101},
         static_cast<int64_t>(0xFFFF554433221100ull),
         0},
        {{{"PhonePort_102", "five"}, {"PhoneURI_104", "alice"}}, false, {102, 104}, 0, 0},
        {{{"PhonePort_100", "70000"}}, false, {100}, 0, 70000 & 0xFFFF},
        {{{"PhoneIP_110", "10.0.0.5"}}, false, {}, 0, 0}, // beyond the count
    };
    for (const Case& c : cases) {
        Settings s = c.settings;
        if (c.filterOnMAC)
            s["FilterOnMAC"] = "true";
        auto tm = Make(s);
        ASSERT_EQ(tm->Configure(100, 10), static_cast<int>(c.serials.size()));
        for (size_t i = 0; i < c.serials.size(); ++i) {
            EXPECT_EQ(tm->Terminals()[i]->serial, c.serials[i]);
            EXPECT_EQ(tm->Terminals()[i]->channel, static_cast<int>(i));
        }
        if (!c.serials.empty()) {
            EXPECT_EQ(tm->Terminals()[0]->mac, c.mac);
            EXPECT_EQ(tm->Terminals()[0]->port, c.port);
        }
    }
    EXPECT_TRUE(log.Has("Configuration for Port 105\n\tPhoneIP=10.0.0.5\n"));
}

// With no settings, each new MAC takes the next serial from the base and the next channel, and its
// port is numbered and addressed. MAC 0x21 seen again returns serial 1001 rather than a new
// terminal, and a fifth phone is refused at the limit of four.
TEST_F(TerminalManagerTest, RegistrationCountsSerialsFromTheBaseUpToTheLimit)
{
    auto tm = Make({}); // setup mode: no configuration, phones are known again by MAC
    IPAddressHolder a;
    for (int i = 0; i < 4; ++i) {
        a.SetV4(10, 0, 0, 20 + i);
        auto t = tm->RegisterPhone("10.0.0." + std::to_string(20 + i), a, 5000, true, 0, 0x20 + i);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->serial, 1000 + i);
        EXPECT_EQ(t->channel, i);
        EXPECT_EQ(ports[i].GetPortNumber(), 1000 + i);
        EXPECT_EQ(ports[i].GetText(EVENT_ADDRESS), "10.0.0." + std::to_string(20 + i) + ":5000");
    }
    a.SetV4(10, 0, 0, 21);
    auto again = tm->RegisterPhone("10.0.0.21", a, 5000, true, 0, 0x21);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->serial, 1001);
    a.SetV4(10, 0, 0, 99);
    EXPECT_FALSE(tm->RegisterPhone("10.0.0.99", a, 5000, true, 0, 0x99));
    EXPECT_TRUE(
        log.Has("1000 - Reached maximum of keysets allowed (4). Terminal '10.0.0.99' not registered.\n"));
}

TEST_F(TerminalManagerTest, NameMatchesYieldToAddressesUnlessOnlyTheDestinationIsKnown)
{
    auto tm = Make({{"PhoneURI_1000", "10.0.0.20"},
                    {"PhoneURI_1001", "10.0.0.1"},
                    {"PhoneIP_1001", "10.0.0.1"},
                    {"PhonePort_1001", "7000"}});
    tm->Configure(1000, 2);
    Bytes frame = testpcap::UdpFrame(kServer, kManagerPhone, 7000, 5000, 0, 8);
    CQVIP packet(frame.data(), frame.size());
    std::shared_ptr<Terminal> a, b;
    // Both found by name: the address look-ups replace them (the phone has no address).
    EXPECT_TRUE(tm->MatchTerminals(packet, a, b));
    EXPECT_EQ(a, tm->Terminals()[1]);
    EXPECT_FALSE(b);
    tm->RemoveTerminalByName("10.0.0.1");
    EXPECT_TRUE(tm->MatchTerminals(packet, a, b));
    EXPECT_FALSE(a);
    EXPECT_EQ(b, tm->Terminals()[0]);
}

// The first call passes the chunk without its trailing 0 and yields no number. The second passes
// the whole array, 0 included, and yields "4711". A "Last Call:" line gives none.
TEST_F(TerminalManagerTest, DisplayChunksGiveTheNumberOnlyWhenComplete)
{
    Terminal t;
    const uint8_t chunk[] = {0x01, 'C', 'a', 'l', 'l', ':', ' ', '4', '7', '1', '1', 0};
    t.ParseDisplayText({chunk, sizeof chunk - 1});
    EXPECT_EQ(t.displayCallerId, "");
    t.ParseDisplayText(chunk);
    EXPECT_EQ(t.displayCallerId, "4711");
    const uint8_t last[] = {0x01, 'L', 'a', 's', 't', ' ', 'C', 'a', 'l', 'l', ':', '9', 0};
    t.displayCallerId.clear();
    t.ParseDisplayText(last);
    EXPECT_EQ(t.displayCallerId, "");
}

// Keys 0, 1 and 2 are dialled. An open with only a receive stream (transmit 0xFF) makes the call
// but leaves the port idle. The open that supplies transmit stream 3 starts it as outgoing with
// caller ID "012".
TEST_F(TerminalManagerTest, ACallStartsOnceBothStreamIdsAreKnown)
{
    auto tm = Make(OnePhone());
    tm->Configure(1000, 4);
    FromPhone(*tm, Unistim({KeyRelease(0), KeyRelease(1), KeyRelease(2)}));
    FromServer(*tm, Unistim({OpenStream(2, 0xFF)}));
    EXPECT_EQ(ports[0].GetCallState(), CALL_IDLE);
    ASSERT_EQ(tm->Calls().size(), 1u);
    FromServer(*tm, Unistim({OpenStream(0xFF, 3)}));
    EXPECT_EQ(ports[0].GetCallState(), CALL_OUTGOING);
    EXPECT_EQ(ports[0].GetCallerID(), "012");
    EXPECT_TRUE(log.Has("Existing=true"));
    EXPECT_EQ(log.Count("already exists, updating SDP"), 2);
    EXPECT_EQ(tm->Calls().begin()->second->streams.size(), 2u);
}

// Formats seconds the way the call map prints them, in local time, so the expected text holds in
// any time zone.
std::string LocalTime(int64_t seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
    return text;
}

// Each call of the map on its own line with its own last-packet time, whether calls share
// a second or not.
TEST_F(TerminalManagerTest, TheCallMapShowsEachCallsChannelStateAndLastPacketTime)
{
    Settings settings = OnePhone();
    settings["PhoneIP_1001"] = "10.0.0.21";
    settings["PhonePort_1001"] = "5000";
    settings["PhoneIP_1002"] = "10.0.0.22";
    settings["PhonePort_1002"] = "5000";
    const uint8_t phone3[4] = {10, 0, 0, 22};
    auto tm = Make(settings);
    tm->Configure(1000, 4);
    FromServer(*tm, Unistim({OpenStream(1, 2, 20000)}));
    FromServer(*tm, Unistim({OpenStream(1, 2, 20002)}), kPhone2);
    // The third call's last packet comes 61 seconds later than the first two, so two different
    // times are printed.
    now += 61;
    FromServer(*tm, Unistim({OpenStream(1, 2, 20004)}), phone3);
    ASSERT_EQ(tm->Calls().size(), 3u);
    log.text.clear();
    tm->DumpCallMap();
    const std::string first = LocalTime(now - 61), later = LocalTime(now);
    EXPECT_EQ(log.text, "\n***** Call Map ******\n"
                        "CallId='10.0.0.20', Channel=0, CurrCallState=" +
                            std::to_string(CALL_INCOMING) + ", LastPacketTime=" + first +
                            "\n"
                            "CallId='10.0.0.21', Channel=1, CurrCallState=" +
                            std::to_string(CALL_INCOMING) + ", LastPacketTime=" + first +
                            "\n"
                            "CallId='10.0.0.22', Channel=2, CurrCallState=" +
                            std::to_string(CALL_INCOMING) + ", LastPacketTime=" + later + "\n\n");
}

// The off-hook command (0x99/0x04) after the key release keeps the digit "5". In the next packet
// the on-hook command (0x99/0x03) comes before keys 7 and 8, and "78" is what remains.
TEST_F(TerminalManagerTest, KeyDigitsAreTakenOncePerKeyEventAndNotUndoneLaterInThePacket)
{
    auto tm = Make(OnePhone());
    tm->Configure(1000, 4);
    FromPhone(*tm, Unistim({KeyRelease(5), Cmd(0x99, 0x04, {})}));
    EXPECT_EQ(tm->Terminals()[0]->dialledDigits, "5");
    FromPhone(*tm, Unistim({Cmd(0x99, 0x03, {}), KeyRelease(7), KeyRelease(8)}));
    EXPECT_EQ(tm->Terminals()[0]->dialledDigits, "78");
}

TEST_F(TerminalManagerTest, AFailureReportEndsTheCallOnlyWhenItIsAFailure)
{
    auto tm = Make(OnePhone());
    tm->Configure(1000, 4);
    FromServer(*tm, Unistim({OpenStream(1, 2)}));
    ASSERT_EQ(ports[0].GetCallState(), CALL_INCOMING);
    // Report 0 leaves the incoming call as it is; report 1 removes it and returns the port to
    // idle.
    FromPhone(*tm, Unistim({ManagerReport(0)}));
    EXPECT_EQ(ports[0].GetCallState(), CALL_INCOMING);
    FromPhone(*tm, Unistim({ManagerReport(1)}));
    EXPECT_EQ(ports[0].GetCallState(), CALL_IDLE);
    EXPECT_TRUE(tm->Calls().empty());
    EXPECT_TRUE(log.Has("Call Failed (reason=1), removing"));
}

// A reset of the table (device control 0) in the middle of a call: the call ends on its port
// when the phone's call ends, and the configured phone's next call is heard. (The call never
// ended, and no call was heard any more.)
TEST_F(TerminalManagerTest, AResetOfTheTableKeepsTheCallInProgressAndTheConfiguredPhones)
{
    auto tm = Make(OnePhone());
    tm->Configure(1000, 4);
    FromServer(*tm, Unistim({OpenStream(1, 2)}));
    ASSERT_EQ(ports[0].GetCallState(), CALL_INCOMING);
    // A reset during the call keeps the terminal that is in a call, so the close that follows
    // still reaches port 0.
    tm->ResetTable();
    EXPECT_EQ(tm->Terminals().size(), 1u);
    FromServer(*tm, Unistim({Close()}));
    EXPECT_EQ(ports[0].GetCallState(), CALL_IDLE);
    EXPECT_TRUE(tm->Calls().empty());
    // A reset between calls keeps the configured phone on serial 1000 and channel 0, so its next
    // call is heard on the same port.
    tm->ResetTable(); // between calls
    ASSERT_EQ(tm->Terminals().size(), 1u);
    EXPECT_EQ(tm->Terminals()[0]->serial, 1000);
    EXPECT_EQ(tm->Terminals()[0]->channel, 0);
    FromServer(*tm, Unistim({OpenStream(1, 2)}));
    EXPECT_EQ(ports[0].GetCallState(), CALL_INCOMING);
    FromServer(*tm, Unistim({Close()}));
    EXPECT_EQ(ports[0].GetCallState(), CALL_IDLE);
    EXPECT_TRUE(log.Has(
        "TerminalManager - 1 phones in or starting a call kept, 0 configured phones set up again.\n"));
}

// In setup mode the phones the reset forgets are those learned from the traffic: a reset
// empties the table, and the next phone seen takes the first port again.
TEST_F(TerminalManagerTest, AResetInSetupModeForgetsTheRegisteredPhones)
{
    // No settings means setup mode: the two phones learned from traffic are dropped on reset, and
    // a phone seen again starts over at serial 1000.
    auto tm = Make({});
    IPAddressHolder a;
    for (int i = 0; i < 2; ++i) {
        a.SetV4(10, 0, 0, 20 + i);
        ASSERT_TRUE(tm->RegisterPhone("10.0.0." + std::to_string(20 + i), a, 5000, true, 0, 0x20 + i));
    }
    tm->ResetTable();
    EXPECT_TRUE(tm->Terminals().empty());
    a.SetV4(10, 0, 0, 21);
    auto t = tm->RegisterPhone("10.0.0.21", a, 5000, true, 0, 0x21);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->serial, 1000);
}

TEST_F(TerminalManagerTest, APhoneKnownThroughTheExtensionListSeesItsCallEnd)
{
    auto tm = Make({{"PhoneURI_1000", "20"}, {"PhonePort_1000", "5000"}}, "^10\\.0\\.0\\.(\\d+)$\n");
    tm->Configure(1000, 4);
    FromServer(*tm, Unistim({OpenStream(1, 2)}));
    ASSERT_EQ(ports[0].GetCallState(), CALL_INCOMING);
    EXPECT_EQ(tm->Calls().begin()->first, "20");
    FromServer(*tm, Unistim({Close()}));
    EXPECT_EQ(ports[0].GetCallState(), CALL_IDLE);
    EXPECT_FALSE(log.Has("ERROR not found"));
}

TEST_F(TerminalManagerTest, ASilentCallEndsOnItsPortAfterSixHundredSeconds)
{
    auto tm = Make(OnePhone());
    tm->Configure(1000, 4);
    FromServer(*tm, Unistim({OpenStream(1, 2)}));
    ASSERT_EQ(ports[0].GetCallState(), CALL_INCOMING);
    // At exactly 600 silent seconds the call is kept. At 601 the scan is skipped because the last
    // one was a second ago. At 661 the call is removed and its port set to idle.
    now += 600;
    tm->CleanupDeadCalls();
    EXPECT_EQ(tm->Calls().size(), 1u);
    now += 1;
    tm->CleanupDeadCalls(); // within a minute of the last scan: not yet
    EXPECT_EQ(tm->Calls().size(), 1u);
    now += 60;
    tm->CleanupDeadCalls();
    EXPECT_TRUE(tm->Calls().empty());
    EXPECT_EQ(ports[0].GetCallState(), CALL_IDLE);
    EXPECT_TRUE(log.Has("Call 10.0.0.20 has timed out. Removing.\n"));
}

TEST_F(TerminalManagerTest, RTPReachesTheStreamsOfAStartedCall)
{
    auto tm = Make(OnePhone());
    tm->Configure(1000, 4);
    // The monitor is switched on before any RTP arrives, so the port keeps the audio that
    // ReadAudio counts.
    ports[0].SetAudioMonitor(1);
    FromServer(*tm, Unistim({OpenStream(1, 2)}));
    for (uint16_t i = 0; i < 150; ++i) {
        Bytes rtp{0x80, 8, uint8_t(i >> 8), uint8_t(i), 0, 0, uint8_t((i * 160) >> 8), uint8_t(i * 160), 0, 0,
                  0,    1};
        rtp.resize(12 + 160, 0xD5);
        Send(*tm, kGateway, kManagerPhone, 30000, 20000, rtp);
        Send(*tm, kManagerPhone, kGateway, 20000, 30000, rtp);
        Send(*tm, kGateway, kPhone2, 30000, 20000, rtp); // not this call's
    }
    EXPECT_GE(ports[0].ReadAudio(0, nullptr, nullptr, nullptr), 8000);
    EXPECT_TRUE(
        log.Has("RTP Packet From 10.0.0.50:30000 To 10.0.0.20:20000 SessionID=10.0.0.20@10.0.0.20&20000&in"));
}

// Streams are found through an index by address and port: a packet between two watched
// phones feeds a stream of each call, and streams linked later are found too.
TEST_F(TerminalManagerTest, RTPFeedsEveryCallThatTakesItAndStreamsLinkedLater)
{
    Settings settings = OnePhone();
    settings["PhoneIP_1001"] = "10.0.0.21";
    settings["PhonePort_1001"] = "5000";
    auto tm = Make(settings);
    tm->Configure(1000, 4);
    FromServer(*tm, Unistim({OpenStream(1, 2, 20000)}));
    FromServer(*tm, Unistim({OpenStream(1, 2, 20002)}), kPhone2);
    ASSERT_EQ(tm->Calls().size(), 2u);
    auto received = [&](const std::string& suffix) {
        std::vector<std::string> names;
        for (const auto& [id, call] : tm->Calls())
            for (const auto& [name, stream] : call->streams)
                if (stream->HasReceivedPackets() && name.ends_with(suffix))
                    names.push_back(name);
        return names;
    };
    Bytes rtp{0x80, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    rtp.resize(12 + 160, 0xD5);
    Send(*tm, kManagerPhone, kPhone2, 20000, 20002, rtp);
    EXPECT_EQ(received("&out"), std::vector<std::string>{"10.0.0.20@10.0.0.20&20000&out"});
    EXPECT_EQ(received("&in"), std::vector<std::string>{"10.0.0.21@10.0.0.21&20002&in"});
    // The first phone's stream is opened again on another port: its call gains streams.
    FromServer(*tm, Unistim({OpenStream(1, 2, 20010)}));
    Send(*tm, kGateway, kManagerPhone, 30000, 20010, rtp);
    EXPECT_EQ(received("&in"),
              (std::vector<std::string>{"10.0.0.20@10.0.0.20&20010&in", "10.0.0.21@10.0.0.21&20002&in"}));
}

} // namespace

namespace {

TEST_F(TerminalManagerTest, PublishAndClearTheTerminalsTexts)
{
    // Serial 1000 has no keys, so only 1001 is configured, and it takes channel 0 and ports[0].
    // The 80-character URI is cut to the 63 the port holds, and the unset MAC prints as zeros.
    auto tm = Make({{"PhoneIP_1001", "10.0.0.21"},
                    {"PhonePort_1001", "5000"},
                    {"PhoneURI_1001", std::string(80, 'n')},
                    {"PhoneVLAN_1001", "100"}});
    tm->Configure(1000, 4);
    tm->PublishTerminals();
    EXPECT_EQ(ports[0].GetText(EVENT_ADDRESS), "10.0.0.21:5000");
    EXPECT_EQ(ports[0].GetText(EVENT_URI), std::string(63, 'n')); // bounded by the port's field
    EXPECT_EQ(ports[0].GetText(EVENT_VLAN), "100");
    EXPECT_EQ(ports[0].GetText(EVENT_MAC), "00:00:00:00:00:00");
    ports[0].SetCodecText("PCMA");
    // Clear(true) empties the table, sets the port back to not initialised and clears every text,
    // including the codec set just before.
    tm->Clear(true);
    EXPECT_TRUE(tm->Terminals().empty());
    EXPECT_EQ(ports[0].GetStatus(), DEVICE_STATUS_NOT_INITIALISED);
    for (int event : {EVENT_ADDRESS, EVENT_URI, EVENT_VLAN, EVENT_MAC, EVENT_CODEC})
        EXPECT_EQ(ports[0].GetText(event), "");
    EXPECT_TRUE(log.Has("TerminalManager - clearing terminals database.\n"));
}

} // namespace
