/*
 * Turns one decoded UNISTIM command, already matched to a terminal, into call-lifecycle changes on
 * that terminal's port. UnistimCallHandler checks the terminal's channel against the port span and
 * bundles its arguments into a Context. It first copies into the terminal the fields that the
 * command itself brought, then dispatches. Open Audio Stream creates or refreshes a call, starts
 * it once both stream ids are known, and links its streams. A nonzero Open Stream Report fails the
 * call, and Close Audio Stream ends it. The caller's call pointer is changed in place: it is set
 * when a call is created and reset when one fails or ends.
 */
#include "capture/UnistimCallHandler.h"

#include "capture/DualChannelPort.h"
#include "capture/MultiZyR.h"
#include "capture/PluginLog.h"
#include "capture/TerminalManager.h"
#include "capture/UnistimDecoder.h"
#include "tapdevice/host/USBDetect.h"

namespace {

const char* Bool(bool b)
{
    return b ? "true" : "false";
}

constexpr size_t kCallerIDLength = 32;

// Gives the helpers one shared view of the handler's arguments. t is the same terminal as
// terminal, dereferenced once. call refers to the caller's pointer, so helpers that set or reset
// it change the caller's copy.
struct Context
{
    TerminalManager& terminals;
    const UnistimPacket& r;
    std::shared_ptr<SIPCall>& call;
    const std::shared_ptr<Terminal>& terminal;
    Terminal& t;
    CDualChannelPort& port;
    int64_t packetTime;
    CUSBHost* tapHost;

    int Serial() const { return static_cast<int>(t.serial); }
    const char* Key() const { return r.callKey.c_str(); }
};

std::string Masked(const std::string& digits)
{
    // Every character becomes 'x' and the length is kept, e.g. "5551234" becomes "xxxxxxx".
    return UnistimDigitMasking() ? std::string(digits.size(), 'x') : digits;
}

// Only what the current command itself brought: a field an earlier command of the same
// packet set was handled with that command.
void TakeCommandFields(Context& c, bool phoneIsSource)
{
    if (c.r.displayDigitsNew && !c.r.displayDigits.empty())
        c.t.displayCallerId = c.r.displayDigits;
    if (phoneIsSource && c.r.keyDigitNew && !c.r.keyDigit.empty())
        c.t.AppendDialledDigit(c.r.keyDigit);
    // On Hook (hook 1) starts a fresh number, so digits dialled before hanging up cannot become
    // the next call's caller ID.
    if (c.r.hookNew && c.r.hook == 1)
        c.t.dialledDigits.clear();
    // Packet direction 2 (alerting tone) gives terminal direction 0, and 1 (digit key) gives 1.
    // Direction 0 leaves the terminal unchanged.
    if (c.r.directionNew && c.r.direction != 0)
        c.t.SetDirection(c.r.direction == 2 ? 0 : 1);
}

void OpenCall(Context& c)
{
    const char* way = c.t.IsOutgoing() ? "Outgoing" : "Incoming";
    // When no call exists under this key, a new SIPCall named after the terminal is registered and
    // handed back through c.call.
    if (!c.call) {
        auto call = std::make_shared<SIPCall>(c.terminal, false, c.packetTime);
        call->callId = c.t.CallName();
        call->outgoing = c.t.IsOutgoing();
        call->rxStreamId = c.r.rxStreamId;
        call->txStreamId = c.r.txStreamId;
        PluginLog().Printf("%d New CallId='%s', INVITE From '%s' to '%s' %s\n", c.Serial(), c.Key(),
                           c.r.sourceText.c_str(), c.r.destText.c_str(), way);
        c.terminals.AddCall(call);
        c.t.callId = call->callId;
        c.call = call;
    } else {
        SIPCall& call = *c.call;
        // Dialled digits win over the display's number. For an existing call the caller text is
        // refreshed on every Open Audio Stream.
        call.callerText = !c.t.dialledDigits.empty() ? c.t.dialledDigits : c.t.displayCallerId;
        // A stream id that is already known is kept; only a missing one is filled in, so a later
        // open carrying 255 for one direction does not erase it.
        if (call.rxStreamId == SIPCall::kNoStream)
            call.rxStreamId = c.r.rxStreamId;
        if (call.txStreamId == SIPCall::kNoStream)
            call.txStreamId = c.r.txStreamId;
        call.existing = true;
        call.outgoing = c.t.IsOutgoing();
        PluginLog().Printf("%d Existing CallId='%s', INVITE From '%s' to '%s' %s\n", c.Serial(), c.Key(),
                           c.r.sourceText.c_str(), c.r.destText.c_str(), way);
    }
    c.call->lastPacketTime = c.packetTime;
}

void StartCall(Context& c)
{
    SIPCall& call = *c.call;
    auto& log = PluginLog();
    call.started = true;
    log.Printf("%d ******* Call Start *********, CallId='%s', Channel=%d, CurrCallState=%d, Existing=%s\n",
               c.Serial(), c.Key(), c.t.channel, c.port.GetCallState(), Bool(call.existing));
    // A port that is not idle at the start of a fresh call is forced idle first. This is skipped
    // when the call was already known or another call on the line accounts for the state.
    if (c.port.GetCallState() != CALL_IDLE && !call.existing && !c.terminals.CheckForOtherCallOnLine(call)) {
        log.Printf("ERROR: Call State not IDLE at start of call\n");
        c.port.SetCallState(CALL_IDLE);
    }
    c.port.SetCallState(call.outgoing ? CALL_OUTGOING : CALL_INCOMING);
    if (!c.t.dialledDigits.empty()) {
        // CallerIDText keeps the last 32 characters, e.g. a 40-digit string loses its first 8.
        c.port.SetCallerID(CallerIDText(c.t.dialledDigits).c_str());
        log.Printf("%d CallerID='%s', from DialledDigits\n", c.Serial(), Masked(c.t.dialledDigits).c_str());
    } else if (!c.t.displayCallerId.empty()) {
        c.port.SetCallerID(CallerIDText(c.t.displayCallerId).c_str());
        log.Printf("%d CallerID='%s', from CallerID\n", c.Serial(), c.t.displayCallerId.c_str());
    }
    // The filter gets the packet's destination address, always as IPv4, and the phone's RTP port
    // taken from the open command.
    SetVerrikFilter(c.tapHost, c.t.channel, c.r.destAddress.raw.data(), c.r.phoneRTPPort, 0, true);
}

void LinkStreams(Context& c)
{
    // The stream is linked twice, with local true and then false, using the same session media,
    // address and port.
    for (bool local : {true, false})
        c.call->LinkStream(&c.port, c.r.sessionMedia, 1, c.r.destAddress, c.r.phoneRTPPort, local, false);
}

void ForgetNumbers(Context& c)
{
    c.t.displayCallerId.clear();
    c.t.dialledDigits.clear();
    c.port.SetCallerID("");
}

void FailCall(Context& c)
{
    // A failure report for an unknown key is only logged. In both branches the remembered numbers
    // are cleared afterwards, so they cannot carry into the next call.
    if (!c.call) {
        PluginLog().Printf("%d ******* Call Failed (reason=%d), not found ********, CallID='%s'\n",
                           c.Serial(), c.r.report, c.Key());
    } else {
        c.call->started = false;
        // The port goes idle only if no other call on the same line still uses it.
        if (!c.terminals.CheckForOtherCallOnLine(*c.call))
            c.port.SetCallState(CALL_IDLE);
        // The terminal forgets the call id only if the id still names this call.
        if (c.t.callId == c.call->callId)
            c.t.callId.clear();
        c.terminals.EraseCall(c.call->callId);
        c.call.reset();
        PluginLog().Printf("%d ******* Call Failed (reason=%d), removing *********, CallID='%s'\n",
                           c.Serial(), c.r.report, c.Key());
    }
    ForgetNumbers(c);
}

void EndCall(Context& c)
{
    auto& log = PluginLog();
    if (!c.call) {
        log.Printf("%d ******* Call End *********, ERROR not found ******** CallId='%s'\n", c.Serial(),
                   c.Key());
        return;
    }
    // This local copy keeps the SIPCall alive for the whole function, whatever EraseCall and
    // c.call.reset() release.
    std::shared_ptr<SIPCall> call = c.call;
    call->started = false;
    log.Printf("%d ******* Call End *********, CallId='%s', Channel=%d\n", c.Serial(), c.Key(), c.t.channel);
    // PumpCall runs while the call is still registered and before the port is set idle.
    c.terminals.PumpCall(*call, 0, c.port);
    if (!c.terminals.CheckForOtherCallOnLine(*call))
        c.port.SetCallState(CALL_IDLE);
    for (const auto& [name, stream] : call->streams)
        if (!stream->HasReceivedPackets())
            log.Printf("\tRTPStream '%s' never received any packets\n", name.c_str());
    c.terminals.EraseCall(call->callId);
    c.call.reset();
    c.t.callId.clear();
    c.t.SetDirection(-1);
    ForgetNumbers(c);
}

} // namespace

std::string CallerIDText(const std::string& number)
{
    // Keeps the last kCallerIDLength characters, e.g. a 35-character number yields its characters
    // 3 to 34, and a 32-character or shorter number is returned whole.
    return number.size() > kCallerIDLength ? number.substr(number.size() - kCallerIDLength) : number;
}

void UnistimCallHandler(TerminalManager& terminals, std::span<CDualChannelPort> ports,
                        const UnistimPacket& record, std::shared_ptr<SIPCall>& call,
                        const std::shared_ptr<Terminal>& terminal, bool phoneIsSource, int64_t packetTime,
                        CUSBHost* tapHost)
{
    if (!terminal)
        return;
    int channel = terminal->channel;
    // A channel outside the span would index past ports, so such a terminal is logged and ignored.
    if (channel < 0 || static_cast<size_t>(channel) >= ports.size()) {
        PluginLog().Printf("UnistimCallHandler: *** ERROR *** terminal %d has no port (channel %d).\n",
                           static_cast<int>(terminal->serial), channel);
        return;
    }
    Context c{terminals, record, call, terminal, *terminal, ports[channel], packetTime, tapHost};
    TakeCommandFields(c, phoneIsSource);
    if (record.IsOpenAudioStream()) {
        OpenCall(c);
        bool idsKnown = c.call->rxStreamId != SIPCall::kNoStream && c.call->txStreamId != SIPCall::kNoStream;
        // A call starts once, and only when both ids are known. An open that carries one id
        // creates the call, and a later open supplying the other id starts it.
        if (!c.call->started && idsKnown)
            StartCall(c);
        LinkStreams(c);
    } else if (record.IsOpenStreamReport() && record.report != 0) {
        FailCall(c);
    } else if (record.IsCloseAudioStream()) {
        EndCall(c);
    }
}
