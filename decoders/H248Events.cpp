// Event, signal, digit-map and service-change rules. Requested and observed events and
// every signal met inside a command (embedded ones included) are kept under the current
// termination; digit maps and service changes are read and dropped.
#include "decoders/H248ParserRules.h"

namespace {

// The letters are quoted strings of the grammar, so "L", "S" and "Z" may be written in lower
// case as well.
constexpr std::string_view kDigitMapLetters = "0123456789abcdefghijkABCDEFGHIJKLSZlsz";

} // namespace

// ---- Requested events

bool H248TextParser::EventsDescriptor()
{
    if (!MatchKeyword("Events"))
        return false;
    Mark body(*this);
    std::string requestId;
    if (!(EQUAL() && RequestID(requestId) && LBRKT()))
        return true;
    OpenEvent(requestId);
    // The list is read while COMMAs follow, whether or not each event is readable.
    RequestedEvent();
    while (COMMA())
        RequestedEvent();
    // The event is attached only when the closing brace was read; for example, "Events=12{al/on}"
    // leaves an event named "12". The requested event names themselves are not stored: only
    // observed events fill items.
    const bool ok = RBRKT();
    CloseEvent(ok);
    if (ok)
        body.Keep();
    return true;
}

bool H248TextParser::RequestedEvent()
{
    std::string package, item;
    if (!PackageName(package, item))
        return false;
    // A parameter list is optional and may be written in braces or parentheses. Its result is
    // ignored.
    Bracketed(&H248TextParser::EventParameter) || Parenthesised(&H248TextParser::EventParameter);
    return true;
}

// Event parameters in parentheses, as the protocol's own example call flows write them
// ("al/of(strict=state)"): read like the braced list.
bool H248TextParser::Parenthesised(Rule item)
{
    Mark m(*this);
    if (!LPAR())
        return m.Fail();
    // The counter is raised only for the length of the list and is lowered again on both outcomes.
    ++parenthesised_;
    const bool ok = ListOf(item) && RPAR();
    --parenthesised_;
    return m(ok);
}

bool H248TextParser::EventParameter()
{
    // Both Embed rules start with "Embed {". The one with Signals must come first, because it
    // needs Signals right after the brace; the rule without Signals is the fallback.
    // SkippedNameAndValue comes last as the catch-all.
    return EmbedWithSignals() || EmbedWithoutSignals() || MatchKeyword("KeepActive") || EventDigitMap() ||
           KeywordNumber("Stream") || SkippedNameAndValue();
}

bool H248TextParser::EmbedWithSignals()
{
    Mark m(*this);
    // Signals read here go through SignalRequest, which attaches them to the current termination,
    // just like top-level signals.
    if (!(MatchKeyword("Embed") && LBRKT() && SignalsDescriptor()))
        return m.Fail();
    {
        Mark events(*this);
        // The embedded Events part after the comma is optional.
        if (COMMA() && EmbeddedEvents())
            events.Keep();
    }
    return m(RBRKT());
}

bool H248TextParser::EmbedWithoutSignals()
{
    Mark m(*this);
    return m(MatchKeyword("Embed") && LBRKT() && EmbeddedEvents() && RBRKT());
}

bool H248TextParser::EmbeddedEvents()
{
    if (!MatchKeyword("Events"))
        return false;
    Mark body(*this);
    std::string requestId;
    // Like EventsDescriptor, this succeeds on the keyword alone. Second-level events open no Event
    // node, so nothing from them is kept.
    if (EQUAL() && RequestID(requestId) && Bracketed(&H248TextParser::SecondRequestedEvent))
        body.Keep();
    return true;
}

bool H248TextParser::SecondRequestedEvent()
{
    std::string package, item;
    if (!PackageName(package, item))
        return false;
    Bracketed(&H248TextParser::SecondEventParameter) || Parenthesised(&H248TextParser::SecondEventParameter);
    return true;
}

bool H248TextParser::SecondEventParameter()
{
    {
        Mark m(*this);
        // A second-level Embed may hold only Signals, never another Events, so the nesting stops
        // here.
        if (MatchKeyword("Embed") && LBRKT() && SignalsDescriptor() && RBRKT())
            return m.Keep();
    }
    return MatchKeyword("KeepActive") || EventDigitMap() || KeywordNumber("Stream") || SkippedNameAndValue();
}

// ---- Observed events

bool H248TextParser::ObservedEventsDescriptor()
{
    Mark m(*this);
    std::string requestId;
    if (!(MatchKeyword("ObservedEvents") && EQUAL() && RequestID(requestId) && LBRKT()))
        return m.Fail();
    OpenEvent(requestId);
    // Unlike a requested Events list, an unreadable list fails the whole descriptor, and the event
    // is not attached.
    const bool ok = ListOf(&H248TextParser::ObservedEvent) && RBRKT();
    CloseEvent(ok);
    return m(ok);
}

// An observed event may begin with the time it was seen and a colon.
bool H248TextParser::ObservedEvent()
{
    Mark m(*this);
    {
        Mark stamp(*this);
        // The stamp counts only when a colon follows it. Otherwise the cursor goes back, and the
        // same text is tried as a package name.
        if (TimeStamp() && LWSP() && COLON())
            stamp.Keep();
    }
    LWSP();
    std::string package, item;
    if (!PackageName(package, item) || !currentEvent)
        return m.Fail();
    const std::string name = package + "/" + item;
    // Seeing the same event name twice in one descriptor reuses its Signal. A parameter of the
    // same name given later replaces the earlier one.
    currentSignal = currentEvent->FindItem(name);
    if (!currentSignal)
        currentSignal = std::make_shared<H248Command::Signal>(name);
    // currentSignal is set while the parameters are read, so that ObservedEventParameter can
    // record them on this event.
    Bracketed(&H248TextParser::ObservedEventParameter) ||
        Parenthesised(&H248TextParser::ObservedEventParameter);
    // Kept even when its parameter list is unreadable.
    currentEvent->AddItem(currentSignal);
    currentSignal.reset();
    return m.Keep();
}

bool H248TextParser::ObservedEventParameter()
{
    // "Stream=n" is accepted but not recorded.
    if (KeywordNumber("Stream"))
        return true;
    std::string name, value;
    int relation = 0;
    if (!currentSignal || !NameAndValue(name, relation, value))
        return false;
    currentSignal->AddParameter(name, relation, value);
    return true;
}

// ---- Signals

// "Signals { }" (no signal) stops every signal of the termination: an empty list is read too.
bool H248TextParser::SignalsDescriptor()
{
    Mark m(*this);
    if (!MatchKeyword("Signals"))
        return m.Fail();
    if (Bracketed(&H248TextParser::SignalItem))
        return m.Keep();
    return m(LBRKT() && RBRKT());
}

bool H248TextParser::SignalItem()
{
    // A SignalList is tried first. Its member signals are each recorded as ordinary signals, and
    // the list ID is dropped.
    return SignalList() || SignalRequest();
}

bool H248TextParser::SignalList()
{
    Mark m(*this);
    uint16_t id = 0;
    return m(MatchKeyword("SignalList") && EQUAL() && Number16(id) &&
             Bracketed(&H248TextParser::SignalRequest));
}

bool H248TextParser::SignalRequest()
{
    std::string package, item;
    if (!PackageName(package, item))
        return false;
    OpenSignal(package + "/" + item);
    Bracketed(&H248TextParser::SignalParameter);
    // The signal is always attached, even when its parameter list is missing or unreadable.
    CloseSignal(true);
    return true;
}

bool H248TextParser::SignalParameter()
{
    // Stream and Duration are read and dropped. SignalType records itself as a parameter.
    if (KeywordNumber("Stream") || SignalType() || KeywordNumber("Duration"))
        return true;
    std::string name, value;
    int relation = 0;
    // NameAndValue comes before KeepActive, because a bare "KeepActive" has no value and so fails
    // NameAndValue.
    if (NameAndValue(name, relation, value)) {
        if (currentSignal)
            currentSignal->AddParameter(name, relation, value);
        return true;
    }
    if (!MatchKeyword("KeepActive"))
        return false;
    if (currentSignal)
        currentSignal->AddParameter("KeepActive", '=', "");
    return true;
}

bool H248TextParser::SignalType()
{
    Mark m(*this);
    if (!(MatchKeyword("SignalType") && EQUAL() && KeywordOf({"OnOff", "TimeOut", "Brief"})))
        return m.Fail();
    if (currentSignal)
        currentSignal->AddParameter("SignalType", '=', lastToken);
    return m.Keep();
}

// ---- Digit maps (read and dropped)

bool H248TextParser::DigitMapDescriptor()
{
    Mark m(*this);
    if (!(MatchKeyword("DigitMap") && EQUAL()))
        return m.Fail();
    // The forms are "= { value }", "= name" and "= name { value }". The braced form is tried
    // first; on failure the cursor goes back to just after '=' so the name forms can be tried.
    const uint32_t afterEqual = cursor;
    if (LBRKT() && DigitMapValue() && RBRKT())
        return m.Keep();
    cursor = afterEqual;
    std::string name;
    if (!Name(name))
        return m.Fail();
    Mark value(*this);
    if (LBRKT() && DigitMapValue() && RBRKT())
        value.Keep();
    return m.Keep();
}

bool H248TextParser::EventDigitMap()
{
    Mark m(*this);
    if (!(MatchKeyword("DigitMap") && EQUAL()))
        return m.Fail();
    std::string name;
    // A name or a braced value, but not both.
    return m(Name(name) || (LBRKT() && DigitMapValue() && RBRKT()));
}

bool H248TextParser::DigitMapValue()
{
    Mark m(*this);
    // The timers are tried in the fixed order T, S, L. Each is optional and may be followed by a
    // comma. For example, "T:4,L:16,(xxx)" reads T, skips S, reads L, then the digit map.
    for (const char* timer : {"T", "S", "L"}) {
        Mark t(*this);
        uint16_t value = 0;
        if (MatchLiteral(timer) && COLON() && Number16(value)) {
            t.Keep();
            COMMA();
        }
    }
    return m(DigitMap());
}

// Alternatives are separated by '|' as the grammar has it; a COMMA is read as well.
bool H248TextParser::DigitMap()
{
    // Either a bare digit string or a parenthesised set of alternatives, for example "(0|xxxx)".
    if (DigitString())
        return true;
    Mark m(*this);
    if (!(LPAR() && DigitString()))
        return m.Fail();
    for (;;) {
        Mark next(*this);
        if ((COMMA() || (LWSP() && MatchChar('|') && LWSP())) && DigitString()) {
            next.Keep();
            continue;
        }
        break;
    }
    return m(RPAR());
}

bool H248TextParser::DigitString()
{
    // A digit string needs at least one element.
    if (!DigitStringElement())
        return false;
    while (DigitStringElement()) {
    }
    return true;
}

bool H248TextParser::DigitStringElement()
{
    if (!DigitPosition())
        return false;
    // A position may be followed by an optional '.'.
    DOT();
    return true;
}

bool H248TextParser::DigitPosition()
{
    // 'x' is not in the letter set, so it reaches DigitRange.
    if (cursor < length && input[cursor] != '\0' &&
        kDigitMapLetters.find(input[cursor]) != std::string_view::npos) {
        ++cursor;
        return true;
    }
    return DigitRange();
}

// 'x' any digit, or a set in square brackets as the grammar has it (parentheses read too).
bool H248TextParser::DigitRange()
{
    if (MatchLiteral("x"))
        return true;
    {
        Mark m(*this);
        if (LSBRKT() && DigitLetters() && RSBRKT())
            return m.Keep();
    }
    Mark m(*this);
    return m(LPAR() && DigitLetters() && RPAR());
}

bool H248TextParser::DigitLetters()
{
    auto isDigit = [this](uint32_t at) { return at < length && input[at] >= '0' && input[at] <= '9'; };
    const uint32_t start = cursor;
    for (;;) {
        // A range such as "1-3" uses three characters, so "[1-357]" reads "1-3", then "5", then
        // "7". An empty set reads nothing and fails.
        if (isDigit(cursor) && cursor + 1 < length && input[cursor + 1] == '-' && isDigit(cursor + 2)) {
            cursor += 3;
        } else if (cursor < length && input[cursor] != '\0' &&
                   kDigitMapLetters.find(input[cursor]) != std::string_view::npos) {
            ++cursor;
        } else {
            return cursor > start;
        }
    }
}

// ---- Service change (read and dropped)

bool H248TextParser::ServiceChangeDescriptor()
{
    Mark m(*this);
    return m(MatchKeyword("Services") && Bracketed(&H248TextParser::ServiceChangeParameter));
}

bool H248TextParser::ServiceChangeParameter()
{
    // The fixed keywords come first. An extension name with a value is the next try, and then the
    // remaining keywords.
    if (Method() || Reason() || Delay() || ServiceChangeAddress() || Profile())
        return true;
    {
        Mark m(*this);
        std::string name, value;
        int relation = 0;
        if (ExtensionParameter(name) && ParameterValue(relation, value))
            return m.Keep();
    }
    return TimeStamp() || MgcIdToTry() || Version();
}

bool H248TextParser::ServiceChangeReplyDescriptor()
{
    Mark m(*this);
    return m(MatchKeyword("Services") && Bracketed(&H248TextParser::ServiceChangeReplyParameter));
}

bool H248TextParser::ServiceChangeReplyParameter()
{
    // A reply accepts only this smaller set of parameters.
    return ServiceChangeAddress() || MgcIdToTry() || Profile() || Version() || TimeStamp();
}

bool H248TextParser::Method()
{
    Mark m(*this);
    if (!(MatchKeyword("Method") && EQUAL()))
        return m.Fail();
    // The listed methods come first. Anything else must read as an extension parameter.
    if (KeywordOf({"FailOver", "Forced", "Graceful", "Restart", "Disconnected", "HandOff"}))
        return m.Keep();
    std::string extension;
    return m(ExtensionParameter(extension));
}

bool H248TextParser::Reason()
{
    Mark m(*this);
    std::string value;
    return m(MatchKeyword("Reason") && EQUAL() && Value(value));
}

bool H248TextParser::Delay()
{
    Mark m(*this);
    uint32_t value = 0;
    return m(MatchKeyword("Delay") && EQUAL() && Number32(value));
}

bool H248TextParser::ServiceChangeAddress()
{
    Mark m(*this);
    std::string address;
    uint16_t port = 0;
    // A full MId is tried before a bare port number.
    return m(MatchKeyword("ServiceChangeAddress") && EQUAL() && (MId(address) || Number16(port)));
}

bool H248TextParser::Profile()
{
    Mark m(*this);
    std::string name;
    uint16_t version = 0;
    // The form is "name/version".
    return m(MatchKeyword("Profile") && EQUAL() && Name(name) && SLASH() && Number16(version));
}

bool H248TextParser::Version()
{
    Mark m(*this);
    uint16_t version = 0;
    return m(MatchKeyword("Version") && EQUAL() && Number16(version));
}

bool H248TextParser::MgcIdToTry()
{
    Mark m(*this);
    std::string address;
    return m(MatchKeyword("MgcIdToTry") && EQUAL() && MId(address));
}

// A time stamp: date and time of eight digits each, joined by 'T' ("20240105T13250000").
bool H248TextParser::TimeStamp()
{
    Mark m(*this);
    std::string date, time;
    // Each part must be exactly eight digits. Any other length fails the whole stamp.
    return m(DigitText(date) && date.size() == 8 && MatchLiteral("T") && DigitText(time) && time.size() == 8);
}
