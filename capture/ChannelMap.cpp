/*
 * Keeps a process-wide map of calls keyed by a 64-bit value and, through ChannelMapDecoder, ties
 * each entry to a channel and reports its progress to the phone state on that channel.
 * AssignChannel sets the channel and the call state, and ApplyPending forwards dialled digits,
 * called party and connected number. EndCall finishes an entry, ClearCall removes it, and Reap
 * drops stale ones. The entry's reported flags keep the state, digit, party, number, ring-time and
 * idle reports to one each, however often the steps run. Each step can be traced to a per-port
 * text file.
 */
#include "capture/ChannelMap.h"

#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "capture/PhoneType.h"
#include "capture/Port.h"
#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "decoders/DecoderLog.h"

namespace {

// Splits wall-clock milliseconds since the epoch; for example, 1700000000123 becomes seconds
// 1700000000 and milliseconds 123.
CallTimeStamp SystemNow()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    CallTimeStamp t;
    t.seconds = ms / 1000;
    t.milliseconds = static_cast<uint16_t>(ms % 1000);
    return t;
}

// A single clock shared by all decoders; SetClock replaces it, and a null argument restores the
// system clock.
CallTimeStamp (*g_clock)() = SystemNow;

struct TypeName
{
    int type;
    const char* name;
};
const TypeName kTypeNames[] = {{-1, "MT_NONE"},
                               {0, "MT_ESCAPE"},
                               {1, "MT_ALERTING"},
                               {2, "MT_CALL_PROCEEDING"},
                               {3, "MT_PROGRESS"},
                               {5, "MT_SETUP"},
                               {7, "MT_CONNECT"},
                               {13, "MT_SETUP_ACKNOWLEDGE"},
                               {15, "MT_CONNECT_ACKNOWLEDGE"},
                               {32, "MT_USER_INFORMATION"},
                               {33, "MT_SUSPEND_REJECT"},
                               {34, "MT_RESUME_REJECT"},
                               {36, "MT_HOLD"},
                               {37, "MT_SUSPEND"},
                               {38, "MT_RESUME"},
                               {40, "MT_HOLD_ACKNOWLEDGE"},
                               {45, "MT_SUSPEND_ACKNOWLEDGE"},
                               {46, "MT_RESUME_ACKNOWLEDGE"},
                               {48, "MT_HOLD_REJECT"},
                               {49, "MT_RETRIEVE"},
                               {51, "MT_RETRIEVE_ACKNOWLEDGE"},
                               {55, "MT_RETRIEVE_REJECT"},
                               {64, "MT_DETACH"},
                               {69, "MT_DISCONNECT"},
                               {70, "MT_RESTART"},
                               {72, "MT_DETACH_ACKNOWLEDGE"},
                               {77, "MT_RELEASE"},
                               {78, "MT_RESTART_ACKNOWLEDGE"},
                               {90, "MT_RELEASE_COMPLETE"},
                               {96, "MT_SEGMENT"},
                               {98, "MT_FACILITY"},
                               {100, "MT_REGISTER"},
                               {104, "MT_CANCEL_ACKNOWLEDGE"},
                               {106, "MT_FACILITY_ACKNOWLEDGE"},
                               {108, "MT_REGISTER_ACKNOWLEDGE"},
                               {110, "MT_NOTIFY"},
                               {112, "MT_CANCEL_REJECT"},
                               {114, "MT_FACILITY_REJECT"},
                               {116, "MT_REGISTER_REJECT"},
                               {117, "MT_STATUS_ENQUIRY"},
                               {121, "MT_CONGESTION_CONTROL"},
                               {123, "MT_INFORMATION"},
                               {125, "MT_STATUS"}};

// Ports 2 and 3 fold onto channels 0 and 1 of their pair, while 0 and 1 stay as they are.
int ActualChannel(int port)
{
    return port > 1 ? port - 2 : port;
}

// Finds an entry's map key by comparing addresses in a linear scan; an entry not in the map falls
// back to its callReference.
uint64_t KeyOf(const ChannelMapEntry& entry)
{
    for (const auto& [key, e] : ChannelMap()) {
        if (&e == &entry)
            return key;
    }
    return entry.callReference;
}

} // namespace

ChannelMapType& ChannelMap()
{
    // Created on first use and shared by every decoder in the process.
    static ChannelMapType map;
    return map;
}

const char* MessageTypeName(int type)
{
    // A linear lookup; a type that is not listed, such as 4, gives "UNKNOWN".
    for (const TypeName& t : kTypeNames) {
        if (t.type == type)
            return t.name;
    }
    return "UNKNOWN";
}

void SetPhoneCallState(CPhoneState& phone, int state)
{
    // A CPhoneType takes the value as a line call state; any other phone state takes it as a hook
    // change.
    if (auto* type = dynamic_cast<CPhoneType*>(&phone)) {
        type->SetCallStateFromLine(state);
    } else {
        phone.OnHookChange(state);
    }
}

ChannelMapDecoder::ChannelMapDecoder(CPhoneState* owner, int ourPort, bool towards)
    : towardsPBX(towards), traceFolder(QVSysUtils::GetLogFolder()), owner_(owner), ourPort_(ourPort)
{
}

void ChannelMapDecoder::SetClock(CallTimeStamp (*clock)())
{
    g_clock = clock ? clock : SystemNow;
}
CallTimeStamp ChannelMapDecoder::Now()
{
    return g_clock();
}

CPhoneState* ChannelMapDecoder::PhoneAt(Phones phones, int channel)
{
    // Negative channels, such as -1 for a call with no channel yet, and channels past the end of
    // the list both give nullptr.
    if (channel < 0 || static_cast<size_t>(channel) >= phones.size())
        return nullptr;
    return phones[static_cast<size_t>(channel)];
}

std::string ChannelMapDecoder::TracePath() const
{
    std::string folder = traceFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    // The file is named after the owner's port number when the owner has a port, and otherwise
    // after the port given at construction. For example, folder "logs" and port 3 towards the PBX
    // give "logs/3_topbx.txt".
    const int port = owner_ && owner_->Port() ? owner_->Port()->GetPortNumber() : ourPort_;
    return FormatText(towardsPBX ? "%s%d_topbx.txt" : "%s%d_tophone.txt", folder.c_str(), port);
}

void ChannelMapDecoder::Trace(const std::string& text) const
{
    if (!traceEnabled)
        return;
    const std::string path = TracePath();
    struct stat st
    {
    };
    // A file larger than kTraceLimit is deleted so the write below starts a new one. The file is
    // opened and closed on every call, and the text is dropped if the open fails.
    if (stat(path.c_str(), &st) == 0 && st.st_size > kTraceLimit)
        std::remove(path.c_str());
    FILE* file = std::fopen(path.c_str(), "ab");
    if (!file)
        return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void ChannelMapDecoder::ApplyPending(Phones phones, ChannelMapEntry& e) const
{
    CPhoneState* phone = PhoneAt(phones, e.channel);
    if (!phone)
        return;
    if (!e.reported[2]) {
        if (e.callKind == 2) {
            for (char digit : e.dialledDigits) {
                phone->AddDialledDigit(digit, false);
                Trace(FormatText(", DigitDialled(%c), ", LogDigit(digit)));
            }
        } else if (!e.dialledDigits.empty()) {
            phone->SetDisplayLine(0, e.dialledDigits);
            Trace(FormatText(", SetLCDLine(%s), ", e.dialledDigits.c_str()));
        }
        e.reported[2] = true;
    }
    // The called party and connected number wait until the phone has a port; their flags stay
    // clear until then, so a later call can still report them.
    if (!e.calledParty.empty() && !e.reported[3] && phone->Port()) {
        phone->Port()->SetCalledParty(e.calledParty.c_str());
        Trace(FormatText(", SetCalledParty(%s), ", e.calledParty.c_str()));
        e.reported[3] = true;
    }
    if (!e.connectedNumber.empty() && !e.reported[4] && phone->Port()) {
        phone->Port()->SetConnectedNo(e.connectedNumber.c_str());
        Trace(FormatText(", SetConnectedNo(%s), ", e.connectedNumber.c_str()));
        e.reported[4] = true;
    }
}

void ChannelMapDecoder::AssignChannel(Phones phones, ChannelMapEntry& e, int channel) const
{
    e.channel = channel;
    // Decoders on port 2 or higher shift the channel by 2, so channel 1 becomes 3, while the
    // channel text set below shows the unshifted value.
    if (ourPort_ > 1) {
        e.channel += 2;
        Trace(FormatText("\t\t\t\tACTUAL PORT=%d\n", ourPort_));
    }
    Trace(FormatText("Assigned Channel=%d\n", e.channel));
    CPhoneState* phone = PhoneAt(phones, e.channel);
    if (!phone) {
        if (!phones.empty() && e.channel >= 0)
            DecoderLog("### WARNING ### ChannelMapDecoder: channel %d outside the device, ignored.\n",
                       e.channel);
        // With no phone on that channel, the state report is still marked done, so a later
        // assignment does not send it.
        if (!e.reported[0])
            e.reported[0] = true;
        return;
    }
    phone->SetChannelText(std::to_string(channel));
    if (e.reported[0])
        return;
    // In call-state mode 2, callKind 1 selects state 5, callKind 2 selects state 7, and any other
    // kind selects state 1.
    if (callStateMode == 2) {
        static const char* const kNames[] = {"CALL_ACTIVE", "CALL_INCOMING_EXTERNAL",
                                             "CALL_OUTGOING_EXTERNAL"};
        static const int kStates[] = {1, 5, 7};
        const int kind = e.callKind == 1 || e.callKind == 2 ? e.callKind : 0;
        SetPhoneCallState(*phone, kStates[kind]);
        Trace(FormatText("SetCallState(%s)\n", kNames[kind]));
    }
    e.reported[0] = true;
    // Details gathered before the channel was known are sent now that a phone exists for them.
    ApplyPending(phones, e);
}

void ChannelMapDecoder::EndCall(Phones phones, ChannelMapEntry& e) const
{
    Trace(FormatText(", EndCall Mode=%d, ", endCallMode));
    // The kind is cleared first, so ApplyPending below shows any unreported digits on the display
    // line instead of dialling them.
    e.callKind = 0;
    CPhoneState* phone = PhoneAt(phones, e.channel);
    if (!phone)
        return;
    // The end time is taken only once; a repeated EndCall keeps the first value.
    if (e.endTime.IsZero())
        e.endTime = Now();
    if (!e.reported[5]) {
        // The ring time is reported once, as the text of the entry's Compute value.
        const std::string ring = std::to_string(e.Compute());
        phone->SetRingTimeText(ring);
        Trace(FormatText(", SetRingTime(%s), ", ring.c_str()));
        e.reported[5] = true;
    }
    ApplyPending(phones, e);
    // In mode 2 the phone goes on hook, loses its pause if it is a CPhoneType, and has its audio
    // marked inactive, once per entry.
    if (!e.reported[1] && callStateMode == 2) {
        phone->OnHookChange(0);
        if (auto* type = dynamic_cast<CPhoneType*>(phone))
            type->ClearPause();
        phone->SetAudioActive(false);
        e.reported[1] = true;
        Trace(", SetCallState(CALL_IDLE), ");
    }
    phone->SetChannelText("");
}

void ChannelMapDecoder::ClearCall(Phones phones, ChannelMapEntry& e, int phoneIndex, int callRefValue,
                                  uint64_t callRef, int messageType) const
{
    int32_t days = 0, hours = 0, minutes = 0;
    float seconds = 0;
    e.Split(days, hours, minutes, seconds);
    Trace(FormatText(", Cleared CallRef=0x%016" PRIx64 ", CallDuration=%dd %02d:%02d:%06.3f, ",
                     e.callReference, days, hours, minutes, static_cast<double>(seconds)));
    // A call that never got a channel has no channel phone, so the note goes to the phone at
    // phoneIndex instead.
    if (e.channel == -1) {
        Trace("(NOT RECORDED)");
        if (CPhoneState* phone = PhoneAt(phones, phoneIndex))
            phone->SetNoteText("Call not recorded");
    }
    // After the erase, e refers to freed memory, so the last trace uses only the arguments.
    ChannelMap().erase(KeyOf(e)); // e is gone from here on
    Trace(FormatText(": CR=%d CallRef=0x%016" PRIx64 " MT=0x%02x\n", callRefValue, callRef, messageType));
}

void ChannelMapDecoder::AudioTrigger(Phones phones, ChannelMapEntry& e) const
{
    Trace("\nTRYING TO AUDIO TRIGGER\n");
    // The partner port flips the low bit: 2 pairs with 3, and 1 pairs with 0.
    const int other = ourPort_ ^ 1;
    const CPhoneState* ours = PhoneAt(phones, ourPort_);
    const CPhoneState* theirs = PhoneAt(phones, other);
    const bool oursActive = ours && ours->AudioActive(), otherActive = theirs && theirs->AudioActive();
    Trace(
        FormatText(" OurPort=%d State=%d, OtherPort=%d State=%d ", ourPort_, oursActive, other, otherActive));
    if (!oursActive && !otherActive) {
        Trace("\nNO ACTIVE CALLS\n");
    } else if (oursActive != otherActive) {
        const int channel = ActualChannel(oursActive ? ourPort_ : other);
        Trace(FormatText(oursActive ? " ASSUMING CHANNEL=%d (our active) "
                                    : " ASSUMING CHANNEL=%d (other active) ",
                         channel));
        AssignChannel(phones, e, channel);
    } else {
        Trace("\nTWO ACTIVE CALLS\n");
        const uint64_t key = KeyOf(e);
        for (const auto& [k, peer] : ChannelMap()) {
            // A peer must be a different entry sharing the key's upper 32 bits, sit on this port
            // pair, and already have a channel.
            if (k >> 32 != key >> 32 || k == key || (peer.port != ourPort_ && peer.port != other) ||
                peer.channel < 0)
                continue;
            // The new call takes the other channel of the pair: a peer on 0 or 2 gives 1, and a
            // peer on 1 or 3 gives 0.
            const int c = peer.channel < 2 ? peer.channel + 1 : peer.channel - 1;
            const int channel = ActualChannel(c);
            Trace(FormatText(" ASSUMING CHANNEL=%d (two active) ", channel));
            AssignChannel(phones, e, channel);
            return;
        }
        Trace("\nTWO ACTIVE CALLS, NONE PICKED\n");
    }
}

std::string ChannelMapDecoder::EntryLine(Phones phones, const ChannelMapEntry& e) const
{
    const time_t t = static_cast<time_t>(e.lastTime.seconds);
    struct tm utc
    {
    };
    gmtime_r(&t, &utc);
    const CPhoneState* phone = PhoneAt(phones, e.channel);
    // The port is shown as -1 when no phone is on the channel and as 0 for a phone without a port.
    const int port = !phone ? -1 : phone->Port() ? phone->Port()->GetPortNumber() : 0;
    return FormatText("CallRef=0x%016" PRIx64
                      ", LastTime=%04d/%02d/%02d %02d:%02d:%02d, LastState=%d (%s), Chan=%d (%d)\n",
                      e.callReference, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                      utc.tm_min, utc.tm_sec, e.lastState, MessageTypeName(e.lastState), e.channel, port);
}

void ChannelMapDecoder::Reap(Phones phones) const
{
    Trace(FormatText("Reap Channel Map (Entries=%d)\n", static_cast<int>(ChannelMap().size())));
    const CallTimeStamp now = Now();
    const int64_t nowMs = now.seconds * 1000 + now.milliseconds;
    for (auto it = ChannelMap().begin(); it != ChannelMap().end();) {
        const CallTimeStamp& last = it->second.lastTime;
        // Entries idle for longer than kReapSeconds, compared in milliseconds against Now, are
        // erased.
        if (nowMs - (last.seconds * 1000 + last.milliseconds) > kReapSeconds * 1000) {
            Trace("\tErasing " + EntryLine(phones, it->second));
            ChannelMap().erase(it);
            // The scan restarts from the front after each erase, because the erased iterator can
            // no longer be used.
            it = ChannelMap().begin();
        } else {
            ++it;
        }
    }
}

void ChannelMapDecoder::Dump(Phones phones) const
{
    // Checked here as well, so the entry lines are not built at all when tracing is off.
    if (!traceEnabled)
        return;
    Trace(FormatText("Channel Map (Entries=%d)\n", static_cast<int>(ChannelMap().size())));
    for (const auto& [key, e] : ChannelMap())
        Trace("\t" + EntryLine(phones, e));
}
