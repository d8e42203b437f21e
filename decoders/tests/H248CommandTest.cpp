// The H.248 command model: lookups never insert, adders key by the object's own ID and
// replace, text keys order byte-wise.
#include <gtest/gtest.h>

#include "decoders/H248Command.h"

using Command = H248Command;

// Exercises the H.248 command tree of contexts, terminations, streams, events, signals and
// parameters, whose nodes are shared pointers looked up by key. Each test builds nodes directly,
// links them with the Add methods and reads them back with the Find methods. It checks that a
// lookup on a missing key returns null and adds nothing, and that adding an object under an
// existing key replaces the old one. It also checks that contexts iterate in byte-wise key order
// and that a node outlives the tree that held it.
TEST(H248Command, NewObjectsStartEmpty)
{
    Command c(Command::kReply, 10003);
    EXPECT_EQ(c.type, 2);
    EXPECT_EQ(c.transactionId, 10003u);
    EXPECT_TRUE(c.contexts.empty());

    Command::Termination t("A4444");
    EXPECT_EQ(t.kind, 0);
    EXPECT_TRUE(t.streams.empty() && t.events.empty() && t.signals.empty());

    Command::Stream s(7);
    EXPECT_EQ(s.id, 7);
    EXPECT_EQ(s.mode, 0);
    EXPECT_FALSE(s.reserveValue || s.reserveGroup);
    EXPECT_TRUE(s.local.empty() && s.remote.empty() && s.properties.empty());

    // A parameter keeps its relation character exactly as given, so '<' is stored, not only '='.
    Command::Signal::Parameter p("dur", '<', "30");
    EXPECT_EQ(p.name, "dur");
    EXPECT_EQ(p.relation, '<');
    EXPECT_EQ(p.value, "30");
}

TEST(H248Command, LookupsFindOrGiveEmptyAndNeverInsert)
{
    Command c(Command::kRequest, 1);
    // A map's operator[] would insert an empty entry here; the emptiness check right after shows
    // FindContext does not.
    EXPECT_EQ(c.FindContext("2000"), nullptr);
    EXPECT_TRUE(c.contexts.empty());

    auto ctx = std::make_shared<Command::Context>("2000");
    c.AddContext(ctx);
    EXPECT_EQ(c.FindContext("2000"), ctx);
    EXPECT_EQ(ctx->FindTermination("A4444"), nullptr);

    auto t = std::make_shared<Command::Termination>("A4444");
    ctx->AddTermination(t);
    EXPECT_EQ(ctx->FindTermination("A4444"), t);
    // Each lookup on the fresh termination returns null, and the check below confirms none of the
    // three containers gained an entry.
    EXPECT_EQ(t->FindStream(1), nullptr);
    EXPECT_EQ(t->FindEvent("2222"), nullptr);
    EXPECT_EQ(t->FindSignal("cg/rt"), nullptr);
    EXPECT_TRUE(t->streams.empty() && t->events.empty() && t->signals.empty());

    auto e = std::make_shared<Command::Event>("2222");
    EXPECT_EQ(e->FindItem("al/of"), nullptr);
    EXPECT_TRUE(e->items.empty());
}

TEST(H248Command, AddersReplaceUnderTheObjectsOwnKey)
{
    Command::Termination t("A4444");
    auto first = std::make_shared<Command::Stream>(1);
    auto second = std::make_shared<Command::Stream>(1);
    t.AddStream(first);
    t.AddStream(first); // the same object twice stays one entry
    EXPECT_EQ(t.streams.size(), 1u);
    // A different object with the same stream ID 1 takes the slot of the first, so the count stays
    // 1 and FindStream returns the newer object.
    t.AddStream(second);
    EXPECT_EQ(t.streams.size(), 1u);
    EXPECT_EQ(t.FindStream(1), second);

    auto signal = std::make_shared<Command::Signal>("cg/rt");
    t.AddSignal(signal);
    t.AddSignal(std::make_shared<Command::Signal>("al/ri"));
    EXPECT_EQ(t.FindSignal("cg/rt"), signal);
    EXPECT_EQ(t.signals.size(), 2u);

    auto event = std::make_shared<Command::Event>("1234");
    t.AddEvent(event);
    auto item = std::make_shared<Command::Signal>("al/of");
    event->AddItem(item);
    // Items are keyed by the signal's own name, so the second "al/of" replaces the first and
    // FindItem no longer returns item.
    event->AddItem(std::make_shared<Command::Signal>("al/of"));
    EXPECT_EQ(event->items.size(), 1u);
    EXPECT_NE(event->FindItem("al/of"), item);
    EXPECT_EQ(t.FindEvent("1234"), event);
}

TEST(H248Command, SignalParametersReplacePropertiesAccumulate)
{
    Command::Signal s("cg/rt");
    // Parameters are keyed by name: the second "dur" overwrites relation and value, leaving two
    // entries, dur and cad.
    s.AddParameter("dur", '=', "10");
    s.AddParameter("dur", '>', "20");
    s.AddParameter("cad", '=', "a,b");
    ASSERT_EQ(s.parameters.size(), 2u);
    EXPECT_EQ(s.parameters.at("dur")->relation, '>');
    EXPECT_EQ(s.parameters.at("dur")->value, "20");

    Command::Stream st(1);
    // Properties are appended in order with no key check, so the repeated nt/jit makes three
    // entries, with 40 at index 0 and 50 at index 2.
    st.AddProperty("nt/jit", "40");
    st.AddProperty("tdmc/gain", "2");
    st.AddProperty("nt/jit", "50");
    ASSERT_EQ(st.properties.size(), 3u);
    EXPECT_EQ(st.properties[0]->name, "nt/jit");
    EXPECT_EQ(st.properties[0]->value, "40");
    EXPECT_EQ(st.properties[2]->value, "50");
}

TEST(H248Command, TextKeysOrderByteWise)
{
    Command c(Command::kReply, 1);
    // Keys compare as byte strings, not numbers: '$' (0x24) < '*' (0x2A) < '-' (0x2D) < '1' < '9',
    // and "10" precedes "100" as its prefix, giving "$ * - 10 100 9".
    for (const char* id : {"9", "10", "-", "$", "*", "100"})
        c.AddContext(std::make_shared<Command::Context>(id));
    std::string order;
    for (const auto& [key, ctx] : c.contexts)
        order += key + " ";
    EXPECT_EQ(order, "$ * - 10 100 9 ");
}

TEST(H248Command, NodesOutliveTheirCommand)
{
    std::shared_ptr<Command::Stream> stream;
    {
        auto c = std::make_shared<Command>(Command::kReply, 1);
        auto ctx = std::make_shared<Command::Context>("1");
        auto t = std::make_shared<Command::Termination>("T");
        stream = std::make_shared<Command::Stream>(1);
        stream->local = "v=0";
        t->AddStream(stream);
        ctx->AddTermination(t);
        c->AddContext(ctx);
    }
    // A count of 1 means the command, context and termination have all released the stream, and
    // its local text survives them.
    EXPECT_EQ(stream.use_count(), 1);
    EXPECT_EQ(stream->local, "v=0");
}
