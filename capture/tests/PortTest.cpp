#include "capture/Port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/PortManager.h"

namespace {

struct Delivery
{
    int port, event, value;
    std::string text;
};
std::vector<Delivery> g_events;
std::vector<Delivery> g_portTexts;

void RecordEvent(int port, int event, int value)
{
    g_events.push_back({port, event, value, {}});
}
int RecordText(int port, int event, int, const char* text)
{
    g_portTexts.push_back({port, event, 0, text});
    return 0;
}

// Resets the shared manager's callbacks around each test.
class PortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_events.clear();
        g_portTexts.clear();
        port.SetPortNumber(7);
    }
    void TearDown() override
    {
        CPortManager::Instance().SetCallback(nullptr);
        CPortManager::Instance().SetTextCallback(nullptr);
    }
    std::vector<int> Drain()
    {
        std::vector<int> events;
        g_events.clear();
        while (port.PollEvent(RecordEvent))
            events.push_back(g_events.back().event);
        return events;
    }
    CPort port;
};

} // namespace

TEST_F(PortTest, ExternalCallDoesNotFallBackToInternal)
{
    port.SetCallState(CALL_INCOMING_EXTERNAL);
    port.SetCallState(CALL_INCOMING_INTERNAL);
    EXPECT_EQ(port.GetCallState(), CALL_INCOMING_EXTERNAL);
    port.SetCallState(CALL_IDLE);
    EXPECT_EQ(port.GetCallState(), CALL_IDLE);
}

TEST_F(PortTest, UnchangedCallStateRaisesNothing)
{
    port.SetCallState(CALL_ACTIVE);
    EXPECT_EQ(Drain(), std::vector<int>{EVENT_CALL_STATE});
    port.SetCallState(CALL_ACTIVE);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(PortTest, ChangeDetectingAndAlwaysStoringTexts)
{
    port.SetCallerID("5551234");
    port.SetCallerID("5551234");
    port.SetAddressText("10.0.0.5:5000");
    EXPECT_EQ(Drain(), (std::vector<int>{EVENT_CALLER_ID, EVENT_ADDRESS}));
    port.SetAddressText("10.0.0.5:5000");
    EXPECT_EQ(Drain(), std::vector<int>{EVENT_ADDRESS});
    EXPECT_EQ(port.GetCallerID(), "5551234");
}

// Made by the poll thread, never on the setter's (a capture thread).
TEST_F(PortTest, TextCallbackTakesImmediateTextsAndCallStates)
{
    CPortManager::Instance().SetCallback(RecordEvent);
    CPortManager::Instance().SetTextCallback(RecordText);
    port.SetCallerID("100");
    port.SetCodecText("G711"); // never immediate
    port.SetCallState(CALL_OUTGOING);
    EXPECT_TRUE(g_portTexts.empty());
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(port.DeliverImmediateNow(), 2);
    ASSERT_EQ(g_portTexts.size(), 1u);
    EXPECT_EQ(g_portTexts[0].event, EVENT_CALLER_ID);
    EXPECT_EQ(g_portTexts[0].text, "100");
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, EVENT_CALL_STATE);
    EXPECT_EQ(g_events[0].value, CALL_OUTGOING);
    EXPECT_EQ(Drain(), std::vector<int>{EVENT_CODEC});
}

// A host with the event callback alone: one phone's call that ends as the next begins
// reaches it as two calls, in order, each call state read with its own call state and the
// caller ID of its call: at a start (or a change of direction) the number as it stands
// before the port's next call state, at an end the number of the call that ended; a
// caller-ID event reads the number it brings.
const CPort* g_viewed = nullptr;
void RecordEventAndView(int port, int event, int value)
{
    g_events.push_back({port, event, value, g_viewed->HostText(EVENT_CALLER_ID)});
    g_events.back().value = value * 100 + g_viewed->HostCallState();
}

TEST_F(PortTest, EventCallbackAloneTakesCallStatesAndCallerIDsInOrderAsTheyWere)
{
    CPortManager::Instance().SetCallback(RecordEventAndView);
    g_viewed = &port;
    port.SetCallState(CALL_OUTGOING);
    port.SetCallerID("4711");
    port.SetCallState(CALL_IDLE);
    port.SetCallerID("");
    port.SetCallState(CALL_INCOMING);
    port.SetCallerID("555");
    port.SetCallerID("5551234");
    port.SetCallState(CALL_INCOMING_EXTERNAL);
    port.SetCallerID("05551234");
    port.SetCodecText("G711");     // no text callback: a flag, as before
    EXPECT_TRUE(g_events.empty()); // made by the poll thread, never on the setter's
    EXPECT_EQ(port.DeliverImmediateNow(), 9);
    // value * 100 + the call state the host read; the caller ID it read.
    const std::vector<std::pair<int, std::pair<int, std::string>>> expected = {
        {EVENT_CALL_STATE, {303, "4711"}},    {EVENT_CALLER_ID, {3, "4711"}},
        {EVENT_CALL_STATE, {0, "4711"}},      {EVENT_CALLER_ID, {0, ""}},
        {EVENT_CALL_STATE, {202, "5551234"}}, {EVENT_CALLER_ID, {2, "555"}},
        {EVENT_CALLER_ID, {2, "5551234"}},    {EVENT_CALL_STATE, {505, "05551234"}},
        {EVENT_CALLER_ID, {5, "05551234"}}};
    ASSERT_EQ(g_events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_events[i].event, expected[i].first) << i;
        EXPECT_EQ(g_events[i].value, expected[i].second.first) << i;
        EXPECT_EQ(g_events[i].text, expected[i].second.second) << i;
    }
    EXPECT_EQ(port.HostCallState(), CALL_INCOMING_EXTERNAL); // outside a delivery: the port as it is
    EXPECT_EQ(port.HostText(EVENT_CALLER_ID), "05551234");
    EXPECT_EQ(Drain(), std::vector<int>{EVENT_CODEC});
}

TEST_F(PortTest, EventValues)
{
    port.SetLinkStatusText("2");
    port.SetVLANText("100");
    port.SetStatus(50);
    port.PollEvent(RecordEvent);
    port.PollEvent(RecordEvent);
    port.PollEvent(RecordEvent);
    ASSERT_EQ(g_events.size(), 3u); // the cursor starts behind event 1
    EXPECT_EQ(g_events[0].event, EVENT_LINK_STATUS);
    EXPECT_EQ(g_events[0].value, 2);
    EXPECT_EQ(g_events[1].value, 100);
    EXPECT_EQ(g_events[2].event, EVENT_STATUS);
    EXPECT_EQ(g_events[2].value, 50);
}

TEST_F(PortTest, PortNumberZeroDeliversNothingAndKeepsFlags)
{
    port.SetPortNumber(0);
    port.SetStatus(1);
    EXPECT_EQ(port.PollEvent(RecordEvent), 0);
    EXPECT_TRUE(port.IsStatusPending());
}

TEST_F(PortTest, PendingEventsAreServedRoundRobin)
{
    port.SetCallerID("a");
    port.SetMACText("m");
    port.PollEvent(RecordEvent); // event 9; the cursor stays there
    port.SetCallerID("b");       // raised again behind the cursor
    port.SetStatus(2);
    EXPECT_EQ(Drain(), (std::vector<int>{EVENT_MAC, EVENT_STATUS, EVENT_CALLER_ID}));
}

TEST_F(PortTest, LongTextsAreCutToTheirField)
{
    port.SetCallerID(std::string(100, '1').c_str());
    port.SetURIText(std::string(100, 'u').c_str());
    EXPECT_EQ(port.GetCallerID().size(), 32u);
    EXPECT_EQ(port.GetText(EVENT_URI).size(), 63u);
}

TEST_F(PortTest, ControlRingsOnlyWhileMonitored)
{
    port.WriteControlPhone("abc", 3);
    EXPECT_EQ(port.ReadControlPhone(0, nullptr), 0);
    port.SetControlMonitor(1);
    port.WriteControlPBX("hello", 5);
    EXPECT_TRUE(port.IsEventPending(EVENT_CONTROL_PBX));
    port.ClearEvent(EVENT_CONTROL_PBX);
    char out[8] = {};
    EXPECT_EQ(port.ReadControlPBX(2, out), 2);
    EXPECT_TRUE(port.IsEventPending(EVENT_CONTROL_PBX));
    port.SetControlMonitor(0);
    EXPECT_EQ(port.ReadControlPBX(0, nullptr), 0);
    EXPECT_FALSE(port.IsEventPending(EVENT_CONTROL_PBX));
}

TEST_F(PortTest, IndexRaisesItsEvent)
{
    port.SetIndex(15);
    port.SetIndex(15);
    port.SetIndex(3);
    EXPECT_EQ(Drain(), std::vector<int>{16});
}
