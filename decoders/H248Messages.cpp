// The entry point and the upper rules: message header, transaction-level items, actions
// with their contexts, and the commands with the terminations they leave in the model.
#include "decoders/H248ParserRules.h"

using Context = H248Command::Context;

// Every per-message object is reset first, so nothing read or half-read from the previous message
// carries over. mId is not reset and keeps its old value when the new header is not read.
bool H248TextParser::Parse(const char* text, int size)
{
    // Each message's items are handed out on their own: a parser that serves a whole line
    // of signalling must not keep every item it ever read.
    commands.clear();
    currentCommand.reset();
    currentContext.reset();
    currentTermination.reset();
    currentStream.reset();
    currentEvent.reset();
    currentSignal.reset();
    // A null buffer or negative size still clears the input, so the rules see an empty text
    // afterwards.
    if (!text || size < 0) {
        SetInput({});
        return false;
    }
    SetInput(std::string_view(text, static_cast<size_t>(size)));
    return Message();
}

// swap hands the vector over without copying and leaves commands empty, so a second call returns
// nothing.
std::vector<std::shared_ptr<H248Command>> H248TextParser::TakeCommands()
{
    std::vector<std::shared_ptr<H248Command>> taken;
    taken.swap(commands);
    return taken;
}

// ---- Message level

bool H248TextParser::Message()
{
    Mark m(*this);
    LWSP();
    // separated stays true when there is no authentication header.
    bool separated = true;
    if (AuthenticationHeader())
        separated = SEP();
    // The header is read even when the authentication header lacks its separator.
    const bool read = Header();
    // The cursor stays after the header whenever it was read, even when the result is false.
    m(read);
    return read && separated;
}

bool H248TextParser::AuthenticationHeader()
{
    Mark m(*this);
    std::string spi, sequence, data;
    // The three hex fields are read and dropped, and "0x" matches in either case. A missing part
    // restores the cursor, so the header simply counts as absent.
    return m(MatchKeyword("Authentication") && EQUAL() && MatchLiteral("0x") && HexText(8, 8, spi) &&
             COLON() && MatchLiteral("0x") && HexText(8, 8, sequence) && COLON() && MatchLiteral("0x") &&
             HexText(24, 64, data));
}

bool H248TextParser::Header()
{
    // mId is set before the body is read, so it stays set even if the body then fails. The version
    // is read and dropped.
    Mark m(*this);
    uint16_t version = 0;
    std::string sender;
    if (!(MatchKeyword("MEGACO") && SLASH() && Number16(version) && SEP() && MId(sender)))
        return m.Fail();
    mId = sender;
    return m(SEP() && MessageBody());
}

bool H248TextParser::MessageBody()
{
    // A message-level error descriptor is tried before transactions.
    return ErrorDescriptor() || TransactionList();
}

bool H248TextParser::TransactionList()
{
    auto item = [this] {
        return TransactionRequest() || TransactionReply() || TransactionPending() || ResponseAck();
    };
    if (!item())
        return false;
    // Items follow each other without a separator, since each item's RBRKT has already eaten the
    // whitespace after it. At least one item is required.
    while (item()) {
    }
    return true;
}

namespace {

// Ends the item being read: a complete one joins the message's list, a failed one is
// dropped with every context it received.
bool FinishCommand(H248TextParser& p, bool complete)
{
    // currentCommand is reset in both cases, so the next item starts without one.
    if (complete)
        p.commands.push_back(p.currentCommand);
    p.currentCommand.reset();
    return complete;
}

} // namespace

bool H248TextParser::TransactionRequest()
{
    Mark m(*this);
    uint32_t id = 0;
    if (!(MatchKeyword("Transaction") && EQUAL() && Number32(id) && LBRKT()))
        return m.Fail();
    currentCommand = std::make_shared<H248Command>(H248Command::kRequest, id);
    // The list result is ignored, so "Transaction = 5 { }" yields a request with no contexts.
    ListOf(&H248TextParser::ActionRequest);
    return m(FinishCommand(*this, RBRKT()));
}

bool H248TextParser::TransactionReply()
{
    Mark m(*this);
    uint32_t id = 0;
    if (!(MatchKeyword("Reply") && EQUAL() && Number32(id) && LBRKT()))
        return m.Fail();
    currentCommand = std::make_shared<H248Command>(H248Command::kReply, id);
    // ImmAckRequired must be followed by a COMMA; otherwise the reply is dropped.
    if (MatchKeyword("ImmAckRequired") && !COMMA())
        return m(FinishCommand(*this, false));
    // A transaction-level error descriptor takes the place of the action list.
    if (!ErrorDescriptor())
        ListOf(&H248TextParser::ActionReply);
    return m(FinishCommand(*this, RBRKT()));
}

bool H248TextParser::TransactionPending()
{
    Mark m(*this);
    uint32_t id = 0;
    // Only an empty body is accepted.
    if (!(MatchKeyword("Pending") && EQUAL() && Number32(id) && LBRKT() && RBRKT()))
        return m.Fail();
    currentCommand = std::make_shared<H248Command>(H248Command::kPending, id);
    return m(FinishCommand(*this, true));
}

bool H248TextParser::ResponseAck()
{
    Mark m(*this);
    auto ack = [this] {
        Mark a(*this);
        uint32_t first = 0, last = 0;
        if (!Number32(first))
            return false;
        Mark range(*this);
        // Each ack is a transaction id or a range "first-last", read and dropped. A '-' without a
        // second number is given back.
        if (MatchChar('-') && Number32(last))
            range.Keep();
        return a.Keep();
    };
    if (!(MatchKeyword("TransactionResponseAck") && LBRKT() && ack()))
        return m.Fail();
    // The command carries id 0.
    currentCommand = std::make_shared<H248Command>(H248Command::kResponseAck, 0);
    bool complete = true;
    for (;;) {
        Mark more(*this);
        if (!(COMMA() && ack()))
            break;
        more.Keep();
    }
    complete = RBRKT();
    return m(FinishCommand(*this, complete));
}

// ---- Actions

void H248TextParser::OpenContext(const std::string& id)
{
    // A context the current command already holds under this id is reused; otherwise a new one is
    // made, also when there is no current command.
    currentContext = currentCommand ? currentCommand->FindContext(id) : nullptr;
    if (!currentContext)
        currentContext = std::make_shared<Context>(id);
}

void H248TextParser::CloseContext(bool keep)
{
    // A context is added only when kept and a command exists. currentContext is cleared either
    // way.
    if (keep && currentCommand && currentContext)
        currentCommand->AddContext(currentContext);
    currentContext.reset();
}

bool H248TextParser::ActionRequest()
{
    Mark m(*this);
    std::string id;
    if (!(MatchKeyword("Context") && EQUAL() && ContextID(id) && LBRKT()))
        return m.Fail();
    OpenContext(id);
    // Properties or audit come first and need a COMMA before commands. Without them the command
    // list is optional, so "Context = 1 { }" is accepted.
    if (ContextRequest()) {
        Mark list(*this);
        if (COMMA() && CommandRequestList())
            list.Keep();
    } else {
        CommandRequestList();
    }
    const bool ok = RBRKT();
    // CloseContext runs before the mark settles, so a failed action leaves no context in the
    // command.
    CloseContext(ok);
    return m(ok);
}

bool H248TextParser::ContextRequest()
{
    if (ContextProperties()) {
        Mark audit(*this);
        if (COMMA() && ContextAudit())
            audit.Keep();
        return true;
    }
    return ContextAudit();
}

bool H248TextParser::CommandRequestList()
{
    return ListOfItems(*this, [this] {
        Mark m(*this);
        // The prefixes are accepted only in this order: "O-W-" reads, "W-O-" does not. If no
        // command follows, the mark gives them back.
        MatchLiteral("O-"); // optional and wildcard-response marks, not kept
        MatchLiteral("W-");
        return m(CommandRequest());
    });
}

bool H248TextParser::CommandRequest()
{
    // The first alternative that accepts wins, so this order is part of the grammar.
    return AmmRequest() || SubtractRequest() || AuditRequest() || NotifyRequest() || ServiceChangeRequest();
}

bool H248TextParser::ActionReply()
{
    Mark m(*this);
    std::string id;
    if (!(MatchKeyword("Context") && EQUAL() && ContextID(id) && LBRKT()))
        return m.Fail();
    OpenContext(id);
    // Unlike ActionRequest, a reply body needs an error descriptor or a command reply, so "Context
    // = 1 { }" fails here.
    bool ok = ErrorDescriptor();
    if (!ok && CommandReply()) {
        Mark error(*this);
        if (COMMA() && ErrorDescriptor())
            error.Keep();
        ok = true;
    }
    ok = ok && RBRKT();
    CloseContext(ok);
    return m(ok);
}

bool H248TextParser::CommandReply()
{
    // Context properties may stand alone or be followed by a COMMA and replies.
    if (ContextProperties()) {
        Mark list(*this);
        if (COMMA() && CommandReplyList())
            list.Keep();
        return true;
    }
    return CommandReplyList();
}

bool H248TextParser::CommandReplyList()
{
    return ListOf(&H248TextParser::ReplyItem);
}

bool H248TextParser::ReplyItem()
{
    return ServiceChangeReply() || AuditReply() || AmmsReply() || NotifyReply();
}
