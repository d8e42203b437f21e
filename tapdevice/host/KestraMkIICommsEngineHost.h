#pragma once
// A tap as the capture engine sees it: one more capture device, with eight channel ports,
// eight phone models and a terminal manager of its own. It keeps what the tap reports
// (versions, serial number, channel count, Ethernet state), logs every reply, puts tapped
// frames together and hands them to ProcessPacket, and programs the tap's RTP filters when a
// call starts. Every handler runs on the tap's control thread; the capture engine's device
// operations come from its callers.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "capture/Device.h"
#include "capture/DualChannelPort.h"
#include "capture/PhoneType.h"
#include "capture/QVIP.h"
#include "tapdevice/CommsMessage.h"
#include "tapdevice/KestraMkIICommsHost.h"

class CQVPcap;
class TerminalManager;

// The tap host object as the capture engine's call handler passes it on.
class CUSBHost
{
public:
    virtual ~CUSBHost() = default;
    // Queues a message for the tap's control thread to send.
    virtual bool QueueForSending(CommsMessagePtr message) = 0;
};

class KestraMkIICommsEngineHost : public KestraMkIICommsHost, public CDevice, public CUSBHost
{
public:
    static constexpr int kChannels = 8;
    using SettingsReader = std::function<std::string(const std::string& key)>;

    explicit KestraMkIICommsEngineHost(SettingsReader settings);
    ~KestraMkIICommsEngineHost() override;

    // State kept from the tap's messages.
    uint8_t RebootReason() const { return rebootReason_; }
    uint8_t BootMode() const { return bootMode_; }
    const std::string& FirmwareVersion() const { return firmwareVersion_; }
    const std::string& BootLoaderVersion() const { return bootLoaderVersion_; }
    uint64_t SerialNumber() const { return serial_; }
    int ChannelCount() const { return channelCount_; }
    uint8_t EthernetState(int port) const;
    bool Ready() const { return ready_; }
    void SetReady(bool ready) { ready_ = ready; }
    bool SetupMode() const { return setupMode_; }
    // A key of the plug-in's settings; empty when missing.
    std::string Setting(const std::string& key) const { return settings_ ? settings_(key) : std::string(); }
    void SetSetupMode(bool on) { setupMode_ = on; }
    void SetServerAddress(const IPAddressHolder& address);
    uint32_t LastChecksum() const { return lastChecksum_; }
    // Replies of the last firmware block and completion: status byte, or -1 for none yet.
    TerminalManager& Terminals() { return *terminals_; }
    CDualChannelPort& Port(int channel) { return ports_[channel]; }
    void SetStatusAll(int status);
    // Waits until the host has been told the ports' status, call states and audio, while it
    // has a callback, however late the poll thread runs (CPortManager::WaitUntilTold); for a
    // bounded time only when what is still pending is handed on to ports that stay.
    void WaitForDelivery(bool handedOn = false);
    // The device went: its open calls end for the host with the audio they hold. On the
    // thread that handles the tap's frames, once it handles no more.
    void EndCalls();
    bool PcapLogOpen() const;

    // CDevice
    bool RegisterPorts(int unused) override;
    bool UnregisterPorts() override;
    int GetType() override { return 5; }
    int GetStatus() override { return ports_[0].GetStatus(); }
    void OnControlMonitor(int on) override;
    int DeviceCtrl(int port, int code, const char* text) override;
    void SetRTPFilter(int, const uint8_t*, int, int) override {}
    void ClearRTPFilter(int) override {}
    // The busy poll: 1 while some channel is busy (with hysteresis), else 0.
    int BusyPoll();

    // The protocol's handlers.
    bool GotInitialize(uint8_t rebootReason, const std::string& bootLoaderVersion, uint8_t bootMode) override;
    bool GotQueryFwVersion(const std::string& version) override;
    bool GotQuerySerialNumber(const std::string& serialNumber) override;
    bool GotQueryChannels(uint8_t count) override;
    bool GotEthernetStatus(uint8_t port, uint8_t state) override;
    bool GotSendFirmwareBlock(uint8_t status) override;
    bool GotSendFirmwareComplete(uint8_t status) override;
    bool GotRequestFwChecksum(uint32_t value) override;
    bool GotSendFPGABlock(uint8_t status) override;
    bool GotSendFPGAComplete(uint8_t status) override;
    bool GotRequestFPGAChecksum(uint32_t value) override;
    bool GotBChannelData(int channel, int length, const uint8_t* payload, bool more) override;
    bool GotDChannelData(int channel, int length, const uint8_t* payload, bool more) override;
    bool GotTextData(int subtype, uint8_t value, const std::string& text) override;
    bool GotDebugData(int subtype, int length, const uint8_t* payload) override;

    // Test hook: where frames go instead of ProcessPacket.
    using FrameSink = std::function<void(const CQVIP& packet, bool fromServer, bool dChannel)>;
    void SetFrameSink(FrameSink sink) { frameSink_ = std::move(sink); }

protected:
    bool OnReply(const char* name, ReplyKind kind, const HostReply& reply) override;

private:
    struct Reassembly
    {
        uint8_t buffer[2048];
        int fill = 0;
    };
    bool ChannelData(Reassembly& r, char side, int length, const uint8_t* payload, bool more);
    void HandleFrame(const uint8_t* frame, int length, char side);

    SettingsReader settings_;
    std::shared_ptr<TerminalManager> terminals_;
    std::array<CDualChannelPort, kChannels> ports_;
    std::array<CPhoneType, kChannels> phones_;
    std::atomic<bool> portsRegistered_{false};
    uint8_t rebootReason_ = 255;
    std::atomic<uint8_t> bootMode_{255};
    std::string bootLoaderVersion_;
    std::string firmwareVersion_;
    std::string serialText_;
    std::atomic<uint64_t> serial_{0};
    std::atomic<int> channelCount_{0};
    std::atomic<uint16_t> ethernetState_{0};
    std::chrono::steady_clock::time_point lastKeepAlive_;
    std::string lastDebug_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> setupMode_{false};
    std::atomic<bool> resetAsked_{false}; // device control 0, made before the next frame
    IPAddressHolder serverAddress_{};
    bool serverKnown_ = false;
    uint32_t lastChecksum_ = 0;
    Reassembly bChannel_;
    Reassembly dChannel_;
    std::array<bool, kChannels> busy_{};
    bool deviceBusy_ = false;
    std::shared_ptr<CQVPcap> pcap_;
    mutable std::mutex lock_;
    FrameSink frameSink_;
};
