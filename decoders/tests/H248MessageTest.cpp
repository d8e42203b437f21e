// Whole H.248 messages: headers, transaction-level items, actions and commands.
#include <gtest/gtest.h>

#include "decoders/H248TextParser.h"
#include "decoders/tests/H248Fixture.h"

namespace {

// The pictures of every item a message gives, joined by " | "; "rejected" when Parse fails.
std::string ParseToPicture(H248TextParser& p, const std::string& text)
{
    // Parse takes a pointer and a signed length rather than a string.
    const bool ok = p.Parse(text.data(), static_cast<int>(text.size()));
    // "rejected" comes first, but the commands are still appended, because a failed Parse can keep
    // items it read; the authentication test expects "rejected | 1/1".
    std::string out = ok ? "" : "rejected";
    // The separator goes only between entries, so one item gives its bare picture and no item
    // gives an empty string.
    for (const auto& c : p.commands)
        out += (out.empty() ? "" : " | ") + Picture(*c);
    return out;
}

// A new parser per message, so nothing carries over between cases.
std::string ParseToPicture(const std::string& text)
{
    H248TextParser p;
    return ParseToPicture(p, text);
}

} // namespace

// In a picture the first number is the item kind, as the header tests show: 1 Transaction, 2
// Reply, 3 TransactionResponseAck, 4 Pending. Each termination's number is its command, as the
// command tests show: Add 1, Subtract 2, Move 3, Modify 4, Notify 5, ServiceChange 6.
TEST(H248Messages, CallFlowExamples)
{
    const std::pair<const char*, const char*> expected[] = {
        {"1-servicechange", "1/9998 C-: ROOT=6"},
        {"2-servicechange-reply", "2/9998 C-: ROOT=6"},
        {"3-modify-idle", "1/9999 C-: A4444=4(s1 m1)"}, // a COMMA before the closing brace of a stream
        {"4-modify-reply", "2/9999 C-: A4444=4"},
        {"5-notify-offhook", "1/10000 C-: A4444=5"},  // time-stamped observed event
        {"6-notify-reply", "2/10000 C-: A4444=5"},    // a Notify reply without braces names its termination
        {"7-modify-digitmap", "1/10001 C-: A4444=4"}, // event parameters in parentheses, "|"
        {"8-modify-reply", "2/10001 C-: A4444=4"},
        {"9-notify-digits", "1/10002 C-: A4444=5"},
        {"10-notify-reply", "2/10002 C-: A4444=5"},
        {"11-add-choose", "1/10003 C$: $=1(s1 m2 L) A4444=1"},
        {"12-add-reply", "2/10003 C2000: A4444=1 A4445=1(s1 m0 L)"},
        {"13-add-ring", "1/50003 C$: $=1(s1 m1 L R) A5555=1(s1 m1)"},
        {"14-add-ring-reply", "2/50003 C5000: A5555=1 A5556=1(s1 m0 L)"},
        {"15-modify-ringback", "1/10005 C2000: A4444=4 A4445=4(s1 m0 R)"},
        {"16-modify-ringback-reply", "2/10005 C2000: A4444=4 A4445=4"},
        {"17-notify-answer", "1/50005 C5000: A5555=5"},
        {"18-notify-answer-reply", "2/50005 C-: A5555=5"},
        {"19-modify-stop-ringing", "1/50006 C5000: A5555=4"},
        {"20-modify-stop-ringing-reply", "2/50006 C5000: A4445=4"},
        {"21-modify-sendreceive", "1/10006 C2000: A4444=4 A4445=4(s1 m1)"}, // an empty Signals descriptor
        {"22-modify-sendreceive-reply", "2/10006 C2000: A4444=4 A4445=4"},
        {"23-notify-onhook", "1/50007 C-: A5555=5"},
        {"24-notify-onhook-reply", "2/50007 C-: A5555=5"},
        {"25-subtract", "1/50008 C5000: A5555=4 A5556=2"},
        {"26-subtract-reply", "2/50008 C5000: A5555=4 A5556=2"},
        {"27-subtract-a4444", "1/10008 C2000: A4444=2 A4445=2"},
        {"28-subtract-a4444-reply", "2/10008 C2000: A4444=2 A4445=2"},
        {"29-short-forms", "1/40 C$: $=1(s1 m0 L) tr/1=1(s1 m1 L)"},
        {"30-pending", "4/20"},
        {"30a-reply", "2/21 C7: tr/2=1(s1 m0 L)"},
        {"30b-ack", "3/0"},
        {"31-notify-and-audit", "1/30 C*: C12: tr/3=5"}, // the audit leaves no termination
        {"32-notify-error-reply", "2/30 C12: tr/3=5"},
        {"33-move", "1/32 C12: tr/4=3(s1 m4)"},
        {"34-lower-case-reply", "2/34 C41: tr/5=1(s1 m1 L)"},
        {"35-notify-time-stamped", "1/35 C41: tr/5=5"},
    };
    const auto messages = LoadMegacoFixture();
    // ASSERT, so the index loop below never runs past the shorter list.
    ASSERT_EQ(messages.size(), std::size(expected));
    for (size_t i = 0; i < messages.size(); ++i) {
        // Names are compared in order, so a renamed or reordered fixture message is reported by
        // name.
        EXPECT_EQ(messages[i].name, expected[i].first);
        EXPECT_EQ(ParseToPicture(messages[i].text), expected[i].second) << messages[i].name;
    }
}

// Messages are picked by position, which the name check in CallFlowExamples pins down: index 10 is
// "11-add-choose" and index 14 is "15-modify-ringback".
TEST(H248Messages, WhatTheCallFlowCarries)
{
    const auto messages = LoadMegacoFixture();
    H248TextParser p;
    const std::string& add = messages[10].text; // 11-add-choose
    ASSERT_TRUE(p.Parse(add.data(), static_cast<int>(add.size())));
    // The mId is the host and port joined by ':'.
    EXPECT_EQ(p.mId, "123.123.123.4:55555");
    auto stream = p.commands.at(0)->FindContext("$")->FindTermination("$")->FindStream(1);
    // The Local text is kept as written, including the spaces before its closing brace.
    EXPECT_EQ(stream->local, "v=0\nc=IN IP4 $\nm=audio $ RTP/AVP 4\na=ptime:30\nv=0\nc=IN IP4 $\n"
                             "m=audio $ RTP/AVP 0\n                  ");
    ASSERT_EQ(stream->properties.size(), 1u);
    // The one stream property is nt/jit with the value 40.
    EXPECT_EQ(stream->properties[0]->name + "=" + stream->properties[0]->value, "nt/jit=40");

    const std::string& ringback = messages[14].text; // 15-modify-ringback
    // The parser is reused; this Parse replaces the items of the one before it.
    ASSERT_TRUE(p.Parse(ringback.data(), static_cast<int>(ringback.size())));
    auto a4444 = p.commands.at(0)->FindContext("2000")->FindTermination("A4444");
    ASSERT_TRUE(a4444->FindSignal("cg/rt"));
    // A signal written without braces is recorded with no parameters.
    EXPECT_TRUE(a4444->FindSignal("cg/rt")->parameters.empty());

    // Index 29 is "30-pending", whose mId is a domain name with a port.
    const std::string& pending = messages[29].text;
    ASSERT_TRUE(p.Parse(pending.data(), static_cast<int>(pending.size())));
    EXPECT_EQ(p.mId, "mg1.example.net:2944");
}

// "MEGACO/1[" fails because the version needs white space before the mId. Items may follow one
// another directly. A malformed later item, or trailing words, still give an accepted message that
// keeps the earlier items. A Reply must hold more than ImmAckRequired. "K{7-9,11}" takes ranges
// and gives transaction ID 0. A message-level Error gives no item and is accepted, and an
// overflowing transaction ID reads as 0.
TEST(H248Messages, HeadersAndItemSequences)
{
    const std::pair<const char*, const char*> cases[] = {
        {"!/1 [1.2.3.4]:5 T=1{}", "1/1"},
        {"MEGACO/1 [1.2.3.4]:5 Transaction = 1 { }", "1/1"},
        {"MEGACO/1 [1.2.3.4]:5 Transaction = 1 { Context = 5 { } }", "1/1 C5:"},
        {"megaco/1 [1.2.3.4]:5 T=1{}", "1/1"},     // keywords in any case
        {"MEGACO/1[1.2.3.4]:5 T=1{}", "rejected"}, // the version needs its separator
        {"MEGACO/1 [1.2.3.4]:5 T=1{}P=2{}", "1/1 | 2/2"},
        {"MEGACO/1 [1.2.3.4]:5 T=1{} P=2{Context=1{Add=x}, Bad}", "1/1"}, // a malformed second item
        {"MEGACO/1 [1.2.3.4]:5 T=1{C=1{A=x}} trailing words", "1/1 C1: x=1"},
        {"MEGACO/1 [1.2.3.4]:5 T=1{", "rejected"},
        {"MEGACO/1 [1.2.3.4]:5 T=1{ Context = 1 { A = x }", "rejected"}, // no closing brace
        {"MEGACO/1 [1.2.3.4]:5 T=1{ junk }", "rejected"},
        {"MEGACO/1 [1.2.3.4]:5 Reply = 3 { ImmAckRequired, Context = 1 { Add = x } }", "2/3 C1: x=1"},
        {"MEGACO/1 [1.2.3.4]:5 Reply = 3 { ImmAckRequired }", "rejected"},
        {"MEGACO/1 [1.2.3.4]:5 Reply = 3 { IA, Error = 500 { \"Internal\" } }", "2/3"},
        {"MEGACO/1 [1.2.3.4]:5 Pending = 9 { }", "4/9"},
        {"MEGACO/1 [1.2.3.4]:5 PN = 9 { x }", "rejected"},
        {"MEGACO/1 [1.2.3.4]:5 TransactionResponseAck { 7 }", "3/0"},
        {"MEGACO/1 [1.2.3.4]:5 K{7-9,11}", "3/0"},
        {"MEGACO/1 [1.2.3.4]:5 K{}", "rejected"},
        {"MEGACO/1 [1.2.3.4]:5 Error = 400 { \"Syntax error\" }", ""}, // a message-level error, no item
        {"MEGACO/1 [1.2.3.4]:5 Transaction = 99999999999 { }", "1/0"}, // an overflowing ID reads as 0
        {"; leading comment\n MEGACO/1 mg/7 T=1{}", "1/1"},
    };
    // Each header case parses on a fresh parser.
    for (const auto& [text, picture] : cases)
        EXPECT_EQ(ParseToPicture(text), picture) << text;
}

// The three hex fields are checked by length: "0x0123" has too few digits for the first and
// rejects the message.
TEST(H248Messages, AuthenticationHeader)
{
    const std::string header = "Authentication = 0x01234567:0x89ABCDEF:0x0123456789ABCDEF01234567";
    // One parser serves all four calls; each Parse drops the items of the last.
    H248TextParser p;
    EXPECT_EQ(ParseToPicture(p, header + "\nMEGACO/1 [1.2.3.4]:5 T=1{}"), "1/1");
    // Without its separator the header is read all the same, but the message is reported false.
    EXPECT_EQ(ParseToPicture(p, header + "MEGACO/1 [1.2.3.4]:5 T=1{}"), "rejected | 1/1");
    EXPECT_EQ(ParseToPicture(p, "Authentication = 0x0123:0x89ABCDEF:0x0123456789ABCDEF01234567\n"
                                "MEGACO/1 [1.2.3.4]:5 T=1{}"),
              "rejected");
    EXPECT_EQ(ParseToPicture(p, "Authentication = 0x01234567:0x89ABCDEF:0x0123456789abcdef01234567\n"
                                "MEGACO/1 [1.2.3.4]:5 T=1{}"),
              "1/1"); // hexadecimal digits in any case
}

// Command names are read in short or long form, with the O- and W- prefixes. Topology,
// ContextAudit and audits with '*' or Context leave no termination. An empty Audit and the method
// "Sleep" are rejected. A Notify request needs braces, while a reply may omit them but may not
// hold white space alone. A second context with the same ID merges into the first: x ends as
// Modify with both Local and Remote.
TEST(H248Messages, CommandsAndTheTerminationsTheyLeave)
{
    const std::pair<const char*, const char*> cases[] = {
        {"T=1{C=1{Add=x}}", "1/1 C1: x=1"},
        {"T=1{C=1{O-W-Add=x,W-Subtract=y,O-Modify=z}}", "1/1 C1: x=1 y=2 z=4"},
        {"T=1{C=1{Priority=3,Emergency,Add=x}}", "1/1 C1: x=1"},
        {"T=1{C=1{Topology{x,y,Isolate},ContextAudit{Priority},Move=x}}", "1/1 C1: x=3"},
        {"T=1{C=1{ContextAudit{Topology}}}", "1/1 C1:"},
        {"T=1{C=1{Subtract=x{Audit{Statistics}}}}", "1/1 C1: x=2"},
        {"T=1{C=1{Subtract=x{Statistics{rtp/ps=3}}}}", "1/1 C1: x=2"},
        {"T=1{C=1{Subtract=x{Audit{}}}}", "rejected"},
        {"T=1{C=*{AuditValue=*{Audit{Media,Signals}}}}", "1/1 C*:"},
        {"T=1{C=*{AuditCapability=x{Audit{}}}}", "rejected"},
        {"T=1{C=-{ServiceChange=ROOT{Services{Method=Graceful,Delay=30}}}}", "1/1 C-: ROOT=6"},
        {"T=1{C=-{ServiceChange=ROOT{Services{Method=Sleep}}}}", "rejected"},
        {"T=1{C=1{Notify=x{}}}", "1/1 C1: x=5"},
        {"T=1{C=1{Notify=x{OE=1{al/on},Error=401{}}}}", "1/1 C1: x=5"},
        {"T=1{C=1{Notify=x{OE=1{al/on},Reason=1}}}", "rejected"},
        {"T=1{C=1{Notify=x}}", "rejected"}, // a request needs its braces
        {"T=1{C=1{Add=x{Media{ST=1{O{MO=IN}}},E=1{al/on},SG{cg/rt},DM=plan,Audit{Media}}}}",
         "1/1 C1: x=1(s1 m4)"},
        {"T=1{C=1{Add=x{Mux=H221{y}},Add=y{MD=V18}}}", "1/1 C1: x=1 y=1"},
        // "EventBuffer" and "Error" are not taken for "E", the short form of "Events".
        {"T=1{C=1{Add=x{EventBuffer{al/on}}}}", "1/1 C1: x=1"},
        {"T=1{C=1{Add=x{EB{al/on},E=1{al/on}}}}", "1/1 C1: x=1"},
        {"P=1{C=1{Add=x{EB{al/on}}}}", "2/1 C1: x=1"},
        {"P=1{C=1{Add=x{Error=401{}}}}", "2/1 C1: x=1"},
        {"P=1{C=1{Add=x{ER=401{}},Add=y{E=1{al/on}}}}", "2/1 C1: x=1 y=1"},
        {"P=1{C=1{Add=x{Statistics{rtp/ps=3},Packages{nt-1}}}}", "2/1 C1: x=1"},
        {"P=1{C=1{Add=x{Media{ST=2{L{v=0\n}}}}}}", "2/1 C1: x=1(s2 m0 L)"},
        {"P=1{C=1{Error=402{}}}", "2/1 C1:"},
        {"P=1{C=1{Add=x,Error=402{}}}", "2/1 C1: x=1"},
        {"P=1{C=1{Priority=1,Move=x}}", "2/1 C1: x=3"},
        {"P=1{C=1{Notify=x,Notify=y{Error=402{}}}}", "2/1 C1: x=5 y=5"},
        {"P=1{C=1{Notify=x{ }}}", "rejected"},
        {"P=1{C=-{ServiceChange=ROOT,ServiceChange=y{Error=501{}},ServiceChange=z{Services{V=2}}}}",
         "2/1 C-: ROOT=6 y=6 z=6"},
        {"P=1{C=*{AuditValue=Context{x,y},AV=Context{Error=410{}},AC=x{Media{ST=1{L{v=0\n}}}}}}", "2/1 C*:"},
        {"P=1{C=1{AuditValue=x{Media{ST=1{L{v=0\n}}},OE=1{al/of}}}}", "2/1 C1:"},
        {"T=1{C=1{Add=x{Media{ST=1{L{v=0\n}}}}},C=1{Modify=x{Media{ST=1{R{v=1\n}}}}}}",
         "1/1 C1: x=4(s1 m0 L R)"},
    };
    for (const auto& [body, picture] : cases) {
        EXPECT_EQ(ParseToPicture(std::string("MEGACO/1 [1.2.3.4]:5 ") + body), picture) << body;
    }
}

// The same termination named by two commands in one context stays one object: its kind comes from
// the last command, its streams 1 and 2 both remain, and the parameters d and e of cg/rt from each
// command add up to 2.
TEST(H248Messages, SameTerminationTwiceIsOneObjectWithTheLastKind)
{
    H248TextParser p;
    const std::string text = "MEGACO/1 [1.2.3.4]:5 T=1{C=1{Add=x{Media{ST=1{L{a\n}}},SG{cg/rt{d=1}}},"
                             "Modify=x{Media{ST=2{L{b\n}}},SG{cg/rt{e=2}}}}}";
    ASSERT_TRUE(p.Parse(text.data(), static_cast<int>(text.size())));
    auto ctx = p.commands.at(0)->FindContext("1");
    ASSERT_EQ(ctx->terminations.size(), 1u);
    auto x = ctx->FindTermination("x");
    EXPECT_EQ(x->kind, H248Command::kModify);
    EXPECT_EQ(x->streams.size(), 2u);
    ASSERT_TRUE(x->FindSignal("cg/rt"));
    EXPECT_EQ(x->FindSignal("cg/rt")->parameters.size(), 2u);
}

// NotifyRequest is called directly, so the command and context that Parse would normally create
// are set up by hand.
TEST(H248Messages, NotifyCutShortLeavesItsTermination)
{
    H248TextParser p;
    p.currentCommand = std::make_shared<H248Command>(H248Command::kRequest, 1);
    p.currentContext = std::make_shared<H248Command::Context>("1");
    p.SetInput("Notify = x { ObservedEvents = 1 { al/on } ");
    EXPECT_FALSE(p.NotifyRequest());
    // The missing closing braces make the rule fail and restore the cursor, yet the termination
    // and its event stay in the context, because the model is not rolled back.
    EXPECT_EQ(p.cursor, 0u);
    ASSERT_TRUE(p.currentContext->FindTermination("x"));
    EXPECT_EQ(p.currentContext->FindTermination("x")->kind, H248Command::kNotify);
    EXPECT_TRUE(p.currentContext->FindTermination("x")->FindEvent("1"));
}

// Each Parse replaces both the items and the mId, so two items from the first message become one
// from the second.
TEST(H248Messages, EachParseHandsOutOnlyItsOwnMessage)
{
    H248TextParser p;
    const std::string first = "MEGACO/1 [1.2.3.4]:5 T=1{C=1{Add=x}} T=2{}";
    const std::string second = "MEGACO/1 [5.6.7.8]:9 P=3{}";
    ASSERT_TRUE(p.Parse(first.data(), static_cast<int>(first.size())));
    EXPECT_EQ(p.commands.size(), 2u);
    ASSERT_TRUE(p.Parse(second.data(), static_cast<int>(second.size())));
    ASSERT_EQ(p.commands.size(), 1u);
    EXPECT_EQ(Picture(*p.commands[0]), "2/3");
    EXPECT_EQ(p.mId, "5.6.7.8:9");

    // TakeCommands hands over the parsed items and leaves the parser's list empty.
    auto taken = p.TakeCommands();
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_TRUE(p.commands.empty());

    // A failed message leaves nothing of an earlier one either.
    ASSERT_TRUE(p.Parse(first.data(), static_cast<int>(first.size())));
    // A failed parse also clears the items of the earlier successful one.
    EXPECT_FALSE(p.Parse("junk", 4));
    EXPECT_TRUE(p.commands.empty());
}

// A null pointer, a negative length and an empty text are each reported as false.
TEST(H248Messages, OddInputIsRejectedQuietly)
{
    H248TextParser p;
    EXPECT_FALSE(p.Parse(nullptr, 10));
    EXPECT_FALSE(p.Parse("MEGACO/1", -1));
    EXPECT_FALSE(p.Parse("", 0));
    // "M" and "L" are the short forms of Media and Local. With no Stream descriptor the Local text
    // lands in stream 1, which is what FindStream(1) expects, and the NUL byte stays in it.
    const std::string withNul = std::string("MEGACO/1 [1.2.3.4]:5 T=1{C=1{Add=x{M{L{a") + '\0' + "b}}}}}";
    ASSERT_TRUE(p.Parse(withNul.data(), static_cast<int>(withNul.size())));
    EXPECT_EQ(p.commands.at(0)->FindContext("1")->FindTermination("x")->FindStream(1)->local,
              std::string("a\0b", 3));
    // Only the given length is read.
    const std::string cut = "MEGACO/1 [1.2.3.4]:5 T=1{}";
    // Passing one character less drops the final '}', leaving the transaction unclosed.
    EXPECT_FALSE(p.Parse(cut.data(), static_cast<int>(cut.size()) - 1));
}

// "MF" and "ER" are short forms of Modify and Error. Each command's error goes to its own
// termination: x has no error and keeps code 0 and its stream, y keeps its code and quoted text,
// and z's empty braces give code 401 with empty text.
TEST(H248Messages, AnErrorOfOneCommandStaysWithItsTermination)
{
    H248TextParser p;
    const std::string text =
        "MEGACO/1 [1.2.3.4]:5 P=1{C=1{A=x{M{L{v=0\n}}},MF=y{ER=422{\"Syntax Error in Action\"}},"
        "N=z{Error=401{}}}}";
    ASSERT_TRUE(p.Parse(text.data(), static_cast<int>(text.size())));
    auto ctx = p.commands.at(0)->FindContext("1");
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->FindTermination("x")->errorCode, 0);
    EXPECT_EQ(ctx->FindTermination("x")->streams.size(), 1u);
    EXPECT_EQ(ctx->FindTermination("y")->errorCode, 422);
    EXPECT_EQ(ctx->FindTermination("y")->errorText, "Syntax Error in Action");
    EXPECT_EQ(ctx->FindTermination("z")->errorCode, 401);
    EXPECT_EQ(ctx->FindTermination("z")->errorText, "");
}
