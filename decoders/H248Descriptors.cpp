// Descriptor rules: what each descriptor accepts and what it leaves in the command model.
// Most descriptors are read and dropped; streams, requested and observed events and
// signals are kept under the current termination.
#include "decoders/DecoderLog.h"
#include "decoders/H248ParserRules.h"

using Stream = H248Command::Stream;
using Event = H248Command::Event;
using Signal = H248Command::Signal;

// Rules for the H.248 descriptors, which read the message text and write what they find into the
// current termination's tree. A rule returns true when its text matched and otherwise restores the
// cursor, either through its Mark or by hand, so callers can chain alternatives with ||. Streams,
// events and signals are opened into currentStream, currentEvent and currentSignal, reusing the
// current termination's node of the same key if there is one, so a repeated descriptor merges into
// that node. They are then closed with a keep flag that decides whether they are attached. Most
// other descriptors are only stepped over, and their values are discarded.
bool H248TextParser::ListOf(Rule item)
{
    // Wraps a member rule pointer in a lambda, because ListOfItems takes a callable.
    return ListOfItems(*this, [this, item] { return (this->*item)(); });
}

bool H248TextParser::Bracketed(Rule item)
{
    return BracketedItems(*this, [this, item] { return (this->*item)(); });
}

// Returns at the first keyword that matches, so the order of the list decides which one wins.
// Callers read lastToken afterwards to learn which keyword it was, as KindOf and ModeFromName do.
bool H248TextParser::KeywordOf(std::initializer_list<const char*> longForms)
{
    for (const char* keyword : longForms) {
        if (MatchKeyword(keyword))
            return true;
    }
    return false;
}

bool H248TextParser::NameAndValue(std::string& name, int& relation, std::string& value)
{
    Mark m(*this);
    // Both parts or neither: a name with no readable value fails the whole rule.
    return m(Name(name) && ParameterValue(relation, value));
}

// Reads one name and value only to move past it. The result is thrown away.
bool H248TextParser::SkippedNameAndValue()
{
    std::string name, value;
    int relation = 0;
    return NameAndValue(name, relation, value);
}

// Reads "keyword = number", for example "Stream=2" inside EventSpec. The number is read as 16 bits
// and dropped.
bool H248TextParser::KeywordNumber(const char* keyword)
{
    Mark m(*this);
    uint16_t number = 0;
    return m(MatchKeyword(keyword) && EQUAL() && Number16(number));
}

bool H248TextParser::PackageProperty(std::string& name, std::string& value)
{
    Mark m(*this);
    std::string package, item;
    int relation = 0;
    if (!(PackageName(package, item) && ParameterValue(relation, value)))
        return m.Fail();
    // Package and item are joined with a slash: "pkg" and "prop" give "pkg/prop". The relation
    // sign is discarded.
    name = package + "/" + item;
    return m.Keep();
}

void H248TextParser::OpenStream(uint16_t id)
{
    // Reusing the termination's stream of this ID lets a second descriptor for the same stream add
    // to the one already read. With no current termination, the stream is detached, and
    // CloseStream never attaches it.
    currentStream = currentTermination ? currentTermination->FindStream(id) : nullptr;
    if (!currentStream)
        currentStream = std::make_shared<Stream>(id);
}

void H248TextParser::CloseStream(bool keep)
{
    if (keep && currentTermination && currentStream)
        currentTermination->AddStream(currentStream);
    // Cleared on both outcomes, so the next stream parameter written outside a Stream descriptor
    // goes through WithDefaultStream again.
    currentStream.reset();
}

void H248TextParser::OpenEvent(const std::string& requestId)
{
    // Same reuse rule as streams, keyed by RequestID.
    currentEvent = currentTermination ? currentTermination->FindEvent(requestId) : nullptr;
    if (!currentEvent)
        currentEvent = std::make_shared<Event>(requestId);
}

void H248TextParser::CloseEvent(bool keep)
{
    if (keep && currentTermination && currentEvent)
        currentTermination->AddEvent(currentEvent);
    currentEvent.reset();
}

void H248TextParser::OpenSignal(const std::string& name)
{
    // Same reuse rule, keyed by the name "package/signal". Repeating a signal therefore merges its
    // parameters into the first one.
    currentSignal = currentTermination ? currentTermination->FindSignal(name) : nullptr;
    if (!currentSignal)
        currentSignal = std::make_shared<Signal>(name);
}

void H248TextParser::CloseSignal(bool keep)
{
    if (keep && currentTermination && currentSignal)
        currentTermination->AddSignal(currentSignal);
    currentSignal.reset();
}

// ---- Media

bool H248TextParser::MediaDescriptor()
{
    Mark m(*this);
    return m(MatchKeyword("Media") && Bracketed(&H248TextParser::MediaParameter));
}

// A stream parameter written straight into the media descriptor describes stream 1, the
// only stream of a termination that has one.
bool H248TextParser::WithDefaultStream(Rule rule)
{
    if (currentStream)
        return (this->*rule)();
    // For example, "Media { Local { ... } }" with no Stream descriptor fills the local text of
    // stream 1. The temporary stream is attached only if the parameter matched.
    OpenStream(1);
    const bool ok = (this->*rule)();
    CloseStream(ok);
    return ok;
}

bool H248TextParser::MediaParameter()
{
    // The default-stream path is tried first. When it fails, its temporary stream 1 is dropped,
    // and the explicit Stream and TerminationState forms get their turn.
    return WithDefaultStream(&H248TextParser::StreamParameter) || StreamDescriptor() ||
           TerminationStateDescriptor();
}

bool H248TextParser::StreamDescriptor()
{
    Mark m(*this);
    uint16_t id = 0;
    if (!(MatchKeyword("Stream") && EQUAL() && Number16(id)))
        return m.Fail();
    OpenStream(id);
    const bool ok = Bracketed(&H248TextParser::StreamParameter);
    // A body that fails is not attached. However, if OpenStream returned an existing stream,
    // fields already written into it during this attempt remain.
    CloseStream(ok);
    return m(ok);
}

bool H248TextParser::StreamParameter()
{
    // Version 2 lets a stream carry its own statistics.
    return LocalDescriptor() || RemoteDescriptor() || LocalControlDescriptor() || StatisticsDescriptor();
}

namespace {

bool OctetDescriptor(H248TextParser& p, const char* keyword, std::string& target)
{
    const uint32_t start = p.cursor;
    std::string text;
    // The target is written only when the whole "Keyword { text }" form matched. A later Local or
    // Remote for the same stream replaces the earlier text.
    if (p.MatchKeyword(keyword) && p.LBRKT() && p.OctetString(text) && p.RBRKT()) {
        target = text;
        return true;
    }
    p.cursor = start;
    return false;
}

} // namespace

bool H248TextParser::LocalDescriptor()
{
    // Fails without consuming when no stream is open.
    return currentStream && OctetDescriptor(*this, "Local", currentStream->local);
}

bool H248TextParser::RemoteDescriptor()
{
    return currentStream && OctetDescriptor(*this, "Remote", currentStream->remote);
}

bool H248TextParser::LocalControlDescriptor()
{
    Mark m(*this);
    return m(MatchKeyword("LocalControl") && Bracketed(&H248TextParser::LocalParameter));
}

bool H248TextParser::LocalParameter()
{
    return StreamMode() || PropertyParameter() || ReservedValue() || ReservedGroup();
}

int H248TextParser::ModeFromName(const std::string& name)
{
    static const std::map<std::string, int> modes = {
        {"SendReceive", H248Command::kSendReceive}, {"ReceiveOnly", H248Command::kReceiveOnly},
        {"SendOnly", H248Command::kSendOnly},       {"Inactive", H248Command::kInactive},
        {"Loopback", H248Command::kLoopback},
    };
    auto it = modes.find(name);
    if (it != modes.end())
        return it->second;
    // Any name outside the table is logged and yields kNoMode.
    DecoderLog("### WARNING ### H.248 parser: unkown mode '%s'.\n", name.c_str());
    return H248Command::kNoMode;
}

bool H248TextParser::StreamMode()
{
    Mark m(*this);
    if (!(currentStream && MatchKeyword("Mode") && EQUAL() &&
          KeywordOf({"SendOnly", "ReceiveOnly", "SendReceive", "Inactive", "Loopback"})))
        return m.Fail();
    // The stream's mode comes from the keyword that KeywordOf just matched.
    currentStream->mode = ModeFromName(lastToken);
    return m.Keep();
}

bool H248TextParser::PropertyParameter()
{
    std::string name, value;
    // Needs an open stream. Each match appends one property.
    if (!currentStream || !PackageProperty(name, value))
        return false;
    currentStream->AddProperty(name, value);
    return true;
}

namespace {

bool OnOff(H248TextParser& p, const char* keyword, bool& target)
{
    const uint32_t start = p.cursor;
    if (p.MatchKeyword(keyword) && p.EQUAL()) {
        // "ON" sets the flag to true and "OFF" sets it to false. Any other text restores the
        // cursor and leaves the flag untouched.
        if (p.MatchLiteral("ON") || p.MatchLiteral("OFF")) {
            target = p.lastText == "ON";
            return true;
        }
    }
    p.cursor = start;
    return false;
}

} // namespace

bool H248TextParser::ReservedValue()
{
    return currentStream && OnOff(*this, "ReservedValue", currentStream->reserveValue);
}

bool H248TextParser::ReservedGroup()
{
    return currentStream && OnOff(*this, "ReservedGroup", currentStream->reserveGroup);
}

bool H248TextParser::TerminationStateDescriptor()
{
    Mark m(*this);
    return m(MatchKeyword("TerminationState") && Bracketed(&H248TextParser::TerminationStateParameter));
}

// Accepts three forms, all dropped: a package property, "ServiceStates =" with one of three
// states, or "Buffer =" with OFF or LockStep.
bool H248TextParser::TerminationStateParameter()
{
    std::string name, value;
    if (PackageProperty(name, value))
        return true;
    {
        Mark m(*this);
        if (MatchKeyword("ServiceStates") && EQUAL() && KeywordOf({"Test", "OutOfService", "InService"}))
            return m.Keep();
    }
    Mark m(*this);
    return m(MatchKeyword("Buffer") && EQUAL() && (MatchLiteral("OFF") || MatchKeyword("LockStep")));
}

// ---- Modem and multiplex

bool H248TextParser::ModemDescriptor()
{
    Mark m(*this);
    if (!MatchKeyword("Modem"))
        return false;
    {
        // Either a single "= type" or a square-bracketed list of types. The optional braced
        // property list that follows is read and dropped, and its result is ignored.
        Mark one(*this);
        if (!(EQUAL() && ModemType())) {
            one.Fail();
            if (!(LSBRKT() && ListOf(&H248TextParser::ModemType) && RSBRKT()))
                return m.Fail();
        }
        one.Keep();
    }
    std::string name, value;
    BracketedItems(*this, [&] { return PackageProperty(name, value); });
    return m.Keep();
}

bool H248TextParser::ModemType()
{
    // The names listed here come first. Anything else must read as an extension parameter.
    if (KeywordOf({"V32b", "V22b", "V18", "V22", "V32", "V34", "V90", "V91", "SynchISDN"}))
        return true;
    std::string text;
    return ExtensionParameter(text);
}

bool H248TextParser::MultiplexDescriptor()
{
    Mark m(*this);
    std::string id;
    // The form is "Mux = type { terminationID, ... }". The terminations are read and dropped.
    return m(MatchKeyword("Mux") && EQUAL() && MultiplexType() &&
             BracketedItems(*this, [&] { return TerminationID(id); }));
}

bool H248TextParser::MultiplexType()
{
    if (KeywordOf({"H221", "H223", "H226", "V76"}))
        return true;
    std::string text;
    return ExtensionParameter(text);
}

// ---- Other descriptors (read and dropped)

bool H248TextParser::EventBufferDescriptor()
{
    // Succeeds once the keyword matches, whether or not a bracketed list follows.
    if (!MatchKeyword("EventBuffer"))
        return false;
    Bracketed(&H248TextParser::EventSpec);
    return true;
}

bool H248TextParser::EventSpec()
{
    std::string package, item;
    if (!PackageName(package, item))
        return false;
    // The package name is required. The braced list after it, holding "Stream=n" or name/value
    // items, is optional.
    BracketedItems(*this, [this] { return KeywordNumber("Stream") || SkippedNameAndValue(); });
    return true;
}

bool H248TextParser::StatisticsDescriptor()
{
    Mark m(*this);
    // Each statistic is a package name with an optional "= value". A missing value still counts as
    // a statistic.
    auto statistic = [this] {
        std::string package, item, value;
        if (!PackageName(package, item))
            return false;
        Mark v(*this);
        if (EQUAL() && Value(value))
            v.Keep();
        return true;
    };
    return m(MatchKeyword("Statistics") && BracketedItems(*this, statistic));
}

bool H248TextParser::PackagesDescriptor()
{
    Mark m(*this);
    auto packageItem = [this] {
        Mark p(*this);
        std::string name;
        uint16_t version = 0;
        // Each item is "name-version", for example "g-1".
        return p(Name(name) && MatchChar('-') && Number16(version));
    };
    return m(MatchKeyword("Packages") && BracketedItems(*this, packageItem));
}

bool H248TextParser::AuditDescriptor()
{
    Mark m(*this);
    return m(MatchKeyword("Audit") && Bracketed(&H248TextParser::AuditItem));
}

bool H248TextParser::AuditItem()
{
    // Inside Audit, only bare keywords are accepted, with no bodies.
    return KeywordOf({"Mux", "Modem", "Media", "Signals", "EventBuffer", "DigitMap", "Statistics", "Events",
                      "ObservedEvents", "Packages"});
}

bool H248TextParser::ErrorDescriptor()
{
    Mark m(*this);
    uint16_t code = 0;
    std::string text;
    if (!(MatchKeyword("Error") && EQUAL() && Number16(code) && LBRKT()))
        return m.Fail();
    // The quoted text is optional; its result is not checked.
    QuotedString(text);
    if (!RBRKT())
        return m.Fail();
    // An error of one command belongs to the termination it acted on; the other commands
    // of the reply stand.
    if (currentTermination) {
        currentTermination->errorCode = code;
        currentTermination->errorText = text;
    }
    return m.Keep();
}

bool H248TextParser::TopologyDescriptor()
{
    Mark m(*this);
    auto triple = [this] {
        Mark t(*this);
        std::string from, to;
        return t(TerminationID(from) && COMMA() && TerminationID(to) && COMMA() &&
                 KeywordOf({"BothWays", "Isolate", "Oneway"}));
    };
    return m(MatchKeyword("Topology") && BracketedItems(*this, triple));
}

bool H248TextParser::Priority()
{
    Mark m(*this);
    uint16_t value = 0;
    return m(MatchKeyword("Priority") && EQUAL() && Number16(value));
}

bool H248TextParser::ContextProperty()
{
    // Emergency is a bare keyword with no value.
    return TopologyDescriptor() || Priority() || MatchKeyword("Emergency");
}

bool H248TextParser::ContextProperties()
{
    return ListOf(&H248TextParser::ContextProperty);
}

bool H248TextParser::ContextAudit()
{
    Mark m(*this);
    // Only property names are accepted here, with no values.
    auto item = [this] { return KeywordOf({"Topology", "Emergency", "Priority"}); };
    return m(MatchKeyword("ContextAudit") && BracketedItems(*this, item));
}
