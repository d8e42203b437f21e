#pragma once
// TerminalManager: the terminal database of one capture source. It knows the phones whose
// calls are recorded (configured, or registered from live traffic in setup mode) and the
// port (channel) each feeds, holds the open calls by call id, routes every non-UNISTIM UDP
// packet to the RTP stream that expects it, starts the audio pump when a stream holds
// enough audio, and ends calls that have gone silent.
// Threading: used only by its owner's packet thread (the capture device's worker thread or
// a tap thread); no lock. The owner wires it (device, serial base, limit, ports) before
// the first packet.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/ExtensionList.h"
#include "capture/QVIP.h"
#include "capture/RouteIndex.h"
#include "capture/SIPCall.h"
#include "capture/Terminal.h"

class CDevice;
class CDualChannelPort;

class TerminalManager
{
public:
    // Reads one key of the plug-in's settings; "" when it is not set.
    using SettingsReader = std::function<std::string(const std::string& key)>;
    // Seconds since 1970; tests give a fake clock.
    using Clock = std::function<int64_t()>;
    using CallMap = std::map<std::string, std::shared_ptr<SIPCall>>;

    static constexpr int kProtocolUnistim = 3;
    static constexpr int64_t kDeadCallSeconds = 600;
    static constexpr int64_t kScanIntervalSeconds = 60;
    // A call's streams are pumped into its port a second at a time, once a stream holds the
    // jitter extension plus this many samples ahead: what a stream holds at most.
    static constexpr int kPumpAheadSamples = 16000;
    // A call's start that reaches the plug-in late brings seconds of audio at once. Its
    // pumps wait, up to this many more samples held, for the host to turn the port's audio
    // monitor on, within the time a call on time gives the host (its first pump comes once
    // kPumpAheadSamples have arrived at their pace).
    static constexpr int kHostHoldSamples = 48000;
    static constexpr std::chrono::milliseconds kHostAnswerTime{kPumpAheadSamples / 8};

    // Loads the extension list from extensionsPath (default: extensions.txt of the plug-in)
    // and reads RTPTimeOutExtension.
    explicit TerminalManager(SettingsReader settings, Clock clock = nullptr,
                             const std::string& extensionsPath = ExtensionList::DefaultPath());
    virtual ~TerminalManager() = default;

    void SetDevice(CDevice* device) { device_ = device; }
    void SetSerialBase(int64_t serial) { serialBase_ = serial; }
    int64_t SerialBase() const { return serialBase_; }
    void SetChannelLimit(int limit) { channelLimit_ = limit; }
    int ChannelLimit() const { return channelLimit_; }
    void SetPorts(std::span<CDualChannelPort> ports) { ports_ = ports; }
    // The port of a channel; null outside the owner's port array.
    CDualChannelPort* PortAt(int channel) const;
    void SetProtocol(int protocol) { protocol_ = protocol; }
    int Protocol() const { return protocol_; }
    void SetDeviceFlag(bool on) { deviceFlag_ = on; } // VOIP_CMD_TERMINAL_FLAG
    bool DeviceFlag() const { return deviceFlag_; }
    int64_t Now() const { return clock_(); }
    const IPAddressHolder& ServerAddress() const { return serverAddress_; }
    int JitterExtension() const { return jitterExtension_; }
    bool FilterOnMAC() const { return filterOnMAC_; }
    bool FilterOnIP() const { return filterOnIP_; }
    bool FilterOnPort() const { return filterOnPort_; }
    bool FilterOnURI() const { return filterOnURI_; }
    bool FilterOnVLAN() const { return filterOnVLAN_; }

    // Terminal table.
    int Configure(int64_t serial, int count);
    std::shared_ptr<Terminal> RegisterPhone(const std::string& text, const IPAddressHolder& address,
                                            uint16_t port, bool ipv4, uint16_t vlan, int64_t mac);
    void PublishTerminals();
    void Clear(bool resetPorts);
    // Device control 0 (a host resets the table of phones): the phones learned from the
    // traffic go, and the phones configured at Configure stand again as configured then; but
    // a phone in a call, or with a call starting, keeps its entry whole, with all that was
    // read of that call (its caller, its direction), so the call is recorded as it would
    // have been without the reset. (A reset in normal mode left the plug-in deaf to every
    // phone, a call begun a moment before without an end, and the next call without its
    // caller when its first messages came before the reset.)
    void ResetTable();
    const std::vector<std::shared_ptr<Terminal>>& Terminals() const { return terminals_; }
    bool MatchTerminals(const CQVIP& packet, std::shared_ptr<Terminal>& atSource,
                        std::shared_ptr<Terminal>& atDest);
    std::shared_ptr<Terminal> FindTerminalByAddress(const IPAddressHolder& address, uint16_t port);
    std::shared_ptr<Terminal> FindTerminalByMAC(int64_t mac);
    std::shared_ptr<Terminal> GetTerminalByURI(const std::string& text);
    std::shared_ptr<Terminal> AssignTerminalByURI(const std::string& text);
    void RemoveTerminalBySerial(int64_t serial);
    void RemoveTerminalByName(const std::string& name);

    // Calls.
    std::shared_ptr<SIPCall> FindCall(const std::string& callKey) const;
    void AddCall(const std::shared_ptr<SIPCall>& call)
    {
        calls_[call->callId] = call;
        InvalidateRoutes();
    }
    void EraseCall(const std::string& callId);
    bool CheckForOtherCallOnLine(const SIPCall& call);
    bool CheckForOtherCallOnChannel(int channel, const std::string& callId);
    void DumpCallMap();
    void CleanupDeadCalls();
    // Pumps everything the streams of the started calls hold into their ports (of the one
    // channel, or of all with -1): the host stops recording, or closes the plug-in, and
    // drains the ports; the streams would otherwise keep up to their pump threshold.
    void PumpOpenCalls(int channel);
    // Pumps the call's streams into its port (count as CallAudioPump's), which keeps the audio
    // for a host that has not answered the call's start yet.
    void PumpCall(SIPCall& call, int count, CDualChannelPort& port);
    // The source went (its device was pulled out, the machine sleeps, or it was given up):
    // every call ends for the host as a silent call does, with what its streams hold.
    void EndOpenCalls();
    bool ProcessRTPPacket(const CQVIP& packet);
    const CallMap& Calls() const { return calls_; }
    // The call map changed: the index from address and port to the calls' streams is made
    // again before the next RTP packet (as it is when any stream's media changed).
    void InvalidateRoutes() { routesStale_ = true; }

    // The frame's source (bytes 6..11) or destination (0..5) address as a MAC value.
    static int64_t FrameMAC(const CQVIP& packet, bool source);
    // Whether a stream takes the packet: its media's port and address are the packet's
    // source (match-on-source streams) or destination. Only UDP packets match.
    static bool StreamMatches(const RTPStream& stream, const CQVIP& packet);

private:
    std::string Setting(const std::string& key) const { return settings_ ? settings_(key) : ""; }
    bool Flag(const char* key, const char* format);
    std::vector<std::shared_ptr<Terminal>> PhonesWithACall() const;
    std::shared_ptr<Terminal> ConfiguredTerminal(int64_t n);
    std::shared_ptr<Terminal> FindForRegistration(const std::string& text, const IPAddressHolder& address,
                                                  uint16_t port, int64_t mac);
    std::shared_ptr<Terminal> NewRegisteredTerminal(const std::string& text, bool& failed);
    void ShowRegistration(const Terminal& t, uint16_t port);
    bool OtherCall(const SIPCall& call, const std::function<bool(const SIPCall&)>& sameLine);
    void EndDeadCall(const std::shared_ptr<SIPCall>& call);
    using Route = RouteIndex::Route;
    void RebuildRoutes();
    bool RouteToCall(SIPCall& call, std::span<const Route* const> candidates, const CQVIP& packet,
                     int64_t now);
    void LogFirstPacket(const RTPStream& stream, const CQVIP& packet);
    bool HoldForHost(SIPCall& call, const RTPStream& stream, const CDualChannelPort& port);
    void SetCallExtension(SIPCall& call, int extension);

    SettingsReader settings_;
    Clock clock_;
    std::vector<std::shared_ptr<Terminal>> terminals_;
    std::vector<Terminal> configured_; // the table as Configure built it
    CDevice* device_ = nullptr;
    int64_t serialBase_ = -1;
    int channelLimit_ = 0;
    std::span<CDualChannelPort> ports_;
    CallMap calls_;
    RouteIndex routes_;
    std::vector<const Route*> candidates_; // of the packet in hand
    bool routesStale_ = true;
    uint64_t routesBuiltAt_ = 0; // RTPStream::RoutingChanges() when the index was made
    int64_t lastScan_ = 0;
    bool filterOnPort_ = false, filterOnIP_ = false, filterOnURI_ = false;
    bool filterOnVLAN_ = false, filterOnMAC_ = false;
    bool useTerminalIPForLocalRTP_ = false, useTerminalIPForRemoteRTP_ = false;
    IPAddressHolder serverAddress_;
    int protocol_ = 0;
    bool deviceFlag_ = false;
    int jitterExtension_ = 0;
    ExtensionList extensions_;
};
