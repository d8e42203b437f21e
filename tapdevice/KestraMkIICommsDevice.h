#pragma once
// The tap's side of the Tq4MkII conversation: DecodeMessage checks one message that a host
// sent and calls the handler for its class and subtype. The transport is a derived class's:
// SendMessage and ReceiveMessage stay abstract, as every handler does here.
//
// The host's layouts hold where the tap's own table and the host differ: firmware requests
// come as the host writes them (an initialisation of 19 bytes with the load and start
// addresses and the check value, blocks of 8 + n bytes), and the host's IP-protocol filter
// set and keep-alive are taken as well. Every length is checked against the buffer, and a
// query that names an index must carry it.
#include <cstdint>

namespace Tq4MkII {

struct IPv4Record
{
    uint8_t address[4];
    uint8_t prefix;
};

struct IPv6Record
{
    uint8_t address[16];
    uint8_t prefix;
};

// A firmware image announced by the host: its size and, in the host's long form, where it
// loads, where it starts and its CRC-16/X.25 check value.
struct FirmwareInit
{
    uint32_t size = 0;
    uint32_t loadAddress = 0;
    uint32_t startAddress = 0;
    uint32_t checkValue = 0;
    bool hostForm = false;
};

class KestraMkIICommsDevice
{
public:
    virtual ~KestraMkIICommsDevice() = default;

    // Decodes one whole message of at most bufferLength bytes; the handler's result, or false
    // when the message is not one the tap handles, its length does not fit or the buffer is
    // shorter than the message.
    bool DecodeMessage(const uint8_t* message, int bufferLength);
    static bool EncodeHeader(int messageClass, int subtype, int setFlag, uint8_t* out, int totalLength);

    virtual bool SendMessage(const uint8_t* message, int length) = 0;
    virtual int ReceiveMessage(uint8_t* buffer, int capacity, int timeoutMs) = 0;

    virtual bool GotInitialize() = 0;
    virtual bool GotQueryFwVersion() = 0;
    virtual bool GotQueryFPGAHwType() = 0;
    virtual bool GotQueryFPGAProgVersion() = 0;
    virtual bool GotQueryFPGAProgType() = 0;
    virtual bool GotQuerySerialNumber() = 0;
    virtual bool GotQueryDaughterCards() = 0;
    virtual bool GotSendFirmwareInit(const FirmwareInit& init) = 0;
    virtual bool GotSendFirmwareBlock(uint32_t offset, const uint8_t* data, int count) = 0;
    virtual bool GotRequestFwChecksum() = 0;
    virtual bool GotSendFPGAInit(uint32_t size) = 0;
    virtual bool GotSendFPGABlock(uint32_t offset, const uint8_t* data) = 0;
    virtual bool GotRequestFPGAChecksum() = 0;
    virtual bool GotRestart() = 0;
    virtual bool GotQueryRTC() = 0;
    virtual bool GotSetRTC(const char* time) = 0;
    virtual bool GotQueryMACAddress() = 0;
    virtual bool GotSetMACAddress(const uint8_t* address, int count) = 0;
    virtual bool GotQueryTCPListenPort() = 0;
    virtual bool GotSetTCPListenPort(uint16_t port) = 0;
    virtual bool GotQueryEthernetStatus(uint8_t port) = 0;
    virtual bool GotQueryIPv4Address() = 0;
    virtual bool GotSetIPv4Address(const IPv4Record& record) = 0;
    virtual bool GotQueryIPv4Gateway() = 0;
    virtual bool GotSetIPv4Gateway(const uint8_t* address) = 0;
    virtual bool GotQueryIPv4DNSServer() = 0;
    virtual bool GotSetIPv4DNSServer(const uint8_t* address) = 0;
    virtual bool GotQueryIPv6Address() = 0;
    virtual bool GotSetIPv6Address(const IPv6Record& record) = 0;
    virtual bool GotQueryIPv6Gateway() = 0;
    virtual bool GotSetIPv6Gateway(const uint8_t* address) = 0;
    virtual bool GotQueryIPv6DNSServer() = 0;
    virtual bool GotSetIPv6DNSServer(const uint8_t* address) = 0;
    virtual bool GotQueryOperationMode() = 0;
    virtual bool GotSetOperationMode(uint8_t value) = 0;
    virtual bool GotQueryDiagLevel() = 0;
    virtual bool GotSetDiagLevel(uint8_t value) = 0;
    virtual bool GotQueryRunningServices() = 0;
    virtual bool GotSetRunningServices(uint8_t value) = 0;
    virtual bool GotQueryDChannelStatus(uint8_t channel) = 0;
    virtual bool GotSetDChannelStatus(uint8_t channel, uint8_t value) = 0;
    virtual bool GotQueryBChannelStatus(uint8_t channel) = 0;
    virtual bool GotSetBChannelStatus(uint8_t channel, uint8_t value) = 0;
    virtual bool GotSetLCDMessage(const uint8_t* message832) = 0;
    virtual bool GotQueryLineStatus(uint8_t line) = 0;
    virtual bool GotSetLineStatus(uint8_t line, uint8_t value) = 0;
    virtual bool GotCopyFileToSDCard(const char* name) = 0;
    virtual bool GotCopyFileToSDCardLen(uint32_t first, uint32_t second) = 0;
    virtual bool GotCopyFileToSDCardBlock(uint32_t first, uint32_t second, const uint8_t* data512) = 0;
    virtual bool GotCopyFileFromSDCard(const char* name) = 0;
    virtual bool GotCopyFileFromSDCardBlock(uint8_t advance) = 0;
    virtual bool GotDeleteFileFromSDCard(const char* name) = 0;
    virtual bool GotIsSDCardInserted() = 0;
    virtual bool GotQuerySDCardFreeSpace() = 0;
    virtual bool GotQueryChannels() = 0;
    virtual bool GotSetZYREncryption(uint8_t value, const char* text) = 0;
    virtual bool GotSetSSLEncryption(uint8_t value) = 0;
    virtual bool GotQueryAllowedHosts(uint8_t index) = 0;
    virtual bool GotSetAllowedHosts(uint8_t index, const char* text) = 0;
    virtual bool GotQuerySMTPServer() = 0;
    virtual bool GotSetSMTPServer(uint16_t port, const char* name) = 0;
    virtual bool GotQuerySMTPLoginName() = 0;
    virtual bool GotSetSMTPLoginName(const char* name) = 0;
    virtual bool GotQuerySMTPLoginPassword() = 0;
    virtual bool GotSetSMTPLoginPassword(const char* password) = 0;
    virtual bool GotQuerySMTPAddress(uint8_t index) = 0;
    virtual bool GotSetSMTPAddress(uint8_t index, const char* text) = 0;
    virtual bool GotQuerySNTPHostname(uint8_t index) = 0;
    virtual bool GotSetSNTPHostname(uint8_t index, const char* text) = 0;
    virtual bool GotQuerySNTPPollInterval() = 0;
    virtual bool GotSetSNTPPollInterval(uint16_t interval) = 0;
    virtual bool GotQueryMACAddressFilter(uint8_t index) = 0;
    virtual bool GotSetMACAddressFilter(uint8_t index, const uint8_t* address, int count) = 0;
    virtual bool GotQuerySIPPortFilter(uint8_t index) = 0;
    virtual bool GotSetSIPPortFilter(uint8_t index, uint16_t port) = 0;
    virtual bool GotQuerySIPIPv4AddressFilter(uint8_t index) = 0;
    virtual bool GotSetSIPIPv4AddressFilter(uint8_t index, const IPv4Record& record) = 0;
    virtual bool GotQuerySIPIPv6AddressFilter(uint8_t index) = 0;
    virtual bool GotSetSIPIPv6AddressFilter(uint8_t index, const IPv6Record& record) = 0;
    virtual bool GotQueryVLANFilter(uint8_t index) = 0;
    virtual bool GotSetVLANFilter(uint8_t index, uint16_t vlan) = 0;
    virtual bool GotQuerySIPURIFilter(uint8_t index) = 0;
    virtual bool GotSetSIPURIFilter(uint8_t index, const char* uri) = 0;
    virtual bool GotQueryRTPPortFilter(uint8_t index) = 0;
    virtual bool GotSetRTPPortFilter(uint8_t index, uint16_t port) = 0;
    virtual bool GotQueryRTCPPortFilter(uint8_t index) = 0;
    virtual bool GotSetRTCPPortFilter(uint8_t index, uint16_t port) = 0;
    virtual bool GotQueryRTPIPv4AddressFilter(uint8_t index) = 0;
    virtual bool GotSetRTPIPv4AddressFilter(uint8_t index, const IPv4Record& record) = 0;
    virtual bool GotQueryRTPIPv6AddressFilter(uint8_t index) = 0;
    virtual bool GotSetRTPIPv6AddressFilter(uint8_t index, const IPv6Record& record) = 0;
    // What the host sends besides the tap's own table.
    virtual bool GotSetIPProtocolFilter(uint8_t index, uint8_t protocol) = 0;
    virtual bool GotKeepAlive() = 0;

protected:
    // The header of the request being decoded: a reply carries the set flag of its request,
    // so that the asker, which waits under the request's own identity, can match it.
    struct RequestHeader
    {
        int cls = -1;
        int sub = -1;
        int flag = 0;
    };
    const RequestHeader& Request() const { return request_; }

private:
    struct Fields;
    RequestHeader request_;
    bool DecodeClass1(const Fields& m);
    bool DecodeClass1Network(const Fields& m);
    bool DecodeClass1Services(const Fields& m);
    bool DecodeClass1Filters(const Fields& m);
    bool DecodeClass2(const Fields& m);
    bool DecodeClass7(const Fields& m);
};

} // namespace Tq4MkII
