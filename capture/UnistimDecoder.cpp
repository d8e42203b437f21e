/*
 * Decodes UNISTIM payloads command by command from a bounded ByteReader and logs each command in
 * readable form. UnistimDecodeHeader logs the packet line and the optional reliable-UDP header,
 * and it accepts only the two aggregate payload types. UnistimDecodeCommand then clears the
 * per-command flags, slices one length-prefixed command and routes it to a handler by manager
 * address and command code. Handlers check the length before reading parameters, fill the shared
 * UnistimPacket and return true only for commands the call handler acts on. Digits from key
 * presses and the display are hidden in the log while UnistimDigitMasking is on.
 */
#include "capture/UnistimDecoder.h"

#include <algorithm>

#include "capture/PluginLog.h"
#include "capture/StreamSettings.h"
#include "common/NumberText.h"

namespace {

const char* kCodecNames[19] = {"PCMU", "",    "",      "GSM", "G723", "DVI4", "DVI4", "LPC",  "PCMA", "G722",
                               "L16",  "L16", "QCELP", "CN",  "MPA",  "G728", "DVI4", "DVI4", "G729"};

const char* Bool(bool b)
{
    return b ? "true" : "false";
}

// One command's bytes: address, length, command, parameters (index 3 on).
struct Command
{
    // The span holds exactly the command's length bytes. At has no bounds check, so every handler
    // calls Has before reading a parameter.
    std::span<const uint8_t> bytes;
    uint8_t At(size_t i) const { return bytes[i]; }
    bool Has(size_t count) const { return bytes.size() >= count; }
    int Code() const { return bytes[2]; }
};

// Logs the command and returns false, so handlers can write return TooShort(c) and leave the
// command unacted on.
bool TooShort(const Command& c)
{
    PluginLog().Printf("\t\tCommand too short for its parameters, Len=%d (0x%02x)\n",
                       static_cast<int>(c.bytes.size()), c.Code());
    return false;
}

const char* ToneName(int tone)
{
    return tone == 0 ? "Alerting" : "Unknown";
}

// Codes 0x10 (on) and 0x11 (off) share this handler, and the low 3 bits of the first parameter
// select the tone. Only tone 0 turned on marks the packet incoming (direction 2) and keys the call
// by the packet's destination. Any long-enough command still returns true.
bool AudioSwitchTone(UnistimPacket& r, const Command& c)
{
    if (!c.Has(4))
        return TooShort(c);
    int tone = c.At(3) & 7;
    const char* onOff = c.Code() == 0x10 ? "On" : "Off";
    PluginLog().Printf("\t\tTransducer Based Tone %s=0x%02x %s (0x%02x)\n", onOff, tone, ToneName(tone),
                       c.Code());
    if (c.Code() == 0x10 && tone == 0) {
        r.direction = 2;
        r.directionNew = true;
        r.callKey = r.destText;
    }
    return true;
}

bool OpenAudioStream(UnistimPacket& r, const Command& c)
{
    // Parameters reach index 25, where the four remote address bytes at 22 to 25 end.
    if (!c.Has(26))
        return TooShort(c);
    r.callKey = r.destText;
    int rx = c.At(3), tx = c.At(4);
    // The codec starts from the previous value. An opened RX stream replaces it with byte 5, and
    // an opened TX stream then overrides it with byte 6; e.g. rx=1 and tx=255 take byte 5.
    int codec = r.sessionMedia.payloadType;
    if (rx != UnistimPacket::kNoStream)
        codec = c.At(5);
    if (tx != UnistimPacket::kNoStream)
        codec = c.At(6);
    r.rxStreamId = rx;
    r.txStreamId = tx;
    // Ports are big-endian, so bytes 0x1F 0x40 give 8000.
    r.phoneRTPPort = static_cast<uint16_t>(c.At(14) << 8 | c.At(15));
    r.remoteRTPPort = static_cast<uint16_t>(c.At(18) << 8 | c.At(19));
    for (int i = 0; i < 4; ++i)
        r.remoteAddress[i] = c.At(22 + i);
    SessionMedia& m = r.sessionMedia;
    m.payloadType = codec;
    // With an RX stream the media points at the remote address and port. Otherwise it points at
    // the phone's RTP port on the packet's destination IPv4 address.
    bool remote = rx != UnistimPacket::kNoStream;
    m.port = remote ? r.remoteRTPPort : r.phoneRTPPort;
    for (int i = 0; i < 4; ++i)
        m.address[i] = remote ? r.remoteAddress[i] : r.destAddress.V4(i);
    m.addressFamily = 1;
    m.direction = 0;
    PluginLog().Printf(
        "\t\tOpen Audio Stream RXStreamID=%02x, TXStreamID=%02x, RXProtocol=%d, TXProtocol=%d, "
        "FramesPerPacket=%d, Phone RTPPort=%hu, Remote RTPPort=%hu, RemoteIP=%d.%d.%d.%d "
        "(0x%02x)\n",
        rx, tx, c.At(5), c.At(6), c.At(7), r.phoneRTPPort, r.remoteRTPPort, r.remoteAddress[0],
        r.remoteAddress[1], r.remoteAddress[2], r.remoteAddress[3], c.Code());
    return true;
}

bool ConfigVocoder(const Command& c)
{
    if (!c.Has(6))
        return TooShort(c);
    // Byte 5 packs the entity into its top 2 bits and the parameter into its low 6. Parameter 0x20
    // needs two more bytes, a big-endian bytes-per-frame. The command is only logged and is never
    // acted on.
    int v = c.At(5), entity = v >> 6, param = v & 0x3F;
    auto& log = PluginLog();
    if (param == 0) {
        log.Printf("\t\tConfig Vocoder Params StreamID=%02x, Protocol=%d, VocoderEntity=%02x, "
                   "Turn Off VAD (0x%02x)\n",
                   c.At(3), c.At(4), entity, c.Code());
    } else if (param == 0x20) {
        if (!c.Has(8))
            return TooShort(c);
        log.Printf("\t\tConfig Vocoder Params StreamID=%02x, Protocol=%d, VocoderEntity=%02x, "
                   "nBytesPerFrame=%d (0x%02x)\n",
                   c.At(3), c.At(4), entity, c.At(6) << 8 | c.At(7), c.Code());
    } else {
        log.Printf("\t\tConfig Vocoder Params StreamID=%02x, Protocol=%d, VocoderEntity=%02x, "
                   "Unknown Config Params=0x%02x (0x%02x)\n",
                   c.At(3), c.At(4), entity, param, c.Code());
    }
    return false;
}

bool LogPlain(const char* name, const Command& c)
{
    PluginLog().Printf("\t\t%s (0x%02x)\n", name, c.Code());
    // Returning false makes LogPlain serve for every command that is only logged.
    return false;
}

bool Unknown(const Command& c)
{
    return LogPlain("Unknown Cmd", c);
}

// Only tone on or off, Open Audio Stream and Close Audio Stream can return true; every other code
// logs and returns false.
bool AudioSwitch(UnistimPacket& r, const Command& c)
{
    auto& log = PluginLog();
    switch (c.Code()) {
    case 0x04:
        if (!c.Has(5))
            return TooShort(c);
        // Bit 0 selects mute or unmute, and bit 1 selects RX rather than TX.
        log.Printf("\t\t%s %s StreamID=%02x (0x%02x)\n", (c.At(3) & 1) ? "Mute" : "Unmute",
                   (c.At(3) & 2) ? "RX" : "TX", c.At(4), c.Code());
        return false;
    case 0x10:
    case 0x11:
        return AudioSwitchTone(r, c);
    case 0x1B:
        if (!c.Has(6))
            return TooShort(c);
        log.Printf("\t\tTone %d On %s StreamID=%02x VolumeID=%02x (0x%02x)\n", c.At(3) & 0x1F,
                   (c.At(3) & 0x40) ? "TX" : "RX", c.At(4), c.At(5), c.Code());
        return false;
    case 0x1C:
        if (!c.Has(5))
            return TooShort(c);
        log.Printf("\t\tTone %d Off %s StreamID=%02x (0x%02x)\n", c.At(3) & 0x1F,
                   (c.At(3) & 0x40) ? "TX" : "RX", c.At(4), c.Code());
        return false;
    case 0x30:
        return OpenAudioStream(r, c);
    case 0x31:
        if (!c.Has(5))
            return TooShort(c);
        log.Printf("\t\tClose Audio Stream RXStreamID=%02x, TXStreamID=%02x (0x%02x)\n", c.At(3), c.At(4),
                   c.Code());
        // Close keys by destination, as Open does, so both find the same call.
        r.callKey = r.destText;
        return true;
    case 0x32:
        return LogPlain("Connect Transducer", c);
    case 0x37:
        return LogPlain("Query RTP Statistics", c);
    case 0x38:
        return ConfigVocoder(c);
    case 0x3A:
        return LogPlain("Jitter Buffer params config", c);
    default:
        return Unknown(c);
    }
}

// Display line 0 holding only digits and blanks (at least one digit) is the number of the
// call; trailing blanks go, leading ones stay.
void TakeDisplayDigits(UnistimPacket& r, const std::string& text)
{
    if (text.find_first_not_of("0123456789 ") != std::string::npos)
        return;
    if (text.find_first_of("0123456789") == std::string::npos)
        return;
    // A digit exists here, so find_last_not_of never gives npos, and +1 is the length through the
    // last digit; e.g. "  5551234  " becomes "  5551234".
    r.displayDigits = text.substr(0, text.find_last_not_of(' ') + 1);
    r.displayDigitsNew = true;
}

// Digits become "x", as masked key presses are logged; the escapes EscapeForLog wrote
// ("\x1b" and the like) keep their hexadecimal digits, which are no text of the display.
void MaskDisplayDigits(std::string& escaped)
{
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\') { // every backslash begins a four-character escape
            // Adding 3, plus the loop's ++i, lands just past the escape's two hex digits; e.g. in
            // "\x1b5" the '5' is still masked.
            i += 3;
            continue;
        }
        if (escaped[i] >= '0' && escaped[i] <= '9')
            escaped[i] = 'x';
    }
}

bool DisplayText(UnistimPacket& r, const Command& c)
{
    if (!c.Has(4))
        return TooShort(c);
    int f = c.At(3);
    // The text starts at index 5 and is capped at 250 bytes. A command of 5 bytes or fewer gives
    // an empty span (offset 0, count 0).
    size_t count = c.bytes.size() > 5 ? std::min<size_t>(c.bytes.size() - 5, 250) : 0;
    std::span<const uint8_t> raw = c.bytes.subspan(count ? 5 : 0, count);
    // The text ends at its first zero byte, as a terminated string would.
    auto end = std::find(raw.begin(), raw.end(), uint8_t{0});
    std::string text(raw.begin(), end);
    int line = f >> 5;
    if ((f & 4) && line == 0 && !text.empty())
        TakeDisplayDigits(r, text);
    // The display shows the dialled number and the callers' numbers: where key presses are
    // masked, so are its digits.
    std::string shown = EscapeForLog(text);
    if (UnistimDigitMasking())
        MaskDisplayDigits(shown);
    PluginLog().Printf("\t\tbNumeric=%s, bContenxtField=%s, bLine=%s, bSoftkey=%s, "
                       "bSoftKeyLabel=%s, LineNo=%d, String='%s' (0x%02x)\n",
                       Bool(f & 1), Bool(f & 2), Bool(f & 4), Bool(f & 8), Bool(f & 16), line, shown.c_str(),
                       c.Code());
    r.callKey = r.destText;
    // Returns true for every display text that is long enough, so the handler sees the call key
    // and any display digits.
    return true;
}

bool DisplaySwitch(UnistimPacket& r, const Command& c)
{
    switch (c.Code()) {
    case 0x04:
        if (!c.Has(4))
            return TooShort(c);
        PluginLog().Printf("\t\tArrow Dir=%d (0x%02x)\n", c.At(3), c.Code());
        return false;
    case 0x09:
        return LogPlain("Restore Time and Date", c);
    case 0x0B:
        // Call Duration Timer is logged and still reported true, unlike the other display codes,
        // and it leaves callKey as it was.
        LogPlain("Call Duration Timer", c);
        return true;
    case 0x0D:
        return LogPlain("Call Duration Timer Delay Download", c);
    case 0x0F:
        return LogPlain("Clear Field", c);
    case 0x16:
        return LogPlain("Call Duration Timer Label Download", c);
    case 0x19:
        return DisplayText(r, c);
    default:
        return Unknown(c);
    }
}

bool KeySwitch(const Command& c)
{
    // Only LED update, key options and icon update are decoded. Other codes are logged as unknown
    // before any length check.
    if (c.Code() != 0x00 && c.Code() != 0x07 && c.Code() != 0x0F)
        return Unknown(c);
    if (!c.Has(4))
        return TooShort(c);
    int k = c.At(3);
    auto& log = PluginLog();
    if (c.Code() == 0x00) {
        log.Printf("\t\tLED Update LED=%d Cadence=%d (0x%02x)\n", (k >> 3) & 3, k & 7, c.Code());
    } else if (c.Code() == 0x07) {
        log.Printf("\t\tbSendKeyRelease=%s, bEnableVolumeCtrl=%s, bConspicAndProgKeysSame=%s, "
                   "bACDSupervisorCtrl=%s, LocalKeypadFeedback=%d (0x%02x)\n",
                   Bool(k & 1), Bool(k & 2), Bool(k & 4), Bool(k & 8), (k >> 4) & 3, c.Code());
    } else {
        log.Printf("\t\tPhone Icon Update, IconState=0x%02x, IconCadence=%d (0x%02x)\n", k & 0x1F, k >> 5,
                   c.Code());
    }
    return false;
}

bool KeyEvent(UnistimPacket& r, const Command& c)
{
    if (!c.Has(4))
        return TooShort(c);
    // The low 6 bits are the key number and the top 2 the event kind; kKinds has an entry for all
    // four kinds.
    int key = c.At(3) & 0x3F, kind = c.At(3) >> 6;
    static const char* kKinds[4] = {"Released", "Depressed", "Unknown", "Unknown"};
    // Key events are keyed by the packet's source, while switch commands use the destination.
    r.callKey = r.sourceText;
    // Only released keys 0 to 11 count as dialled, with 10 as '*' and 11 as '#'. Only digit keys 0
    // to 9 mark the call outgoing.
    if (kind == 0 && key <= 11) {
        r.keyDigit = std::string(1, "0123456789*#"[key]);
        r.keyDigitNew = true;
        if (key <= 9) {
            r.direction = 1;
            r.directionNew = true;
        }
    }
    // While masking is on, any key 0 to 11 is logged as "x", so '*' and '#' are hidden too. Other
    // keys log their number.
    std::string shown = (key <= 11 && UnistimDigitMasking()) ? "x" : std::to_string(key);
    PluginLog().Printf("\t\tKey %s %s(%d) (0x%02x)\n", shown.c_str(), kKinds[kind], kind, c.Code());
    return true;
}

bool KeyPhone(UnistimPacket& r, const Command& c)
{
    switch (c.Code()) {
    case 0x00:
        return KeyEvent(r, c);
    case 0x03:
    case 0x04:
        LogPlain(c.Code() == 0x03 ? "On Hook" : "Off Hook", c);
        // Code 0x03 gives hook 1 and 0x04 gives hook 2; in both cases the call is keyed by
        // destination.
        r.hook = c.Code() == 0x03 ? 1 : 2;
        r.hookNew = true;
        r.callKey = r.destText;
        return true;
    default:
        return Unknown(c);
    }
}

bool AudioPhone(UnistimPacket& r, const Command& c)
{
    if (c.Code() == 0x0E)
        return LogPlain("RTCP Statistics Report", c);
    if (c.Code() != 0x0F)
        return Unknown(c);
    if (!c.Has(4))
        return TooShort(c);
    // A nonzero report is a failure, which makes the handler fail the call.
    r.report = c.At(3);
    PluginLog().Printf("\t\tOpen Audio Stream Report=0x%02x %s (0x%02x)\n", r.report,
                       r.report == 0 ? "Success" : "Failure", c.Code());
    return true;
}

bool NetworkSwitch(const Command& c)
{
    if (c.Code() != 0x12)
        return Unknown(c);
    if (!c.Has(5))
        return TooShort(c);
    // The timeout is big-endian from bytes 3 and 4.
    PluginLog().Printf("\t\tReset Watchdog, Timeout=%d (0x%02x)\n", c.At(3) << 8 | c.At(4), c.Code());
    return false;
}

const char* ManagerName(int address)
{
    switch (address) {
    case UnistimPacket::kBroadcastSwitch:
        return "Broadcast Manager Switch";
    case UnistimPacket::kAudioSwitch:
        return "Audio Manager Switch";
    case UnistimPacket::kDisplaySwitch:
        return "Display Manager Switch";
    case UnistimPacket::kKeySwitch:
        return "Key/Indicator Manager Switch";
    case UnistimPacket::kNetworkSwitch:
        return "Network Manager Switch";
    case UnistimPacket::kAudioPhone:
        return "Audio Manager Phone";
    case UnistimPacket::kKeyPhone:
        return "Key/Indicator Manager Phone";
    default:
        return "Unknown";
    }
}

bool Interpret(UnistimPacket& r, const Command& c)
{
    // An unknown manager address returns false without a command line; only the address line was
    // logged.
    switch (r.managerAddress) {
    case UnistimPacket::kBroadcastSwitch:
        return c.Code() == 0x02 ? LogPlain("Time and Date Download", c) : Unknown(c);
    case UnistimPacket::kAudioSwitch:
        return AudioSwitch(r, c);
    case UnistimPacket::kDisplaySwitch:
        return DisplaySwitch(r, c);
    case UnistimPacket::kKeySwitch:
        return KeySwitch(c);
    case UnistimPacket::kNetworkSwitch:
        return NetworkSwitch(c);
    case UnistimPacket::kAudioPhone:
        return AudioPhone(r, c);
    case UnistimPacket::kKeyPhone:
        return KeyPhone(r, c);
    default:
        return false;
    }
}

// A line made in a buffer the thread keeps: no allocation per line.
std::string& LineBuffer()
{
    // Each decoding thread has its own buffer. Because every call clears it, a second LineBuffer()
    // call empties the string a caller may still hold.
    thread_local std::string line;
    line.clear();
    return line;
}

} // namespace

const char* CodecName(int payloadType)
{
    // Negative numbers and numbers of 19 or more return "", so callers can print the result
    // without a null check.
    return payloadType >= 0 && payloadType < 19 ? kCodecNames[payloadType] : "";
}

bool LoadedProcessDTMF(); // UnistimLogMask.cpp
bool OpenedInSetupMode(); // UnistimLogMask.cpp

// The streams' settings when the library installed them, else what the load read; and
// always in setup mode.
bool UnistimDigitMasking()
{
    // Masking is on if any of three sources says so: the streams' DTMF settings, the value read at
    // load, or setup mode.
    return GetDTMFSettings().processDTMF != 0 || LoadedProcessDTMF() || OpenedInSetupMode();
}

std::string EscapeForLog(std::span<const uint8_t> text)
{
    std::string out;
    for (uint8_t ch : text) {
        // Backslash is escaped too, so every backslash in the output starts a four-character \xNN
        // escape, which MaskDisplayDigits relies on. Bytes 0x80 and above pass through unchanged.
        if (ch < 0x20 || ch == 0x7F || ch == '\\') {
            out += FormatText("\\x%02x", ch);
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

std::string EscapeForLog(const std::string& text)
{
    return EscapeForLog(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool UnistimDecodeHeader(UnistimPacket& r, ByteReader& in, bool rudpPresent)
{
    auto& log = PluginLog();
    // The header's lines, one set per packet, go out in one write before any command of the
    // packet is decoded.
    CQVLogger::Group lines(log);
    log.Print("\n");
    // The lines every packet logs are made without printf.
    std::string& line = LineBuffer();
    line.append("UniStim Packet Src=").append(r.sourceText.c_str()).append(":");
    AppendDecimal(line, r.sourcePort);
    line.append(" Dst=").append(r.destText.c_str()).append(":");
    AppendDecimal(line, r.destPort);
    line.append(" VLANID=");
    AppendDecimal(line, r.vlanId);
    line.append(" Len=0x");
    // Len is the number of bytes left from the cursor, which is the whole payload at entry,
    // written as four hex digits.
    AppendHex(line, static_cast<unsigned>(in.Remaining()), 4);
    log.Print(line.append("\n"));
    if (rudpPresent) {
        // Six bytes are needed: a 4-byte sequence number, a type byte, and the payload type byte
        // read after them.
        if (in.Remaining() < 6) {
            log.Printf("\tUNISTIM header too short (%d bytes)\n", static_cast<int>(in.Remaining()));
            return false;
        }
        // The sequence number is little-endian from bytes 0 to 3. The top byte is widened to
        // uint32_t before the 24-bit shift.
        uint32_t seq = in.Peek(0) | in.Peek(1) << 8 | in.Peek(2) << 16 | uint32_t{in.Peek(3)} << 24;
        // This call clears and returns the same thread-local string as line, so line now holds
        // only the sequence line.
        LineBuffer().append("\tSeq No: 0x");
        AppendHex(line, seq, 8);
        line.append(" Type=");
        AppendDecimal(line, in.Peek(4));
        log.Print(line.append("\n"));
        // The 5 header bytes are skipped, and lastLength records them.
        in.Skip(5);
        r.lastLength = 5;
    }
    int type = in.Peek(0);
    // Peek returns 0 on an empty reader, so emptiness becomes -1 to keep it apart from a real type
    // 0.
    if (in.Empty())
        type = -1;
    if (type == 1) {
        log.Print("\tUNISTIM Payload=Aggregate UNISTIM (0x01)\n");
        in.Skip(1);
        return true;
    }
    // Type 2 carries a 4-byte terminal id after the type byte; the id is logged as a dotted quad
    // and skipped.
    if (type == 2 && in.Remaining() >= 5) {
        log.Printf("\tUNISTIM Payload=Aggregate UNISTIM with Terminal ID (0x%02x), "
                   "TerminalID=%d.%d.%d.%d\n",
                   type, in.Peek(1), in.Peek(2), in.Peek(3), in.Peek(4));
        in.Skip(5);
        return true;
    }
    // Masking with 0xFF prints the empty case (-1) as 0xff.
    log.Printf("\tUNISTIM Payload=Unknown (0x%02x)\n", type & 0xFF);
    return false;
}

bool UnistimDecodeCommand(UnistimPacket& r, ByteReader& in)
{
    r.StartCommand();
    // Byte 1 is the whole command length, counting the address, length and code bytes. With fewer
    // than 2 bytes left, Peek gives 0, and that fails the length check below. Lengths 0 to 2
    // cannot hold a code, and e.g. length 5 with 4 bytes left ends the packet.
    size_t length = in.Peek(1);
    if (in.Remaining() < 3 || length < 3 || length > in.Remaining()) {
        PluginLog().Printf("\tUNISTIM CMD Length=%d does not fit the %d bytes left; the rest of "
                           "the packet is skipped.\n",
                           static_cast<int>(length), static_cast<int>(in.Remaining()));
        in.SkipAll();
        return false;
    }
    // Slice and then Skip move past exactly this command, whatever the handler decides.
    Command c{in.Slice(length)};
    in.Skip(length);
    // The manager address and command code are stored before dispatch so that the call handler's
    // Is tests see them.
    r.managerAddress = c.At(0);
    r.command = c.At(2);
    r.lastLength = static_cast<int>(length);
    std::string& line = LineBuffer().append("\tUNISTIM CMD Address=").append(ManagerName(r.managerAddress));
    AppendHex(line.append(" (0x"), static_cast<unsigned>(r.managerAddress), 2);
    PluginLog().Print(line.append(")\n"));
    return Interpret(r, c);
}
