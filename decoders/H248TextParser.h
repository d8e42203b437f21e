#pragma once
// Reader of the H.248/MEGACO text encoding (version-1 token set) into the command model of
// H248Command: one command per transaction-level item of a message.
//
// A backtracking recursive-descent parser: every rule is a member that either accepts text
// at `cursor` and moves past it, or leaves `cursor` where it was and returns false.
// Alternatives are tried in order and the first that succeeds is taken, without retrying a
// later one when the enclosing rule then fails. Keywords are case-sensitive and match a
// prefix ("Mode" matches the start of "Modem"), so the order in which rules try keywords
// is part of the grammar. Only the cursor is restored on failure: model objects a failed
// rule wrote stay, except where a rule drops the object it was filling.
//
// Malformed input never throws and never logs; Parse reports it as false. The one log line
// is the warning for a stream mode the reader does not know.
// Threading: one parser serves one thread at a time; the keyword table is shared and
// read-only once built.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/H248Command.h"

class H248TextParser
{
public:
    H248TextParser();
    virtual ~H248TextParser();
    H248TextParser(const H248TextParser&) = delete;
    H248TextParser& operator=(const H248TextParser&) = delete;

    // Reads one message of `size` bytes (NUL bytes included). True when a header and at
    // least one transaction-level item (or a message-level error descriptor) were read.
    // `commands` then holds this message's items in message order, and `mId` its sender;
    // the items of earlier messages are not kept.
    bool Parse(const char* text, int size);
    // Moves the items of the last message out, leaving `commands` empty.
    std::vector<std::shared_ptr<H248Command>> TakeCommands();

    // Long form -> short form ("" when the keyword has only its long form).
    static const std::map<std::string, std::string>& KeywordTable();

    using Termination = H248Command::Termination;

    std::string lastToken; // long form of the keyword matched last, whichever form was written
    std::string lastText;  // the character or literal matched last
    std::string mId;
    std::shared_ptr<H248Command> currentCommand;
    std::vector<std::shared_ptr<H248Command>> commands;
    std::shared_ptr<H248Command::Context> currentContext;
    std::shared_ptr<H248Command::Stream> currentStream;
    std::shared_ptr<Termination> currentTermination;
    std::shared_ptr<H248Command::Event> currentEvent;
    std::shared_ptr<H248Command::Signal> currentSignal;
    std::string input;
    uint32_t cursor = 0;
    uint32_t length = 0;

private:
    int parenthesised_ = 0; // depth of parenthesised parameter lists being read

public:
    // The rules are public so that each can be exercised on its own text; a caller of the
    // decoder needs only Parse. Set the text with SetInput first.
    void SetInput(std::string_view text);

    // Matchers.
    bool MatchChar(char c);
    bool MatchLiteral(std::string_view text);
    bool MatchKeyword(const std::string& longForm);
    // Index of the first character at or after `cursor` that is not in `set`.
    uint32_t Span(std::string_view set) const;

    // Lexical rules.
    bool EOL();
    bool Comment();
    bool LWSP();
    bool SEP();
    bool EQUAL();
    bool LBRKT();
    bool RBRKT();
    bool COMMA();
    bool LSBRKT();
    bool RSBRKT();
    bool LPAR();
    bool RPAR();
    bool INEQUAL(char& sign);
    bool SLASH();
    bool COLON();
    bool DOT();
    bool Name(std::string& text);
    bool Value(std::string& text);
    bool QuotedString(std::string& text);
    bool OctetString(std::string& text);
    bool Number16(uint16_t& value);
    bool Number32(uint32_t& value);
    bool DigitText(std::string& text);
    bool HexText(uint32_t minDigits, uint32_t maxDigits, std::string& text);
    bool ContextID(std::string& text);
    bool RequestID(std::string& text);
    bool ExtensionParameter(std::string& text);
    bool PackageName(std::string& package, std::string& item);
    bool ParameterValue(int& relation, std::string& value);
    bool AlternativeValue(std::string& value);

    // Addresses and identifiers.
    bool TerminationID(std::string& text);
    bool PathName(std::string& text);
    bool PathDomainName(std::string& text);
    bool DomainName(std::string& text);
    bool IPv4Text(std::string& text);
    bool HexGroupSequence(std::string& text);
    bool IPv6Text(std::string& text);
    bool DomainAddress(std::string& text);
    bool MTPAddress(std::string& text);
    bool MId(std::string& text);

    // Media, modem and multiplex descriptors.
    bool MediaDescriptor();
    bool MediaParameter();
    bool StreamDescriptor();
    bool StreamParameter();
    bool LocalDescriptor();
    bool RemoteDescriptor();
    bool LocalControlDescriptor();
    bool LocalParameter();
    bool StreamMode();
    bool PropertyParameter();
    bool ReservedValue();
    bool ReservedGroup();
    bool TerminationStateDescriptor();
    bool TerminationStateParameter();
    bool ModemDescriptor();
    bool ModemType();
    bool MultiplexDescriptor();
    bool MultiplexType();
    // The number of a stream mode's long name; unknown names are logged and give 0.
    static int ModeFromName(const std::string& name);

    // Events and signals.
    bool EventsDescriptor();
    bool RequestedEvent();
    bool EventParameter();
    bool EmbedWithSignals();
    bool EmbedWithoutSignals();
    bool EmbeddedEvents();
    bool SecondRequestedEvent();
    bool SecondEventParameter();
    bool ObservedEventsDescriptor();
    bool ObservedEvent();
    bool ObservedEventParameter();
    bool SignalsDescriptor();
    bool SignalItem();
    bool SignalList();
    bool SignalRequest();
    bool SignalParameter();
    bool SignalType();

    // Digit maps.
    bool DigitMapDescriptor();
    bool EventDigitMap();
    bool DigitMapValue();
    bool DigitMap();
    bool DigitString();
    bool DigitStringElement();
    bool DigitPosition();
    bool DigitRange();
    bool DigitLetters();

    // Other descriptors.
    bool EventBufferDescriptor();
    bool EventSpec();
    bool StatisticsDescriptor();
    bool PackagesDescriptor();
    bool AuditDescriptor();
    bool AuditItem();
    bool ErrorDescriptor();
    bool TopologyDescriptor();
    bool Priority();
    bool ContextProperty();
    bool ContextProperties();
    bool ContextAudit();

    // Service change.
    bool ServiceChangeDescriptor();
    bool ServiceChangeParameter();
    bool ServiceChangeReplyDescriptor();
    bool ServiceChangeReplyParameter();
    bool Method();
    bool Reason();
    bool Delay();
    bool ServiceChangeAddress();
    bool Profile();
    bool Version();
    bool MgcIdToTry();
    bool TimeStamp();

    // Messages and transactions.
    bool Message();
    bool AuthenticationHeader();
    bool Header();
    bool MessageBody();
    bool TransactionList();
    bool TransactionRequest();
    bool TransactionReply();
    bool TransactionPending();
    bool ResponseAck();

    // Actions and commands.
    bool ActionRequest();
    bool ContextRequest();
    bool CommandRequestList();
    bool CommandRequest();
    bool ActionReply();
    bool CommandReply();
    bool CommandReplyList();
    bool ReplyItem();
    bool AmmRequest();
    bool SubtractRequest();
    bool AuditRequest();
    bool NotifyRequest();
    bool ServiceChangeRequest();
    bool AmmsReply();
    bool AuditReply();
    bool NotifyReply();
    bool ServiceChangeReply();
    bool AmmParameter();
    bool AuditReturnList();
    bool AuditReturnParameter();

private:
    class Mark;
    using Rule = bool (H248TextParser::*)();
    // item *(COMMA item): a COMMA whose item fails is given back and ends the list.
    bool ListOf(Rule item);
    // LBRKT item *(COMMA item) RBRKT.
    bool Bracketed(Rule item);
    // LPAR item *(COMMA item) RPAR.
    bool Parenthesised(Rule item);
    bool KeywordOf(std::initializer_list<const char*> longForms);
    bool NameAndValue(std::string& name, int& relation, std::string& value);
    // A name and its parameter value, read and dropped.
    bool SkippedNameAndValue();
    // keyword EQUAL 16-bit number, read and dropped ("Stream", "Duration").
    bool KeywordNumber(const char* keyword);
    bool PackageProperty(std::string& name, std::string& value);
    bool NumberRun(uint64_t limit, uint64_t& value);

    // The current objects of the stream, event and signal descriptors: the current
    // termination's object of that key, else a new one. Without a current termination (in
    // the audit commands) the object is read and dropped.
    void OpenStream(uint16_t id);
    void CloseStream(bool keep);
    void OpenEvent(const std::string& requestId);
    void CloseEvent(bool keep);
    void OpenSignal(const std::string& name);
    void CloseSignal(bool keep);
    bool WithDefaultStream(Rule rule);

    void OpenContext(const std::string& id);
    void CloseContext(bool keep);
    void OpenTermination(const std::string& id);
    void CompleteTermination(int kind);
    void DropTermination();
};
