// Command rules: each command that acts on a termination takes the current context's
// termination of that ID (or a new one), reads its body into it and, once complete, stores
// it with the command's kind. The audit commands leave no termination.
#include "decoders/H248ParserRules.h"

namespace {

int KindOf(const std::string& keyword)
{
    static const std::map<std::string, int> kinds = {
        {"Add", H248Command::kAdd},
        {"Subtract", H248Command::kSubtract},
        {"Move", H248Command::kMove},
        {"Modify", H248Command::kModify},
    };
    auto it = kinds.find(keyword);
    return it == kinds.end() ? H248Command::kNone : it->second;
}

} // namespace

void H248TextParser::OpenTermination(const std::string& id)
{
    currentTermination = currentContext ? currentContext->FindTermination(id) : nullptr;
    if (!currentTermination)
        currentTermination = std::make_shared<Termination>(id);
}

void H248TextParser::CompleteTermination(int kind)
{
    if (currentTermination) {
        currentTermination->kind = kind;
        if (currentContext)
            currentContext->AddTermination(currentTermination);
    }
    currentTermination.reset();
}

void H248TextParser::DropTermination()
{
    currentTermination.reset();
}

// ---- Requests

bool H248TextParser::AmmRequest()
{
    Mark m(*this);
    std::string id;
    if (!(KeywordOf({"Add", "Move", "Modify"})))
        return false;
    const int kind = KindOf(lastToken);
    if (!(EQUAL() && TerminationID(id)))
        return m.Fail();
    OpenTermination(id);
    Bracketed(&H248TextParser::AmmParameter);
    CompleteTermination(kind);
    return m.Keep();
}

bool H248TextParser::SubtractRequest()
{
    Mark m(*this);
    std::string id;
    if (!(MatchKeyword("Subtract") && EQUAL() && TerminationID(id)))
        return m.Fail();
    OpenTermination(id);
    // The encoding gives a Subtract request an audit descriptor; gateways also send the
    // reply's descriptors there. Both are read.
    {
        Mark body(*this);
        if (LBRKT() && (AuditDescriptor() || AuditReturnList()) && RBRKT())
            body.Keep();
    }
    CompleteTermination(H248Command::kSubtract);
    return m.Keep();
}

bool H248TextParser::AuditRequest()
{
    Mark m(*this);
    std::string id;
    return m(KeywordOf({"AuditValue", "AuditCapability"}) && EQUAL() && TerminationID(id) && LBRKT() &&
             AuditDescriptor() && RBRKT());
}

bool H248TextParser::NotifyRequest()
{
    Mark m(*this);
    std::string id;
    if (!(MatchKeyword("Notify") && EQUAL() && TerminationID(id) && LBRKT()))
        return m.Fail();
    OpenTermination(id);
    if (ObservedEventsDescriptor() && COMMA()) {
        if (!ErrorDescriptor()) {
            DropTermination();
            return m.Fail();
        }
    }
    // Complete before the closing brace: a Notify cut short still leaves its termination.
    CompleteTermination(H248Command::kNotify);
    return m(RBRKT());
}

bool H248TextParser::ServiceChangeRequest()
{
    Mark m(*this);
    std::string id;
    if (!(MatchKeyword("ServiceChange") && EQUAL() && TerminationID(id) && LBRKT()))
        return m.Fail();
    OpenTermination(id);
    if (!(ServiceChangeDescriptor() && RBRKT())) {
        DropTermination();
        return m.Fail();
    }
    CompleteTermination(H248Command::kServiceChange);
    return m.Keep();
}

bool H248TextParser::AmmParameter()
{
    // Keywords match as prefixes: "EventBuffer" is tried before "Events", whose short form
    // "E" would take its first letter.
    return MediaDescriptor() || ModemDescriptor() || MultiplexDescriptor() || EventBufferDescriptor() ||
           EventsDescriptor() || SignalsDescriptor() || DigitMapDescriptor() || AuditDescriptor();
}

// ---- Replies

bool H248TextParser::AmmsReply()
{
    Mark m(*this);
    std::string id;
    if (!KeywordOf({"Add", "Move", "Modify", "Subtract"}))
        return false;
    const int kind = KindOf(lastToken);
    if (!(EQUAL() && TerminationID(id)))
        return m.Fail();
    OpenTermination(id);
    {
        Mark body(*this);
        if (LBRKT() && AuditReturnList() && RBRKT())
            body.Keep();
    }
    CompleteTermination(kind);
    return m.Keep();
}

bool H248TextParser::AuditReply()
{
    Mark m(*this);
    if (!KeywordOf({"AuditValue", "AuditCapability"}))
        return false;
    std::string id;
    const uint32_t afterKeyword = cursor;
    if (EQUAL() && MatchKeyword("Context")) {
        if (BracketedItems(*this, [&] { return TerminationID(id); }))
            return m.Keep();
        const uint32_t open = cursor;
        if (LBRKT() && ErrorDescriptor() && RBRKT())
            return m.Keep();
        cursor = open;
    }
    cursor = afterKeyword;
    if (!(EQUAL() && TerminationID(id)))
        return m.Fail();
    Mark body(*this);
    if (LBRKT() && AuditReturnList() && RBRKT())
        body.Keep();
    return m.Keep();
}

bool H248TextParser::NotifyReply()
{
    Mark m(*this);
    std::string id;
    if (!(MatchKeyword("Notify") && EQUAL() && TerminationID(id)))
        return m.Fail();
    Mark body(*this);
    OpenTermination(id);
    if (!LBRKT()) {
        // The usual reply: the termination notified, nothing more to say.
        CompleteTermination(H248Command::kNotify);
        return m.Keep();
    }
    if (!(ErrorDescriptor() && RBRKT())) {
        DropTermination();
        body.Fail();
        return m.Keep();
    }
    CompleteTermination(H248Command::kNotify);
    body.Keep();
    return m.Keep();
}

bool H248TextParser::ServiceChangeReply()
{
    Mark m(*this);
    std::string id;
    if (!(MatchKeyword("ServiceChange") && EQUAL() && TerminationID(id)))
        return m.Fail();
    OpenTermination(id);
    {
        Mark body(*this);
        if (LBRKT()) {
            if (!ErrorDescriptor())
                ServiceChangeReplyDescriptor();
            if (RBRKT())
                body.Keep();
        }
    }
    CompleteTermination(H248Command::kServiceChange);
    return m.Keep();
}

bool H248TextParser::AuditReturnList()
{
    return ListOf(&H248TextParser::AuditReturnParameter);
}

bool H248TextParser::AuditReturnParameter()
{
    // "EventBuffer" and "Error" before "Events", whose short form "E" would take their first
    // letter and fail the command.
    return MediaDescriptor() || ModemDescriptor() || MultiplexDescriptor() || EventBufferDescriptor() ||
           ErrorDescriptor() || EventsDescriptor() || SignalsDescriptor() || DigitMapDescriptor() ||
           ObservedEventsDescriptor() || StatisticsDescriptor() || PackagesDescriptor() || AuditItem();
}
