// The terminal table of the terminal database: configuration, setup-mode registration,
// look-ups by address, MAC and name. Calls and RTP routing are in TerminalCalls.cpp.
#include "capture/TerminalManager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "capture/DualChannelPort.h"
#include "capture/PluginLog.h"
#include "capture/StreamSettings.h"

namespace {

// Text for the flag values in the log lines, so each flag prints as "true" or "false".
const char* Bool(bool b)
{
    return b ? "true" : "false";
}

// A MAC as configured carries two filler bytes above the six of the frame; only the six
// identify the phone.
constexpr int64_t kMacBits = 0xFFFFFFFFFFFFLL;

// Lays the value out low byte first, so bytes[0] is the low byte of mac. This is the same order
// FrameMAC builds values in, so a frame's MAC prints in its own byte order. All eight bytes are
// passed, filler included.
std::string MACText(int64_t mac)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(mac) >> (8 * i));
    return CQVIP::MACToText(bytes, false);
}

// True only when a leading integer was read. "80x" still gives 80. On failure value is left as it
// was, and callers only use it after a true result.
bool ScanInt(const std::string& text, int& value)
{
    return std::sscanf(text.c_str(), "%d", &value) == 1;
}

} // namespace

// Members are set up in declaration order: settings_ and clock_ come before lastScan_ and
// jitterExtension_, which read them. An unset RTPTimeOutExtension makes atoi return 0 before
// ClampJitterExtension sees it. Without a clock, wall-clock seconds from std::time are used.
TerminalManager::TerminalManager(SettingsReader settings, Clock clock, const std::string& extensionsPath)
    : settings_(std::move(settings)),
      clock_(clock ? std::move(clock) : Clock([] { return static_cast<int64_t>(std::time(nullptr)); })),
      lastScan_(clock_()),
      jitterExtension_(ClampJitterExtension(std::atoi(Setting("RTPTimeOutExtension").c_str()))),
      extensions_(extensionsPath)
{
}

CDualChannelPort* TerminalManager::PortAt(int channel) const
{
    // The negative test comes first, so the cast to size_t cannot turn -1 into a huge index that
    // would pass.
    if (channel < 0 || static_cast<size_t>(channel) >= ports_.size())
        return nullptr;
    return &ports_[channel];
}

bool TerminalManager::Flag(const char* key, const char* format)
{
    // Only the exact text "true" turns a flag on; "TRUE" or "1" leave it off.
    bool on = Setting(key) == "true";
    PluginLog().Printf(format, Bool(on));
    return on;
}

// The flags must be read before the phone loop, because ConfiguredTerminal decides what to do with
// a MAC from filterOnMAC_. The URI filter is always off and the protocol is always UNISTIM here.
// Returns the number of phones kept.
int TerminalManager::Configure(int64_t serial, int count)
{
    auto& log = PluginLog();
    log.Printf("VOIPProtocol=%s\n", "UNISTIM");
    protocol_ = kProtocolUnistim;
    filterOnPort_ = Flag("FilterOnPort", "FilterOnPort=%s\n");
    filterOnIP_ = Flag("FilterOnIP", "FilterOnIP=%s\n");
    log.Printf("FilterOnURI=%s\n", "false");
    filterOnURI_ = false;
    filterOnVLAN_ = Flag("FilterOnVLAN", "FilterOnVLAN=%s\n");
    filterOnMAC_ = Flag("FilterOnMAC", "FilterOnMAC=%s\n");
    useTerminalIPForLocalRTP_ = Flag("UseTerminalIPForLocalRTP", "UseTerminalIPForLocalRTP=%s\n");
    useTerminalIPForRemoteRTP_ = Flag("UseTerminalIPForRemoteRTP", "UseTerminalIPForRemoteRTP=%s\n");
    std::string server = Setting("ServerIPAddr");
    log.Printf("PBX ServerIPAddr=%s\n", server.c_str());
    // The parse result is not checked, so an unparsable ServerIPAddr leaves serverAddress_ as
    // ParseIPAddress leaves it.
    CQVIP::ParseIPAddress(server, serverAddress_, CQVIP::kAfInet);
    // Only the table is emptied; ports keep whatever texts they already show.
    terminals_.clear();
    // SetupMode is only logged here; it changes nothing in this method.
    log.Printf("SetupMode=%s\n", Bool(Setting("SetupMode") == "true"));
    for (int i = 0; i < count; ++i) {
        auto t = ConfiguredTerminal(serial + i);
        if (!t)
            continue; // channels count the configured phones only
        // Channels are dense in serial order over the phones found. For example, serial 100 with
        // count 3 and phone 101 unset gives 100 → channel 0 and 102 → channel 1.
        t->channel = static_cast<int>(terminals_.size());
        terminals_.push_back(t);
    }
    // A copy by value of each entry, which ResetTable later restores from. Changes made to the
    // live terminals after this point do not reach the copy.
    configured_.clear();
    for (const auto& t : terminals_)
        configured_.push_back(*t);
    return static_cast<int>(terminals_.size());
}

std::shared_ptr<Terminal> TerminalManager::ConfiguredTerminal(int64_t n)
{
    std::string suffix = std::to_string(n);
    std::string ip = Setting("PhoneIP_" + suffix), port = Setting("PhonePort_" + suffix);
    std::string uri = Setting("PhoneURI_" + suffix), vlan = Setting("PhoneVLAN_" + suffix);
    std::string mac = Setting("PhoneMAC_" + suffix);
    auto t = std::make_shared<Terminal>();
    t->serial = n;
    t->created = Now();
    t->vlan = 0xFFFF;
    bool present = false;
    if (!ip.empty()) {
        CQVIP::ParseIPAddress(ip, t->address, CQVIP::kAfInet);
        // A colon in the text marks the address as not IPv4.
        t->ipv4 = ip.find(':') == std::string::npos;
        t->configured = present = true;
    } else {
        t->address.SetV4(255, 255, 255, 255);
    }
    int value = 0;
    if (!port.empty()) {
        present = true;
        // The cast keeps only the low 16 bits, so a configured 70000 becomes 4464. Unparsable text
        // leaves the Terminal's default port.
        if (ScanInt(port, value))
            t->port = static_cast<uint16_t>(value);
    }
    if (!uri.empty()) {
        present = true;
        t->name = uri;
    }
    if (!vlan.empty()) {
        present = true;
        if (ScanInt(vlan, value))
            t->vlan = static_cast<uint16_t>(value);
    }
    if (!mac.empty())
        t->mac = CQVIP::MACTextToValue(mac);
    if (!present)
        return nullptr;
    auto& log = PluginLog();
    // With FilterOnMAC and a MAC, the MAC is kept. With FilterOnMAC but no MAC, mac stays 0, which
    // FindTerminalByMAC never matches. Without FilterOnMAC, any MAC is discarded, and it is
    // blanked in the log too.
    if (filterOnMAC_ && t->mac != 0) {
        log.Printf("+++ INFO  +++ Terminal %" PRId64
                   ": FilterOnMAC is set, will ignore IP, port and URI information.\n",
                   n);
    } else if (filterOnMAC_) {
        log.Printf(
            "### WARNING ### Terminal %" PRId64
            ": FilterOnMAC is set, but there is no MAC information in config file, using default filter.\n",
            n);
    } else {
        t->mac = 0;
        mac.clear();
    }
    log.Printf("Configuration for Port "
               "%d\n\tPhoneIP=%s\n\tPhonePort=%s\n\tPhoneURI=%s\n\tPhoneVLAN=%s\n\tPhoneMAC=%s\n",
               static_cast<int>(n), ip.c_str(), port.c_str(), uri.c_str(), vlan.c_str(), mac.c_str());
    return t;
}

std::shared_ptr<Terminal> TerminalManager::FindForRegistration(const std::string& text,
                                                               const IPAddressHolder& address, uint16_t port,
                                                               int64_t mac)
{
    // Precedence is URI, then IP, then MAC. The port is compared only in the URI branch, and only
    // with FilterOnPort. FindTerminalByAddress always requires the exact port.
    if (filterOnURI_) {
        auto t = GetTerminalByURI(text);
        if (t && filterOnPort_ && t->port != port)
            t = nullptr;
        return t;
    }
    if (filterOnIP_)
        return FindTerminalByAddress(address, port);
    return FindTerminalByMAC(mac);
}

std::shared_ptr<Terminal> TerminalManager::NewRegisteredTerminal(const std::string& text, bool& failed)
{
    auto& log = PluginLog();
    // A full table returns null without setting failed. RegisterPhone then returns at once, before
    // logging the registration status.
    if (static_cast<int>(terminals_.size()) >= channelLimit_) {
        log.Printf("%d - Reached maximum of keysets allowed (%d). Terminal '%s' not registered.\n",
                   static_cast<int>(serialBase_), channelLimit_, text.c_str());
        return nullptr;
    }
    // Sorting by serial reorders terminals_ in place. This also changes which entry the
    // first-match finders return. The new serial follows the highest one and gaps are not reused:
    // base 100 with serials 100, 101, 103 gives 104, channel 4.
    std::sort(terminals_.begin(), terminals_.end(),
              [](const auto& a, const auto& b) { return a->serial < b->serial; });
    int64_t serial = terminals_.empty() ? serialBase_ : terminals_.back()->serial + 1;
    int channel = static_cast<int>(serial - serialBase_);
    // Reached when the highest serial sits near the limit even though the table has room. For
    // example, base 100, limit 4 and serials 100 and 103 give channel 4.
    if (channel < 0 || channel >= channelLimit_) {
        log.Printf("WARNING: Referencing an unallocated channel. serial=%d n=%d URI=%s \n",
                   static_cast<int>(serial), channelLimit_, text.c_str());
        failed = true;
        return nullptr;
    }
    auto t = std::make_shared<Terminal>();
    t->name = text;
    t->serial = serial;
    t->channel = channel;
    t->created = Now();
    t->configured = true;
    terminals_.push_back(t);
    return t;
}

std::shared_ptr<Terminal> TerminalManager::RegisterPhone(const std::string& text,
                                                         const IPAddressHolder& address, uint16_t port,
                                                         bool ipv4, uint16_t vlan, int64_t mac)
{
    auto& log = PluginLog();
    auto t = FindForRegistration(text, address, port, mac);
    log.Printf("\n");
    log.Printf("***** Registering %s Phone *****\n", t ? "existing" : "new");
    bool failed = false;
    // A phone already in the table is returned as it stands; the packet's address, port, VLAN and
    // MAC are written only to a new entry.
    if (!t) {
        t = NewRegisteredTerminal(text, failed);
        if (!t && !failed)
            return nullptr;
        if (t) {
            t->address = address;
            t->port = port;
            t->ipv4 = ipv4;
            t->vlan = vlan;
            t->mac = mac;
        }
    }
    // The port logged is the packet's, while the address text uses t.port. For a phone found by
    // MAC or URI the two can differ.
    if (t)
        ShowRegistration(*t, port);
    log.Printf("***** Registering done, status: %s. *****\n", failed ? "FAILED" : "OK");
    log.Printf("\n");
    return t;
}

void TerminalManager::ShowRegistration(const Terminal& t, uint16_t port)
{
    auto& log = PluginLog();
    std::string address = CQVIP::AddressPortToText(t.address, t.port, t.ipv4);
    std::string vlan = std::to_string(t.vlan), mac = MACText(t.mac);
    log.Printf("**\tSerial Number: %d.\n", static_cast<int>(t.serial));
    log.Printf("**\tSetTerminalIP(\"%s\")\n", address.c_str());
    log.Printf("**\tSetTerminalIPPort(%d)\n", port);
    log.Printf("**\tSetTerminalURI(\"%s\")\n", t.name.c_str());
    log.Printf("**\tSetTerminalVLAN(\"%s\")\n", vlan.c_str());
    log.Printf("**\tSetTerminalMAC(\"%s\")\n", mac.c_str());
    // A channel must be below channelLimit_ as well as inside the port array.
    CDualChannelPort* p = t.channel < channelLimit_ ? PortAt(t.channel) : nullptr;
    if (!p) {
        log.Printf("**\t ERROR: Channel index is out of bounds %d/%d\n", t.channel, channelLimit_);
        return;
    }
    // The port shows the terminal's serial as its number.
    p->SetPortNumber(static_cast<int>(t.serial));
    // The port's own setters: with the host's text callback set, each text goes at once.
    p->SetAddressText(address.c_str());
    p->SetURIText(t.name.c_str());
    p->SetVLANText(vlan.c_str());
    p->SetMACText(mac.c_str());
}

void TerminalManager::PublishTerminals()
{
    // Rewrites every port's texts from the table. It sets neither the port number nor the status,
    // and skips terminals whose channel has no port.
    for (const auto& t : terminals_) {
        CDualChannelPort* p = PortAt(t->channel);
        if (!p)
            continue;
        p->SetAddressText(CQVIP::AddressPortToText(t->address, t->port, t->ipv4).c_str());
        p->SetURIText(t->name.c_str());
        p->SetVLANText(std::to_string(t->vlan).c_str());
        p->SetMACText(MACText(t->mac).c_str());
    }
}

void TerminalManager::Clear(bool resetPorts)
{
    PluginLog().Printf("TerminalManager - clearing terminals database.\n");
    for (const auto& t : terminals_) {
        // With resetPorts false, no port is touched and only the table is emptied. The calls in
        // calls_ are kept either way.
        CDualChannelPort* p = resetPorts ? PortAt(t->channel) : nullptr;
        if (!p)
            continue;
        p->SetStatus(DEVICE_STATUS_NOT_INITIALISED);
        p->SetAddressText("");
        p->SetURIText("");
        p->SetVLANText("");
        p->SetMACText("");
        p->SetCodecText("");
    }
    terminals_.clear();
}

void TerminalManager::ResetTable()
{
    // The kept entries are the same objects the calls point to, so each call's weak terminal
    // reference still resolves after the reset.
    const std::vector<std::shared_ptr<Terminal>> kept = PhonesWithACall();
    Clear(false);
    terminals_ = kept;
    // Configured phones not kept come back as fresh copies of the snapshot. For example,
    // configured 100 and 101, learned 102, and 101 in a call gives 101 (kept) then 100 (copy); 102
    // is gone.
    for (const Terminal& c : configured_) {
        const bool isKept = std::any_of(terminals_.begin(), terminals_.end(),
                                        [&c](const auto& t) { return t->serial == c.serial; });
        if (!isKept)
            terminals_.push_back(std::make_shared<Terminal>(c));
    }
    // Terminal objects were replaced, so the stream index is rebuilt before the next RTP packet.
    InvalidateRoutes();
    PluginLog().Printf("TerminalManager - %d phones in or starting a call kept, %d configured phones set up "
                       "again.\n",
                       static_cast<int>(kept.size()), static_cast<int>(terminals_.size() - kept.size()));
}

// The phones of the calls in the table, and those of the table whose call is starting: the
// host asks for the reset as one call ends, and the next call's first messages (its ringing,
// the caller shown, the digits dialled) may already have been read by then.
std::vector<std::shared_ptr<Terminal>> TerminalManager::PhonesWithACall() const
{
    std::vector<std::shared_ptr<Terminal>> phones;
    // Deduplicates by pointer, so a phone on two calls, or in a call and starting another, is kept
    // once.
    auto add = [&phones](const std::shared_ptr<Terminal>& t) {
        if (t && std::find(phones.begin(), phones.end(), t) == phones.end())
            phones.push_back(t);
    };
    for (const auto& [id, call] : calls_)
        add(call->terminal.lock());
    for (const auto& t : terminals_)
        if (t->HasCallUnderWay())
            add(t);
    return phones;
}

bool TerminalManager::MatchTerminals(const CQVIP& packet, std::shared_ptr<Terminal>& a,
                                     std::shared_ptr<Terminal>& b)
{
    if (filterOnMAC_) {
        a = FindTerminalByMAC(FrameMAC(packet, true));
        b = FindTerminalByMAC(FrameMAC(packet, false));
    } else {
        a = GetTerminalByURI(packet.SourceAddressText(false));
        b = GetTerminalByURI(packet.DestAddressText(false));
    }
    // The MAC or URI result stands only when it found the destination and not the source. In every
    // other case both ends are looked up again by address and port, which can replace a match
    // found earlier with null.
    if (!(b && !a)) {
        b = FindTerminalByAddress(packet.DestAddress(), packet.DestPort());
        a = FindTerminalByAddress(packet.SourceAddress(), packet.SourcePort());
    }
    return a || b;
}

int64_t TerminalManager::FrameMAC(const CQVIP& packet, bool source)
{
    const uint8_t* frame = packet.RawData();
    int64_t mac = 0;
    // A frame shorter than 12 bytes, or a null frame, gives 0. Destination bytes 01 02 03 04 05 06
    // give 0x060504030201.
    for (int i = 0; frame && packet.Length() >= 12 && i < 6; ++i)
        mac |= int64_t{frame[(source ? 6 : 0) + i]} << (8 * i);
    return mac;
}

std::shared_ptr<Terminal> TerminalManager::FindTerminalByAddress(const IPAddressHolder& address,
                                                                 uint16_t port)
{
    // The first entry in table order wins, and that order can change when NewRegisteredTerminal
    // sorts the table.
    for (const auto& t : terminals_)
        if (t->address == address && t->port == port)
            return t;
    return nullptr;
}

std::shared_ptr<Terminal> TerminalManager::FindTerminalByMAC(int64_t mac)
{
    // Only the low 48 bits are compared, so the filler bytes of a configured MAC do not matter.
    // Entries with mac 0 never match.
    for (const auto& t : terminals_)
        if (t->mac != 0 && (t->mac & kMacBits) == (mac & kMacBits))
            return t;
    return nullptr;
}

std::shared_ptr<Terminal> TerminalManager::GetTerminalByURI(const std::string& text)
{
    std::string name = text, mapped;
    // When the extension list maps the text, only the mapped name is searched; the original text
    // is not tried as well.
    if (extensions_.Lookup(text, mapped)) {
        PluginLog().Printf("TerminalManager::GetTerminalByURI: Matched caller ID '%s' to extension '%s'.\n",
                           text.c_str(), mapped.c_str());
        name = mapped;
    }
    for (const auto& t : terminals_)
        if (t->name == name)
            return t;
    return nullptr;
}

std::shared_ptr<Terminal> TerminalManager::AssignTerminalByURI(const std::string& text)
{
    if (auto t = GetTerminalByURI(text))
        return t;
    for (const auto& t : terminals_) {
        // The text goes into callId, not name, so a later GetTerminalByURI with the same text does
        // not find this entry. A second call with that text claims the next free entry.
        if (t->callId.empty()) {
            t->callId = text;
            return t;
        }
    }
    return nullptr;
}

void TerminalManager::RemoveTerminalBySerial(int64_t serial)
{
    // Removes only the first match. The port keeps its texts and the other entries keep their
    // channels.
    auto it = std::find_if(terminals_.begin(), terminals_.end(),
                           [&](const auto& t) { return t->serial == serial; });
    if (it != terminals_.end())
        terminals_.erase(it);
}

void TerminalManager::RemoveTerminalByName(const std::string& name)
{
    // Removes only the first entry with that name. The port keeps its texts and the other entries
    // keep their channels.
    auto it =
        std::find_if(terminals_.begin(), terminals_.end(), [&](const auto& t) { return t->name == name; });
    if (it != terminals_.end())
        terminals_.erase(it);
}
