/*
 * Tests of ChannelMapDecoder: how it maps a tracked call's ChannelMapEntry onto a device port,
 * sets that port's call state and texts, ends, clears and reaps entries, and picks a channel from
 * audio activity. Each test builds entries straight into the shared ChannelMap() table, calls one
 * decoder method with the fixture's phone list, then checks the ports, the phones, the entry and
 * the decoder's trace file. The decoder's clock is pinned to a fixed time so that durations, ring
 * times and reaping ages come out the same on every run.
 */
#include "capture/ChannelMap.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>

#include "capture/PhoneType.h"
#include "capture/Port.h"
#include "common/QVSysUtils.h"
#include "tests/support/TempTree.h"

namespace {

// The one time every decoder in these tests reads as "now"; tests derive their expected ages and
// ring times by subtracting from it.
CallTimeStamp g_now{1'700'000'000, 500};
CallTimeStamp FakeNow()
{
    return g_now;
}

// A device of four phone models, each on its own port; the decoder of port `ourPort`.
class ChannelMapTest : public ::testing::Test
{
protected:
    ChannelMapTest()
    {
        // ChannelMap() is shared by all tests, so it is emptied both here and in the destructor to
        // keep entries from leaking between tests.
        ChannelMap().clear();
        ChannelMapDecoder::SetClock(FakeNow);
        for (int i = 0; i < 4; ++i) {
            // Port numbers run 10 to 13, so the decoder of index 3 traces to a file named after
            // port 13, and the one of index 1 to port 11.
            ports[i].SetPortNumber(10 + i);
            phones[i].SetPort(&ports[i]);
            list[i] = &phones[i];
        }
    }
    ~ChannelMapTest() override
    {
        ChannelMapDecoder::SetClock(nullptr);
        ChannelMap().clear();
    }
    ChannelMapDecoder Decoder(int ourPort)
    {
        ChannelMapDecoder d(&phones[ourPort], ourPort, true);
        d.traceEnabled = true;
        d.traceFolder = (tree / "trace").string();
        std::filesystem::create_directories(d.traceFolder);
        d.callStateMode = 2;
        return d;
    }
    // ChannelMap()[] creates the entry on first use and returns the same one after that, so
    // calling Entry twice with one call reference yields the same entry.
    ChannelMapEntry& Entry(uint32_t call, int port = 0)
    {
        ChannelMapEntry& e = ChannelMap()[ChannelMapKey(10, call)];
        e.callReference = call;
        e.port = port;
        return e;
    }
    std::string TraceOf(const ChannelMapDecoder& d) { return TempTree::ReadAll(d.TracePath()); }

    TempTree tree;
    std::array<CPort, 4> ports;
    std::array<CPhoneType, 4> phones;
    std::array<CPhoneState*, 4> list{};
};

TEST_F(ChannelMapTest, AssigningOnTheSecondPairAddsTwo)
{
    ChannelMapDecoder d = Decoder(3);
    ChannelMapEntry& e = Entry(1, 3);
    e.callKind = 1;
    // Channel 1 given for the phone at index 3 ends up as channel 3: the port text keeps the
    // channel as given, and call kind 1 sets state 5, incoming external.
    d.AssignChannel(list, e, 1);
    EXPECT_EQ(e.channel, 3);
    EXPECT_EQ(ports[3].GetText(EVENT_CHANNEL), "1");
    EXPECT_EQ(phones[3].OffHookState(), 5);
    EXPECT_EQ(phones[3].RestoreState(), 5);
    EXPECT_EQ(TraceOf(d),
              "\t\t\t\tACTUAL PORT=3\nAssigned Channel=3\nSetCallState(CALL_INCOMING_EXTERNAL)\n");
    EXPECT_EQ(d.TracePath(), (tree / "trace" / "13_topbx.txt").string());

    // Once the phone is on hook, a second assignment writes the channel text again but leaves the
    // call state alone.
    phones[3].OnHookChange(1);
    ports[3].SetChannelText("");
    d.AssignChannel(list, e, 1);
    EXPECT_EQ(ports[3].GetText(EVENT_CHANNEL), "1"); // the channel text again
    EXPECT_EQ(phones[3].OffHookState(), 1);          // but not the call state
}

TEST_F(ChannelMapTest, CallStatesByDirectionAndPendingTexts)
{
    const struct
    {
        int kind, state;
        const char* trace;
    } cases[] = {{2, 7, "CALL_OUTGOING_EXTERNAL"},
                 {1, 5, "CALL_INCOMING_EXTERNAL"},
                 {0, 1, "CALL_ACTIVE"},
                 {9, 1, "CALL_ACTIVE"}};
    // Kind 2 gives state 7 (outgoing), kind 1 gives 5 (incoming), and any other kind, 0 or 9,
    // gives 1 (active); the trace is removed after each case so the next one starts a fresh file.
    for (const auto& c : cases) {
        ChannelMap().clear();
        phones[0].OnHookChange(0);
        ChannelMapDecoder d = Decoder(0);
        ChannelMapEntry& e = Entry(2);
        e.callKind = c.kind;
        e.calledParty = "200";
        e.connectedNumber = "300";
        e.dialledDigits = "47";
        d.AssignChannel(list, e, 0);
        EXPECT_EQ(phones[0].OffHookState(), c.state) << c.kind;
        EXPECT_NE(TraceOf(d).find(c.trace), std::string::npos);
        EXPECT_EQ(ports[0].GetText(EVENT_CALLED_PARTY), "200");
        EXPECT_EQ(ports[0].GetText(EVENT_CONNECTED_NO), "300");
        // Dialled digits become the phone's dialled number only on an outgoing call; otherwise
        // they are shown on its first display line.
        if (c.kind == 2) {
            EXPECT_EQ(phones[0].DialledDigits(), "47");
        } else {
            EXPECT_EQ(phones[0].GetLine(0).substr(0, 2), "47");
        }
        std::filesystem::remove(d.TracePath());
    }
}

TEST_F(ChannelMapTest, EndCallSetsRingTimeAndIdle)
{
    ChannelMapDecoder d = Decoder(0);
    ChannelMapEntry& e = Entry(3);
    // Ringing began 12 s before the pinned "now", so EndCall reports a ring time of "12".
    e.ringStart = {g_now.seconds - 12, 0};
    d.AssignChannel(list, e, 0);
    phones[0].SetAudioActive(true);
    d.EndCall(list, e);
    EXPECT_EQ(e.endTime.seconds, g_now.seconds);
    EXPECT_EQ(ports[0].GetText(EVENT_RING_TIME), "12");
    EXPECT_EQ(phones[0].OffHookState(), 0);
    EXPECT_FALSE(phones[0].AudioActive());
    EXPECT_EQ(ports[0].GetText(EVENT_CHANNEL), "");
    EXPECT_EQ(e.callKind, 0);

    ChannelMapEntry& none = Entry(4);
    d.EndCall(list, none); // no channel: only the entry and the trace
    EXPECT_TRUE(none.endTime.IsZero());
}

TEST_F(ChannelMapTest, ClearCallOfAnUnrecordedCall)
{
    ChannelMapDecoder d = Decoder(1);
    ChannelMapEntry& e = Entry(5, 1);
    e.startTime = {1000, 0};
    // A duration of 90061.250 s is 86400 s (1 day) plus 3661 s (01:01:01) plus 250 ms, hence the
    // trace's "1d 01:01:01.250".
    e.lastTime = {1000 + 90061, 250};
    d.ClearCall(list, e, 1, 5, 0x1234, 0x5A);
    EXPECT_TRUE(ChannelMap().empty());
    EXPECT_EQ(ports[1].GetText(EVENT_WARNING), "Call not recorded");
    EXPECT_EQ(TraceOf(d), ", Cleared CallRef=0x0000000000000005, CallDuration=1d 01:01:01.250, (NOT RECORDED)"
                          ": CR=5 CallRef=0x0000000000001234 MT=0x5a\n");
    ChannelMapEntry& other = Entry(6, 1);
    // The entry is still erased from the map, but no port gets a warning.
    d.ClearCall(list, other, 9, 6, 6, 0); // an index outside the device is not touched
    EXPECT_TRUE(ChannelMap().empty());
}

TEST_F(ChannelMapTest, ReapAfterTwelveHours)
{
    ChannelMapDecoder d = Decoder(0);
    // Ages of 43201 s and 90000 s are reaped; exactly 43200 s (twelve hours) is kept.
    Entry(7).lastTime = {g_now.seconds - 43201, g_now.milliseconds};
    Entry(8).lastTime = {g_now.seconds - 43200, g_now.milliseconds};
    Entry(9).lastTime = {g_now.seconds - 90000, 0};
    d.Reap(list);
    ASSERT_EQ(ChannelMap().size(), 1u);
    EXPECT_EQ(ChannelMap().begin()->second.callReference, 8u);
    const std::string trace = TraceOf(d);
    EXPECT_NE(trace.find("Reap Channel Map (Entries=3)\n"), std::string::npos);
    EXPECT_NE(trace.find("\tErasing CallRef=0x0000000000000007, LastTime=2023/11/14 10:13:19, LastState=-1 "
                         "(MT_NONE), Chan=-1 (-1)\n"),
              std::string::npos);
    d.Dump(list);
    EXPECT_NE(TraceOf(d).find("Channel Map (Entries=1)\n\tCallRef=0x0000000000000008"), std::string::npos);
}

TEST_F(ChannelMapTest, AudioTrigger)
{
    const struct
    {
        bool ours, other;
        int channel;
        const char* trace;
    } cases[] = {
        {false, false, -1, "\nNO ACTIVE CALLS\n"},
        {true, false, 2, " ASSUMING CHANNEL=0 (our active) "},
        {false, true, 3, " ASSUMING CHANNEL=1 (other active) "},
        {true, true, -1, "\nTWO ACTIVE CALLS, NONE PICKED\n"},
    };
    for (const auto& c : cases) {
        ChannelMap().clear();
        ChannelMapDecoder d = Decoder(2);
        phones[2].SetAudioActive(c.ours);
        phones[3].SetAudioActive(c.other);
        ChannelMapEntry& e = Entry(10, 2);
        // The trace names the channel within the pair (0 or 1), while e.channel holds the device
        // channel: 2 + 0 or 2 + 1.
        d.AudioTrigger(list, e);
        EXPECT_EQ(e.channel, c.channel);
        EXPECT_NE(TraceOf(d).find(c.trace), std::string::npos) << c.trace;
        std::filesystem::remove(d.TracePath());
    }
    // Both active and another call of the device holds channel 2: the new call takes the other.
    ChannelMap().clear();
    ChannelMapDecoder d = Decoder(2);
    phones[2].SetAudioActive(true);
    phones[3].SetAudioActive(true);
    // Channel 2 is already held by another call of the device, so with both phones active the new
    // call gets 3.
    Entry(11, 3).channel = 2;
    ChannelMapEntry& e = Entry(12, 2);
    d.AudioTrigger(list, e);
    EXPECT_EQ(e.channel, 3);
    EXPECT_NE(TraceOf(d).find(" ASSUMING CHANNEL=1 (two active) "), std::string::npos);
}

TEST_F(ChannelMapTest, ChannelsOutsideTheDeviceAreIgnored)
{
    ChannelMapDecoder d = Decoder(0);
    ChannelMapEntry& e = Entry(13);
    // Channel 7 lies outside the four ports: the entry records it, but no port text is set.
    d.AssignChannel(list, e, 7);
    EXPECT_EQ(e.channel, 7);
    d.EndCall(list, e);
    d.AssignChannel({}, e, 0); // no phones at all
    EXPECT_EQ(e.channel, 0);
    for (const CPort& port : ports)
        EXPECT_EQ(port.GetText(EVENT_CHANNEL), "");
}

TEST_F(ChannelMapTest, TracesGoToThePluginLogFolderAndStayBounded)
{
    // With no trace folder set, the file goes into the plugin log folder and is named by port
    // number and direction.
    ChannelMapDecoder fresh(&phones[1], 1, false);
    EXPECT_EQ(fresh.TracePath(), QVSysUtils::GetLogFolder() +
                                     (QVSysUtils::GetLogFolder().back() == '/' ? "" : "/") +
                                     "11_tophone.txt");
    ChannelMapDecoder d = Decoder(0);
    TempTree::WriteAll(d.TracePath(), "");
    // A trace file over kTraceLimit is started afresh by the next write, so only the new line
    // remains.
    std::filesystem::resize_file(d.TracePath(), ChannelMapDecoder::kTraceLimit + 1);
    d.Trace("fresh\n");
    EXPECT_EQ(TraceOf(d), "fresh\n");
    d.traceEnabled = false;
    d.Trace("not written\n");
    EXPECT_EQ(TraceOf(d), "fresh\n");
    // Numbers with no message type name, above or below the table, map to "UNKNOWN".
    EXPECT_STREQ(MessageTypeName(125), "MT_STATUS");
    EXPECT_STREQ(MessageTypeName(126), "UNKNOWN");
    EXPECT_STREQ(MessageTypeName(-2), "UNKNOWN");
}

} // namespace
