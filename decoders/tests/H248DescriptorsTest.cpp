// The H.248 descriptors: what each accepts and what it leaves under the current termination.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "decoders/DecoderLog.h"
#include "decoders/H248TextParser.h"
#include "tests/support/TempTree.h"

namespace {

using Rule = bool (H248TextParser::*)();

// A parser inside a command on termination "T1", as the command rules leave it.
struct InTermination
{
    // Tests each descriptor rule of H248TextParser on its own, calling it through a member
    // pointer. A rule counts as accepting only when it returns true and leaves cursor at length.
    // The InTermination fixture makes its termination T1 current before each run, so the streams,
    // events and signals a rule records land there and can be read back with Find. The runs of one
    // fixture share T1, so what they record accumulates. The cases cover accepted spellings,
    // keyword prefixes, what each object keeps, and reading with no termination.
    H248TextParser p;
    std::shared_ptr<H248Command::Termination> t = std::make_shared<H248Command::Termination>("T1");

    // Runs the rule and reports whether it accepted all of the text.
    bool ReadsAll(std::string_view text, Rule rule)
    {
        // This is set again before every run so that each rule on this fixture records into T1,
        // whatever the previous run left current.
        p.currentTermination = t;
        p.SetInput(text);
        // Both conditions are needed: a rule can return true after a prefix, as the bare Events
        // keyword does, leaving cursor short of length.
        return (p.*rule)() && p.cursor == p.length;
    }
    // These return null when no rule has recorded that key, since Find does not insert.
    std::shared_ptr<H248Command::Stream> Stream(uint16_t id) const { return t->FindStream(id); }
    std::shared_ptr<H248Command::Signal> Signal(const std::string& name) const { return t->FindSignal(name); }
};

// Joins each parameter as name, relation character and value plus ';' in the map's key order, so
// uppercase names such as KeepActive come before lowercase ones such as dur.
std::string ParameterText(const H248Command::Signal& s)
{
    std::string out;
    for (const auto& [name, p] : s.parameters)
        out += name + static_cast<char>(p->relation) + p->value + ";";
    return out;
}

} // namespace

TEST(H248Descriptors, AcceptedAndRejectedDescriptors)
{
    struct Case
    {
        Rule rule;
        const char* text;
        bool accepted;
    } cases[] = {
        {&H248TextParser::MediaDescriptor, "Media { Stream = 1 { LocalControl { Mode = SendOnly } } }", true},
        {&H248TextParser::MediaDescriptor, "M{ST=2{L{v=0\n},R{v=0\n},O{MO=LB,RV=ON,RG=OFF,nt/jit=40}}}",
         true},
        {&H248TextParser::MediaDescriptor,
         "Media{TerminationState{ServiceStates=InService,Buffer=OFF,"
         "tdmc/ec=on}}",
         true},
        {&H248TextParser::MediaDescriptor, "Media{TS{SI=OS,BF=SP}}", true},
        {&H248TextParser::MediaDescriptor, "Media{}", false},
        {&H248TextParser::MediaDescriptor, "Media{Stream=1{Local{}}}", false}, // an octet string is not empty
        {&H248TextParser::MediaDescriptor, "Media{Stream=1{LocalControl{ReservedValue=on}}}", true},
        {&H248TextParser::MediaDescriptor, "Media{Stream=1{LocalControl{Mode=sendonly}}}", true},
        {&H248TextParser::ModemDescriptor, "MD=V18", true},
        {&H248TextParser::ModemDescriptor, "Modem[V32b,V22b,SynchISDN,X-Fax]{mdm/rate=2400}", true},
        {&H248TextParser::ModemDescriptor, "Modem=V99", false},
        {&H248TextParser::MultiplexDescriptor, "Mux=H221{A1,A2}", true},
        {&H248TextParser::MultiplexDescriptor, "MX=X+mux{ROOT}", true},
        {&H248TextParser::MultiplexDescriptor, "Mux=H221{}", false},
        {&H248TextParser::EventsDescriptor, "Events", true},
        {&H248TextParser::EventsDescriptor, "Events=12{}", true}, // an empty list is accepted
        {&H248TextParser::EventsDescriptor, "E=2223{al/on,dd/ce{DigitMap=Dialplan0}}", true},
        {&H248TextParser::EventsDescriptor, "Events=1{al/of{Embed{Signals{cg/rt},Events=2{al/on{KA}}}}}",
         true},
        {&H248TextParser::EventsDescriptor, "Events=1{dd/ce{DM={T:4,S:1L:20(12,(3-5)6)}},al/of{ST=2}}", true},
        {&H248TextParser::EventsDescriptor, "Events=1{al/of(strict=state)}",
         true}, // as the call flows write it
        {&H248TextParser::EventsDescriptor, "Events=1{al/of(strict=state}", false},
        {&H248TextParser::SignalsDescriptor, "Signals{}", true}, // stops every signal
        {&H248TextParser::SignalsDescriptor, "Signals{cg/rt}", true},
        {&H248TextParser::SignalsDescriptor, "SG{SL=5{cg/dt,cg/bt{SY=BR}},an/apf{an=3}}", true},
        {&H248TextParser::SignalsDescriptor, "Signals{cg/rt,}",
         true}, // a COMMA before '}', as tshark reads it
        {&H248TextParser::SignalsDescriptor, "Signals{cg/rt,,}", false},
        {&H248TextParser::SignalsDescriptor, "Signals{,}", false},
        {&H248TextParser::AuditDescriptor, "Audit{}", false},
        {&H248TextParser::AuditDescriptor, "AT{M,MD,MX,SG,EB,DM,SA,E,OE,PG}", true},
        {&H248TextParser::DigitMapDescriptor, "DigitMap=Dialplan0", true},
        {&H248TextParser::DigitMapDescriptor, "DigitMap=Dialplan0{(0,00,(1-7)xxx,8xxxxxxx,Exx,9011x.)}",
         true},
        {&H248TextParser::DigitMapDescriptor, "DM={T:10,L:20 (1-4x)}", false}, // "1-4x" is no digit string
        {&H248TextParser::DigitMapDescriptor, "DigitMap= Dialplan0{(0|00|[1-7]xxx)}", true},
        {&H248TextParser::EventBufferDescriptor, "EventBuffer{al/of{ST=1,x=2},nt/*}", true},
        {&H248TextParser::StatisticsDescriptor, "Statistics{rtp/ps=1245, nt/os=62345, rtp/jit}", true},
        {&H248TextParser::StatisticsDescriptor, "Statistics{}", false},
        {&H248TextParser::PackagesDescriptor, "Packages{nt-1,rtp-2}", true},
        {&H248TextParser::PackagesDescriptor, "Packages{nt}", false},
        {&H248TextParser::ErrorDescriptor, "Error=401{\"Protocol Error\"}", true},
        {&H248TextParser::ErrorDescriptor, "ER=504{}", true},
        {&H248TextParser::ErrorDescriptor, "Error=401", false},
        {&H248TextParser::TopologyDescriptor, "Topology{A1,A2,Oneway,A2,$,BW}", true},
        {&H248TextParser::TopologyDescriptor, "Topology{A1,A2,oneway}", true},
        {&H248TextParser::ContextAudit, "ContextAudit{Topology,EG,PR}", true},
        {&H248TextParser::ServiceChangeDescriptor,
         "Services{Method=Restart,ServiceChangeAddress=55555,Profile=ResGW/1}", true},
        {&H248TextParser::ServiceChangeDescriptor,
         "SV{MT=FO,RE=\"901 Cold Boot\",DL=10,AD=[1.2.3.4]:2944,X-Vendor=7,MG=<mgc2>,V=2}", true},
        {&H248TextParser::ServiceChangeDescriptor, "Services{Method=X-Mine}", true},
        {&H248TextParser::ServiceChangeDescriptor, "Services{Method=Reboot}", false},
        {&H248TextParser::ServiceChangeDescriptor, "Services{TimeStamp=20010101T00000000}", false},
        {&H248TextParser::ServiceChangeReplyDescriptor,
         "Services{ServiceChangeAddress=55555, Profile=ResGW/1}", true},
        {&H248TextParser::ServiceChangeReplyDescriptor, "Services{Method=Restart}", false},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh fixture, so nothing recorded by one row can affect the next.
        InTermination f;
        EXPECT_EQ(f.ReadsAll(c.text, c.rule), c.accepted) << c.text;
    }
}

TEST(H248Descriptors, KeywordOrderDecidesBetweenPrefixes)
{
    InTermination f;
    // "Local" matches the start of "LocalControl" and fails for want of a brace first.
    ASSERT_TRUE(f.ReadsAll("Media{Stream=1{LocalControl{Mode=SendOnly}}}", &H248TextParser::MediaDescriptor));
    // The mode comes from LocalControl and local stays empty, so LocalControl was not read as a
    // Local.
    EXPECT_EQ(f.Stream(1)->mode, H248Command::kSendOnly);
    EXPECT_TRUE(f.Stream(1)->local.empty());

    // "MD" is not a media descriptor ("M" then no brace), "M" with a brace is.
    InTermination g;
    // AmmParameter accepts MD=V18 through one of its other choices, while MediaDescriptor rejects
    // it and creates no stream.
    EXPECT_TRUE(g.ReadsAll("MD=V18", &H248TextParser::AmmParameter));
    EXPECT_FALSE(g.ReadsAll("MD=V18", &H248TextParser::MediaDescriptor));
    EXPECT_TRUE(g.t->streams.empty());
    // This reuses fixture f, which already has stream 1, to show that M followed by a brace is
    // read as Media and adds stream 3.
    EXPECT_TRUE(f.ReadsAll("M{ST=3{L{v=0\n}}}", &H248TextParser::AmmParameter));
    EXPECT_EQ(f.Stream(3)->local, "v=0\n");

    // "V32b" is tried before "V32", so the whole word is read.
    EXPECT_TRUE(f.ReadsAll("Modem=V32b", &H248TextParser::ModemDescriptor));
    // Inside a bracketed list, V22b is also read whole, just as V32b is in the single form.
    EXPECT_TRUE(f.ReadsAll("Modem[V22,V22b]", &H248TextParser::ModemDescriptor));
}

TEST(H248Descriptors, StreamParametersFillTheStream)
{
    InTermination f;
    // RC is the short form of ReceiveOnly, and the list value [50,60] is stored as the single
    // value 50,60.
    ASSERT_TRUE(f.ReadsAll("Media{Stream=2{LocalControl{Mode=RC,ReservedValue=ON,RG=ON,nt/jit=40,"
                           "tdmc/gain<3,nt/jit=[50,60]},Local{ ; offer\n v=0\nc=IN IP4 $\n},Remote{v=0\n}}}",
                           &H248TextParser::MediaDescriptor));
    auto s = f.Stream(2);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->mode, H248Command::kReceiveOnly);
    EXPECT_TRUE(s->reserveValue);
    EXPECT_TRUE(s->reserveGroup);
    // White space, line ends and comments after the opening brace are not part of the text.
    EXPECT_EQ(s->local, "v=0\nc=IN IP4 $\n");
    EXPECT_EQ(s->remote, "v=0\n");
    ASSERT_EQ(s->properties.size(), 3u);
    EXPECT_EQ(s->properties[0]->name + "=" + s->properties[0]->value, "nt/jit=40");
    EXPECT_EQ(s->properties[1]->name + "=" + s->properties[1]->value, "tdmc/gain=3");
    EXPECT_EQ(s->properties[2]->name + "=" + s->properties[2]->value, "nt/jit=50,60");

    // The same StreamID again: one stream, last texts, all properties in order.
    ASSERT_TRUE(
        f.ReadsAll("Media{Stream=2{Local{v=1\n},O{nt/jit=70,RV=OFF}}}", &H248TextParser::MediaDescriptor));
    // The second read finds stream 2 again: Local is replaced, Remote is kept because it is not
    // given, RV=OFF clears reserveValue, and nt/jit=70 is appended as the fourth property.
    EXPECT_EQ(f.t->streams.size(), 1u);
    EXPECT_EQ(f.Stream(2), s);
    EXPECT_EQ(s->local, "v=1\n");
    EXPECT_EQ(s->remote, "v=0\n");
    EXPECT_FALSE(s->reserveValue);
    EXPECT_EQ(s->properties.size(), 4u);
    EXPECT_EQ(s->properties[3]->value, "70");
}

TEST(H248Descriptors, StreamParametersOutsideAStreamDescribeStreamOne)
{
    InTermination f;
    ASSERT_TRUE(
        f.ReadsAll("Media{Local{v=0\n},LocalControl{Mode=SendReceive}}", &H248TextParser::MediaDescriptor));
    // Local and LocalControl written directly in Media both fill the single stream 1.
    ASSERT_EQ(f.t->streams.size(), 1u);
    EXPECT_EQ(f.Stream(1)->local, "v=0\n");
    EXPECT_EQ(f.Stream(1)->mode, H248Command::kSendReceive);
}

TEST(H248Descriptors, ModeNamesAndTheWarningForAnUnknownOne)
{
    // Each known name maps to its mode number; Bogus gives 0 and writes a warning to the decoder
    // log.
    const std::pair<const char*, int> modes[] = {{"SendReceive", 1}, {"ReceiveOnly", 2}, {"SendOnly", 3},
                                                 {"Inactive", 4},    {"Loopback", 5},    {"Bogus", 0}};
    // The log is pointed at a temporary tree so the warning can be read back from the file there,
    // and the previous folder is restored afterwards.
    TempTree tree;
    const std::filesystem::path old = std::filesystem::path(DecoderLogger().GetPath()).parent_path();
    DecoderLogger().SetFolder(tree.Root().string());
    for (const auto& [name, mode] : modes)
        EXPECT_EQ(H248TextParser::ModeFromName(name), mode) << name;
    std::ifstream in(DecoderLogger().GetPath());
    std::stringstream log;
    log << in.rdbuf();
    DecoderLogger().SetFolder(old.string());
    EXPECT_NE(log.str().find("### WARNING ### H.248 parser: unkown mode 'Bogus'.\n"), std::string::npos)
        << log.str();
    // A known name logs nothing, so SendOnly must not appear in the log.
    EXPECT_EQ(log.str().find("SendOnly"), std::string::npos);
}

TEST(H248Descriptors, RequestedEventsKeepOnlyTheirRequestId)
{
    InTermination f;
    // The event is kept under its RequestID 2223 with no items; al/on and dd/ce are read but not
    // stored.
    ASSERT_TRUE(
        f.ReadsAll("Events=2223{al/on,dd/ce{DigitMap=Dialplan0}}", &H248TextParser::EventsDescriptor));
    ASSERT_TRUE(f.t->FindEvent("2223"));
    EXPECT_TRUE(f.t->FindEvent("2223")->items.empty());

    // Without a RequestID nothing is kept.
    ASSERT_TRUE(f.ReadsAll("Events", &H248TextParser::EventsDescriptor));
    // The count stays 1 because the bare keyword adds no event.
    EXPECT_EQ(f.t->events.size(), 1u);
    // An unreadable body leaves the keyword alone accepted and keeps no event.
    f.p.currentTermination = f.t;
    // The parameter list opened with '{' meets ')', so the rule falls back to the six characters
    // of "Events", leaving cursor at 6 and no event 9.
    f.p.SetInput("Events=9{al/of{strict=state)}");
    EXPECT_TRUE(f.p.EventsDescriptor());
    EXPECT_EQ(f.p.cursor, 6u);
    EXPECT_FALSE(f.t->FindEvent("9"));
}

TEST(H248Descriptors, ObservedEventsKeepTheirParameters)
{
    InTermination f;
    // Observed parameters are kept by name with the quotes around ds dropped, and Meth sorts
    // before ds byte-wise.
    ASSERT_TRUE(f.ReadsAll("ObservedEvents=2223{\n dd/ce{ds=\"916135551212\",Meth=UM,ST=1},al/of{init<5}}",
                           &H248TextParser::ObservedEventsDescriptor));
    auto e = f.t->FindEvent("2223");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->items.size(), 2u);
    EXPECT_EQ(ParameterText(*e->FindItem("dd/ce")), "Meth=UM;ds=916135551212;");
    EXPECT_EQ(ParameterText(*e->FindItem("al/of")), "init<5;");

    // A failed descriptor keeps no new event...
    EXPECT_FALSE(f.ReadsAll("OE=7{al/on{init=}}", &H248TextParser::ObservedEventsDescriptor));
    EXPECT_FALSE(f.t->FindEvent("7"));
    // ...but an item whose parameter list is unreadable still joins an event found by lookup.
    ASSERT_TRUE(f.ReadsAll("OE=7{al/of}", &H248TextParser::ObservedEventsDescriptor));
    // Event 7 now exists, so this failing read finds it, adds al/on, and leaves that item with no
    // parameters when its list fails.
    EXPECT_FALSE(f.ReadsAll("OE=7{al/on{init=}}", &H248TextParser::ObservedEventsDescriptor));
    ASSERT_TRUE(f.t->FindEvent("7"));
    ASSERT_TRUE(f.t->FindEvent("7")->FindItem("al/on"));
    EXPECT_TRUE(f.t->FindEvent("7")->FindItem("al/on")->parameters.empty());
}

TEST(H248Descriptors, TimeStampedAndParenthesisedObservedEvents)
{
    InTermination f;
    // Each observed event may carry a timestamp and a colon, with blanks allowed around the colon,
    // and its parameters may sit in parentheses instead of braces.
    EXPECT_TRUE(f.ReadsAll("ObservedEvents=2222{\n 19990729T22000000:al/of{init=false},"
                           " 19990729T22000100 : al/on(init=true)}",
                           &H248TextParser::ObservedEventsDescriptor));
    ASSERT_TRUE(f.t->FindEvent("2222"));
    ASSERT_TRUE(f.t->FindEvent("2222")->FindItem("al/of"));
    EXPECT_EQ(ParameterText(*f.t->FindEvent("2222")->FindItem("al/of")), "init=false;");
    ASSERT_TRUE(f.t->FindEvent("2222")->FindItem("al/on"));
    EXPECT_EQ(ParameterText(*f.t->FindEvent("2222")->FindItem("al/on")), "init=true;");
    InTermination g;
    // A timestamp shorter than the form above makes the whole descriptor fail.
    EXPECT_FALSE(g.ReadsAll("ObservedEvents=1{1999T22:al/of}", &H248TextParser::ObservedEventsDescriptor));
}

TEST(H248Descriptors, SignalsMergeAndEmbeddedSignalsJoinTheTermination)
{
    InTermination f;
    // SY=TO is stored as SignalType=TimeOut and KA as KeepActive with an empty value, NC keeps its
    // list, and ST and DR are not stored; SL=1 adds its signal an/apf straight to T1.
    ASSERT_TRUE(f.ReadsAll("Signals{cg/rt{dur=10,SY=TO,NC={TO,IBS},ST=1,DR=30,KA},SL=1{an/apf{an=7}}}",
                           &H248TextParser::SignalsDescriptor));
    ASSERT_TRUE(f.Signal("cg/rt"));
    EXPECT_EQ(ParameterText(*f.Signal("cg/rt")), "KeepActive=;NC=TO,IBS;SignalType=TimeOut;dur=10;");
    ASSERT_TRUE(f.Signal("an/apf"));
    EXPECT_EQ(ParameterText(*f.Signal("an/apf")), "an=7;");

    // The same signal again in the same command: one object, parameters merged.
    ASSERT_TRUE(f.ReadsAll("Signals{cg/rt{dur#20,x=1}}", &H248TextParser::SignalsDescriptor));
    EXPECT_EQ(f.t->signals.size(), 2u);
    EXPECT_EQ(ParameterText(*f.Signal("cg/rt")), "KeepActive=;NC=TO,IBS;SignalType=TimeOut;dur#20;x=1;");

    // Signals embedded in a requested event, at both depths.
    ASSERT_TRUE(f.ReadsAll("Events=5{al/of{Embed{Signals{cg/dt},Events=6{dd/ce{Embed{SG{cg/bt{x=2}}}}}}}}",
                           &H248TextParser::EventsDescriptor));
    EXPECT_TRUE(f.Signal("cg/dt"));
    ASSERT_TRUE(f.Signal("cg/bt"));
    EXPECT_EQ(ParameterText(*f.Signal("cg/bt")), "x=2;");
    EXPECT_TRUE(f.t->FindEvent("5"));
    EXPECT_FALSE(f.t->FindEvent("6")); // embedded events keep no object
}

TEST(H248Descriptors, DigitMapRangesAreReadAsRanges)
{
    H248TextParser p;
    // The nested range (3-5) must not end the digit string list, so the whole map is consumed.
    p.SetInput("(12,(3-5)6)");
    EXPECT_TRUE(p.DigitMap());
    EXPECT_EQ(p.cursor, p.length);
    p.SetInput("(3-5)");
    EXPECT_TRUE(p.DigitRange());
    // DigitRange consumes all five characters of "(3-5)".
    EXPECT_EQ(p.cursor, 5u);
    p.SetInput("3-x"); // no digit after '-': the '3' is a letter and the '-' ends the run
    EXPECT_TRUE(p.DigitLetters());
    EXPECT_EQ(p.cursor, 1u);
}

TEST(H248Descriptors, WithoutATerminationDescriptorsAreReadAndDropped)
{
    // No current termination is set, so every descriptor is parsed in full but nothing is stored,
    // and no current stream, signal or event is left afterwards.
    H248TextParser p;
    p.SetInput("Media{Stream=1{Local{v=0\n}}},Signals{cg/rt},Events=1{al/on},ObservedEvents=2{al/of}");
    EXPECT_TRUE(p.AuditReturnList());
    EXPECT_EQ(p.cursor, p.length);
    EXPECT_FALSE(p.currentStream || p.currentSignal || p.currentEvent);
}
