#pragma once
// A software model of the tap: every handler works on an in-memory configuration record,
// answers queries and set requests the way the host reads them, and keeps what the host
// sets. A concrete model supplies the transport (SendMessage, ReceiveMessage); every answer
// goes out through SendMessage. One message is decoded at a time: nothing here locks.
//
// Secrets stay in: the SMTP login password can be set but is never answered on a query.
// Peer-supplied channel, line and filter indexes are checked against their tables, and an
// announced image larger than kMaxImageSize is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tapdevice/KestraMkIICommsDevice.h"

class TapLog;

namespace Tq4MkII {

struct EngineConfiguration
{
    uint32_t firmwareImageSize = 0;
    uint32_t fpgaImageSize = 0;
    std::vector<uint8_t> firmwareImage; // empty: idle
    std::vector<uint8_t> fpgaImage;
    bool firmwareReceiving = false;
    bool fpgaReceiving = false;
    std::array<uint8_t, 8> macAddress{0x02, 0x51, 0x56, 0x00, 0x00, 0x40, 0x00, 0x00};
    int macAddressLength = 6;
    uint16_t tcpListenPort = 51148;
    IPv4Record ipv4Address{{192, 168, 0, 2}, 24};
    std::array<uint8_t, 4> ipv4Gateway{192, 168, 0, 1};
    std::array<uint8_t, 4> ipv4DNSServer{192, 168, 0, 1};
    IPv6Record ipv6Address{};
    std::array<uint8_t, 16> ipv6Gateway{};
    std::array<uint8_t, 16> ipv6DNSServer{};
    uint8_t operationMode = 0;
    uint8_t diagLevel = 0;
    uint8_t runningServices = 0;
    std::array<uint8_t, 64> dChannelStatus;
    std::array<uint8_t, 64> bChannelStatus;
    std::array<uint8_t, 832> lcdMessage{};
    std::array<uint8_t, 2> lineStatus{1, 1};
    std::string readFileName;
    uint64_t readFileSize = 0;
    uint64_t readPosition = 0;
    std::string writeFileName;
    std::array<uint32_t, 2> writeFileLength{0, 0};
    std::array<std::optional<std::string>, 3> allowedHosts;
    uint16_t smtpPort = 25;
    std::string smtpServer;
    std::string smtpLoginName;
    std::string smtpLoginPassword;
    std::array<std::optional<std::string>, 3> smtpAddresses;
    std::array<std::optional<std::string>, 3> sntpHostnames;
    uint16_t sntpPollInterval = 36003;
    std::array<std::array<uint8_t, 8>, 8> macAddressFilters;
    std::array<uint16_t, 8> sipPortFilters;
    std::array<IPv4Record, 8> sipIPv4Filters;
    std::array<IPv6Record, 8> sipIPv6Filters;
    std::array<uint16_t, 8> vlanFilters;
    std::array<std::string, 8> sipURIFilters;
    std::array<uint16_t, 8> rtpPortFilters{};
    std::array<uint16_t, 8> rtcpPortFilters{};
    std::array<IPv4Record, 8> rtpIPv4Filters;
    std::array<IPv6Record, 8> rtpIPv6Filters;
    std::array<uint8_t, 8> ipProtocolFilters;

    EngineConfiguration();
};

// What the model reports of itself at start-up; a concrete model may change it.
struct EngineIdentity
{
    uint8_t rebootReason = 0;
    std::string bootLoaderVersion = "01.00";
    uint8_t bootMode = 1; // 1: application, other: boot loader
    std::string firmwareVersion = "01.00";
    std::string serialNumber = "1000000064";
    uint8_t channelCount = 8;
    std::array<uint8_t, 2> ethernetState{0x03, 0x00}; // port 0: link up at 100 Mbit/s
};

class KestraMkIICommsEngine : public KestraMkIICommsDevice
{
public:
    static constexpr uint32_t kMaxImageSize = 4 * 1024 * 1024;

    explicit KestraMkIICommsEngine(TapLog& log);

    const EngineConfiguration& Configuration() const { return config_; }
    EngineIdentity& Identity() { return identity_; }
    // CRC-16/X.25 of the last whole firmware image received, and its size.
    uint16_t LastFirmwareCheck() const { return lastFirmwareCheck_; }
    uint32_t LastFirmwareSize() const { return lastFirmwareSize_; }

    // The 14-character time text of the given local time: "%4d%2d%2d%2d%2d%2d".
    static std::string TimeText(int year, int month, int day, int hour, int minute, int second);

    bool GotInitialize() override;
    bool GotQueryFwVersion() override;
    bool GotQueryFPGAHwType() override;
    bool GotQueryFPGAProgVersion() override;
    bool GotQueryFPGAProgType() override;
    bool GotQuerySerialNumber() override;
    bool GotQueryDaughterCards() override;
    bool GotSendFirmwareInit(const FirmwareInit& init) override;
    bool GotSendFirmwareBlock(uint32_t offset, const uint8_t* data, int count) override;
    bool GotRequestFwChecksum() override;
    bool GotSendFPGAInit(uint32_t size) override;
    bool GotSendFPGABlock(uint32_t offset, const uint8_t* data) override;
    bool GotRequestFPGAChecksum() override;
    bool GotRestart() override;
    bool GotQueryRTC() override;
    bool GotSetRTC(const char* time) override;
    bool GotQueryMACAddress() override;
    bool GotSetMACAddress(const uint8_t* address, int count) override;
    bool GotQueryTCPListenPort() override;
    bool GotSetTCPListenPort(uint16_t port) override;
    bool GotQueryEthernetStatus(uint8_t port) override;
    bool GotQueryIPv4Address() override;
    bool GotSetIPv4Address(const IPv4Record& record) override;
    bool GotQueryIPv4Gateway() override;
    bool GotSetIPv4Gateway(const uint8_t* address) override;
    bool GotQueryIPv4DNSServer() override;
    bool GotSetIPv4DNSServer(const uint8_t* address) override;
    bool GotQueryIPv6Address() override;
    bool GotSetIPv6Address(const IPv6Record& record) override;
    bool GotQueryIPv6Gateway() override;
    bool GotSetIPv6Gateway(const uint8_t* address) override;
    bool GotQueryIPv6DNSServer() override;
    bool GotSetIPv6DNSServer(const uint8_t* address) override;
    bool GotQueryOperationMode() override;
    bool GotSetOperationMode(uint8_t value) override;
    bool GotQueryDiagLevel() override;
    bool GotSetDiagLevel(uint8_t value) override;
    bool GotQueryRunningServices() override;
    bool GotSetRunningServices(uint8_t value) override;
    bool GotQueryDChannelStatus(uint8_t channel) override;
    bool GotSetDChannelStatus(uint8_t channel, uint8_t value) override;
    bool GotQueryBChannelStatus(uint8_t channel) override;
    bool GotSetBChannelStatus(uint8_t channel, uint8_t value) override;
    bool GotSetLCDMessage(const uint8_t* message832) override;
    bool GotQueryLineStatus(uint8_t line) override;
    bool GotSetLineStatus(uint8_t line, uint8_t value) override;
    bool GotCopyFileToSDCard(const char* name) override;
    bool GotCopyFileToSDCardLen(uint32_t first, uint32_t second) override;
    bool GotCopyFileToSDCardBlock(uint32_t first, uint32_t second, const uint8_t* data512) override;
    bool GotCopyFileFromSDCard(const char* name) override;
    bool GotCopyFileFromSDCardBlock(uint8_t advance) override;
    bool GotDeleteFileFromSDCard(const char* name) override;
    bool GotIsSDCardInserted() override;
    bool GotQuerySDCardFreeSpace() override;
    bool GotQueryChannels() override;
    bool GotSetZYREncryption(uint8_t value, const char* text) override;
    bool GotSetSSLEncryption(uint8_t value) override;
    bool GotQueryAllowedHosts(uint8_t index) override;
    bool GotSetAllowedHosts(uint8_t index, const char* text) override;
    bool GotQuerySMTPServer() override;
    bool GotSetSMTPServer(uint16_t port, const char* name) override;
    bool GotQuerySMTPLoginName() override;
    bool GotSetSMTPLoginName(const char* name) override;
    bool GotQuerySMTPLoginPassword() override;
    bool GotSetSMTPLoginPassword(const char* password) override;
    bool GotQuerySMTPAddress(uint8_t index) override;
    bool GotSetSMTPAddress(uint8_t index, const char* text) override;
    bool GotQuerySNTPHostname(uint8_t index) override;
    bool GotSetSNTPHostname(uint8_t index, const char* text) override;
    bool GotQuerySNTPPollInterval() override;
    bool GotSetSNTPPollInterval(uint16_t interval) override;
    bool GotQueryMACAddressFilter(uint8_t index) override;
    bool GotSetMACAddressFilter(uint8_t index, const uint8_t* address, int count) override;
    bool GotQuerySIPPortFilter(uint8_t index) override;
    bool GotSetSIPPortFilter(uint8_t index, uint16_t port) override;
    bool GotQuerySIPIPv4AddressFilter(uint8_t index) override;
    bool GotSetSIPIPv4AddressFilter(uint8_t index, const IPv4Record& record) override;
    bool GotQuerySIPIPv6AddressFilter(uint8_t index) override;
    bool GotSetSIPIPv6AddressFilter(uint8_t index, const IPv6Record& record) override;
    bool GotQueryVLANFilter(uint8_t index) override;
    bool GotSetVLANFilter(uint8_t index, uint16_t vlan) override;
    bool GotQuerySIPURIFilter(uint8_t index) override;
    bool GotSetSIPURIFilter(uint8_t index, const char* uri) override;
    bool GotQueryRTPPortFilter(uint8_t index) override;
    bool GotSetRTPPortFilter(uint8_t index, uint16_t port) override;
    bool GotQueryRTCPPortFilter(uint8_t index) override;
    bool GotSetRTCPPortFilter(uint8_t index, uint16_t port) override;
    bool GotQueryRTPIPv4AddressFilter(uint8_t index) override;
    bool GotSetRTPIPv4AddressFilter(uint8_t index, const IPv4Record& record) override;
    bool GotQueryRTPIPv6AddressFilter(uint8_t index) override;
    bool GotSetRTPIPv6AddressFilter(uint8_t index, const IPv6Record& record) override;
    bool GotSetIPProtocolFilter(uint8_t index, uint8_t protocol) override;
    bool GotKeepAlive() override;

protected:
    // Called with a whole firmware image once its last block is in, and on a restart
    // request; a concrete model may act on them (the model itself does not restart).
    virtual void OnFirmwareImage(const std::vector<uint8_t>& /*image*/) {}
    virtual void OnRestart() {}

    // Composes an answer and hands it to SendMessage.
    bool Answer(int messageClass, int subtype, int setFlag, std::span<const uint8_t> payload);
    bool AnswerText(int messageClass, int subtype, const std::string& text, size_t width = 0);
    // The reply to a set request of class 1: status alone, or the index and the status.
    bool SetReply(int subtype, bool ok);
    bool FilterSetReply(int subtype, uint8_t index, bool ok);

    TapLog& log_;
    EngineConfiguration config_;
    EngineIdentity identity_;

private:
    bool AnswerIndexedText(int subtype, const std::array<std::optional<std::string>, 3>& list, uint8_t index);
    bool StoreIndexedText(int subtype, std::array<std::optional<std::string>, 3>& list, uint8_t index,
                          const char* text);
    bool AnswerFilter(int subtype, uint8_t index, std::span<const uint8_t> value);
    bool ReceiveBlock(std::vector<uint8_t>& image, uint32_t size, uint32_t offset, const uint8_t* data,
                      int count);

    uint16_t lastFirmwareCheck_ = 0;
    uint32_t lastFirmwareSize_ = 0;
};

} // namespace Tq4MkII
