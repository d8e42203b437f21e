/*
 * Exercises SIPCall against a CDualChannelPort: linking a terminal's RTP streams, pausing and
 * resuming the port's call state, and linking once the terminal is gone. The fixture names the
 * terminal alice with serial 1000 and takes the call's id from it, so those values appear in the
 * stream names and log lines below.
 */
#include "capture/SIPCall.h"

#include <gtest/gtest.h>

#include "capture/DualChannelPort.h"
#include "capture/MultiZyR.h"
#include "capture/Terminal.h"
#include "capture/tests/support/LogCapture.h"
#include "tests/support/TempTree.h"

namespace {

class SIPCallTest : public ::testing::Test
{
protected:
    SIPCallTest()
    {
        terminal->name = "alice";
        terminal->serial = 1000;
        call.callId = terminal->CallName();
        address.SetV4(10, 0, 0, 20);
    }
    TempTree tree;
    LogCapture log;
    std::shared_ptr<Terminal> terminal = std::make_shared<Terminal>();
    SIPCall call{terminal, false, 1700000000};
    IPAddressHolder address;
    CDualChannelPort port;
};

TEST_F(SIPCallTest, StreamsAreNamedBySideAndRegisteredOnce)
{
    SessionMedia media;
    media.payloadType = 8;
    // Linking each side twice shows that a repeat updates the existing stream rather than adding
    // one. Two streams remain, and the update is logged once per side.
    for (int round = 0; round < 2; ++round) {
        call.LinkStream(&port, media, 1, address, 20000, true, false);
        call.LinkStream(&port, media, 1, address, 20000, false, false);
    }
    ASSERT_EQ(call.streams.size(), 2u);
    // Streams are keyed as name@address&port&side. The side is out for the stream that matches on
    // source and in for the other.
    const RTPStream& local = *call.streams.at("alice@10.0.0.20&20000&out");
    const RTPStream& remote = *call.streams.at("alice@10.0.0.20&20000&in");
    EXPECT_TRUE(local.IsLocal());
    EXPECT_TRUE(local.MatchOnSource());
    EXPECT_FALSE(remote.MatchOnSource());
    EXPECT_EQ(local.Media().port, 20000);
    EXPECT_EQ(local.Media().payloads.size(), 7u); // the default formats
    EXPECT_TRUE(log.Has("1000 Local RTP 10.0.0.20:20000 Enc=PCMA active=false\n"));
    EXPECT_EQ(log.Count("already exists, updating SDP"), 2);
    EXPECT_EQ(call.StreamPort(), 0);
}

TEST_F(SIPCallTest, PauseKeepsTheCallsStateOnceAndResumeBringsItBack)
{
    SessionMedia media;
    call.LinkStream(&port, media, 1, address, 20000, true, false);
    call.LinkStream(&port, media, 1, address, 20000, false, false);
    port.SetCallState(CALL_OUTGOING);
    call.Pause();
    // The second Pause must not overwrite the state the first one saved, or Resume would bring
    // back CALL_PAUSED instead of CALL_OUTGOING.
    call.Pause();
    EXPECT_EQ(port.GetCallState(), CALL_PAUSED);
    call.Resume();
    EXPECT_EQ(port.GetCallState(), CALL_OUTGOING); // never idle in the middle of a call
    EXPECT_FALSE(call.IsPaused());
}

TEST_F(SIPCallTest, AGoneTerminalLinksNothing)
{
    terminal.reset();
    SessionMedia media;
    call.LinkStream(&port, media, 1, address, 20000, true, false);
    EXPECT_TRUE(call.streams.empty());
    EXPECT_EQ(call.StreamPort(), -1);
}

} // namespace
