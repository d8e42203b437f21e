/*
 * Declares the handler interface and HostReply, a view of one decoded message that owns nothing. A
 * subclass must supply SendMessage and the handlers declared pure, which receive fields already
 * unpacked from the payload. Every handler that takes a HostReply has a default, so a subclass
 * overrides only the messages it cares about, and an override replaces that message's call to
 * OnReply. HostReply's payload points into the buffer handed to Decode, so it stays usable only as
 * long as that buffer does.
 */
#pragma once
// The host side of the Tq4MkII conversation: Decode walks a buffer of received messages and
// hands each to the handler its class, subtype, flag and length select; a message whose
// length is not the one its kind has, or that no handler takes, is ignored.
//
// Handlers that carry state take the payload's fields; the others take the reply as it
// came and by default report it through OnReply with their name and kind (a plain reply,
// a status reply, or one with fields of its own), which a host overrides to log them.
#include <cstdint>
#include <string>

#include "tapdevice/Tq4MkIIMessage.h"

// Filled in by Decode for each message. cls and sub come from 6-bit header fields, so they range
// from 0 to 63; flag is 0 or 1.
struct HostReply
{
    int cls = 0;
    int sub = 0;
    int flag = 0;
    // Taken from bit 6 of the third header byte; it is passed on to the B and D channel data
    // handlers.
    bool more = false;
    int length = 0; // total length, header included
    // Points just past the header inside the caller's buffer; nothing here copies or frees it.
    const uint8_t* payload = nullptr;

    // Total length minus kHeaderSize. This is the count Text clamps to and the length the data
    // handlers receive.
    int PayloadLength() const { return length - Tq4MkII::kHeaderSize; }
    // No bounds check; an index is valid only because the dispatcher tested the total length
    // before calling the handler.
    uint8_t Byte(int i) const { return payload[i]; }
    uint32_t U32(int i) const;
    // The payload from byte `from` on (count characters, or all that is left) as text.
    std::string Text(int from, int count = -1) const;
};

// Set handlers pass Status, and so do the SD card block, complete and delete replies. Daughter
// cards, the FPGA queries and the NVRAM replies other than write-init pass Special; the rest pass
// NameOnly.
enum class ReplyKind { NameOnly, Status, Special };

// Abstract because of SendMessage and the field handlers; Decode is the only public way in for
// received bytes.
class KestraMkIICommsHost
{
public:
    virtual ~KestraMkIICommsHost() = default;

    // Outgoing path left to the subclass; Decode and the dispatch functions don't call it.
    virtual bool SendMessage(const uint8_t* message, int length) = 0;

    // Walks count bytes of whole messages; the result of the last message handled.
    bool Decode(const uint8_t* bytes, int count);

    // Called only for a class 0 message of exactly 10 bytes; the version is the 5 characters after
    // the reason byte.
    virtual bool GotInitialize(uint8_t rebootReason, const std::string& bootLoaderVersion,
                               uint8_t bootMode) = 0;
    // Class 1 subtype 0 at exactly 8 bytes, under either flag; the version is the first 5 payload
    // characters.
    virtual bool GotQueryFwVersion(const std::string& version) = 0;
    // Class 1 subtype 4 at exactly 13 bytes; the serial number is the first 10 payload characters.
    virtual bool GotQuerySerialNumber(const std::string& serialNumber) = 0;
    // Only with flag 0 and exactly 4 bytes; count is payload byte 0.
    virtual bool GotQueryChannels(uint8_t count) = 0;
    // Only with flag 0 and exactly 5 bytes; port and state are payload bytes 0 and 1.
    virtual bool GotEthernetStatus(uint8_t port, uint8_t state) = 0;
    // Each class 2 status reply here needs exactly 4 bytes.
    virtual bool GotSendFirmwareBlock(uint8_t status) = 0;
    virtual bool GotSendFirmwareComplete(uint8_t status) = 0;
    // The checksum handlers get the value U32 reads from payload 0 of a 7-byte message.
    virtual bool GotRequestFwChecksum(uint32_t value) = 0;
    virtual bool GotSendFPGABlock(uint8_t status) = 0;
    virtual bool GotSendFPGAComplete(uint8_t status) = 0;
    virtual bool GotRequestFPGAChecksum(uint32_t value) = 0;
    // channel is the header subtype, length is the payload length, and more is header bit 6.
    // payload points into the received buffer.
    virtual bool GotBChannelData(int channel, int length, const uint8_t* payload, bool more) = 0;
    virtual bool GotDChannelData(int channel, int length, const uint8_t* payload, bool more) = 0;
    // subtype is passed through; value is payload byte 0 and text is the rest of the payload.
    virtual bool GotTextData(int subtype, uint8_t value, const std::string& text) = 0;
    // Class 11; any length above 3 is passed on.
    virtual bool GotDebugData(int subtype, int length, const uint8_t* payload) = 0;

    // Each default hands its own name and kind to OnReply and returns what OnReply returns, which
    // becomes Dispatch's result. By this point kRows has already checked the length, here exactly
    // 17 bytes.
    virtual bool GotQueryRTC(const HostReply& r) { return OnReply("GotQueryRTC", ReplyKind::NameOnly, r); }
    virtual bool GotSetRTC(const HostReply& r) { return OnReply("GotSetRTC", ReplyKind::Status, r); }
    // Reached at either of the two lengths the table allows for this reply, 9 or 11.
    virtual bool GotQueryMACAddress(const HostReply& r)
    {
        return OnReply("GotQueryMACAddress", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetMACAddress(const HostReply& r)
    {
        return OnReply("GotSetMACAddress", ReplyKind::Status, r);
    }
    virtual bool GotQueryTCPListenPort(const HostReply& r)
    {
        return OnReply("GotQueryTCPListenPort", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetTCPListenPort(const HostReply& r)
    {
        return OnReply("GotSetTCPListenPort", ReplyKind::Status, r);
    }
    virtual bool GotQueryIPv4Address(const HostReply& r)
    {
        return OnReply("GotQueryIPv4Address", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetIPv4Address(const HostReply& r)
    {
        return OnReply("GotSetIPv4Address", ReplyKind::Status, r);
    }
    virtual bool GotQueryIPv4Gateway(const HostReply& r)
    {
        return OnReply("GotQueryIPv4Gateway", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetIPv4Gateway(const HostReply& r)
    {
        return OnReply("GotSetIPv4Gateway", ReplyKind::Status, r);
    }
    virtual bool GotQueryIPv4DNSServer(const HostReply& r)
    {
        return OnReply("GotQueryIPv4DNSServer", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetIPv4DNSServer(const HostReply& r)
    {
        return OnReply("GotSetIPv4DNSServer", ReplyKind::Status, r);
    }
    virtual bool GotQueryIPv6Address(const HostReply& r)
    {
        return OnReply("GotQueryIPv6Address", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetIPv6Address(const HostReply& r)
    {
        return OnReply("GotSetIPv6Address", ReplyKind::Status, r);
    }
    virtual bool GotQueryIPv6Gateway(const HostReply& r)
    {
        return OnReply("GotQueryIPv6Gateway", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetIPv6Gateway(const HostReply& r)
    {
        return OnReply("GotSetIPv6Gateway", ReplyKind::Status, r);
    }
    virtual bool GotQueryIPv6DNSServer(const HostReply& r)
    {
        return OnReply("GotQueryIPv6DNSServer", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetIPv6DNSServer(const HostReply& r)
    {
        return OnReply("GotSetIPv6DNSServer", ReplyKind::Status, r);
    }
    virtual bool GotQueryOperationMode(const HostReply& r)
    {
        return OnReply("GotQueryOperationMode", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetOperationMode(const HostReply& r)
    {
        return OnReply("GotSetOperationMode", ReplyKind::Status, r);
    }
    virtual bool GotQueryDiagLevel(const HostReply& r)
    {
        return OnReply("GotQueryDiagLevel", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetDiagLevel(const HostReply& r)
    {
        return OnReply("GotSetDiagLevel", ReplyKind::Status, r);
    }
    virtual bool GotQueryRunningServices(const HostReply& r)
    {
        return OnReply("GotQueryRunningServices", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetRunningServices(const HostReply& r)
    {
        return OnReply("GotSetRunningServices", ReplyKind::Status, r);
    }
    virtual bool GotQueryLineStatus(const HostReply& r)
    {
        return OnReply("GotQueryLineStatus", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetLineStatus(const HostReply& r)
    {
        return OnReply("GotSetLineStatus", ReplyKind::Status, r);
    }
    // The indexed text queries for allowed hosts, SMTP addresses and SNTP hostnames are matched at
    // any total length from 4 to 1023.
    virtual bool GotQueryAllowedHosts(const HostReply& r)
    {
        return OnReply("GotQueryAllowedHosts", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetAllowedHosts(const HostReply& r)
    {
        return OnReply("GotSetAllowedHosts", ReplyKind::Status, r);
    }
    // Matched from 5 bytes up, so a reply with an empty name still arrives.
    virtual bool GotQuerySMTPServer(const HostReply& r)
    {
        return OnReply("GotQuerySMTPServer", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSMTPServer(const HostReply& r)
    {
        return OnReply("GotSetSMTPServer", ReplyKind::Status, r);
    }
    virtual bool GotQuerySMTPLoginName(const HostReply& r)
    {
        return OnReply("GotQuerySMTPLoginName", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSMTPLoginName(const HostReply& r)
    {
        return OnReply("GotSetSMTPLoginName", ReplyKind::Status, r);
    }
    virtual bool GotQuerySMTPLoginPassword(const HostReply& r)
    {
        return OnReply("GotQuerySMTPLoginPassword", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSMTPLoginPassword(const HostReply& r)
    {
        return OnReply("GotSetSMTPLoginPassword", ReplyKind::Status, r);
    }
    virtual bool GotQuerySMTPAddress(const HostReply& r)
    {
        return OnReply("GotQuerySMTPAddress", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSMTPAddress(const HostReply& r)
    {
        return OnReply("GotSetSMTPAddress", ReplyKind::Status, r);
    }
    virtual bool GotQuerySNTPHostname(const HostReply& r)
    {
        return OnReply("GotQuerySNTPHostname", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSNTPHostname(const HostReply& r)
    {
        return OnReply("GotSetSNTPHostname", ReplyKind::Status, r);
    }
    virtual bool GotQuerySNTPPollInterval(const HostReply& r)
    {
        return OnReply("GotQuerySNTPPollInterval", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSNTPPollInterval(const HostReply& r)
    {
        return OnReply("GotSetSNTPPollInterval", ReplyKind::Status, r);
    }
    // Like the address query, this is matched at two lengths, 10 or 12.
    virtual bool GotQueryMACAddressFilter(const HostReply& r)
    {
        return OnReply("GotQueryMACAddressFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetMACAddressFilter(const HostReply& r)
    {
        return OnReply("GotSetMACAddressFilter", ReplyKind::Status, r);
    }
    virtual bool GotQuerySIPPortFilter(const HostReply& r)
    {
        return OnReply("GotQuerySIPPortFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSIPPortFilter(const HostReply& r)
    {
        return OnReply("GotSetSIPPortFilter", ReplyKind::Status, r);
    }
    virtual bool GotQuerySIPIPv4AddressFilter(const HostReply& r)
    {
        return OnReply("GotQuerySIPIPv4AddressFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSIPIPv4AddressFilter(const HostReply& r)
    {
        return OnReply("GotSetSIPIPv4AddressFilter", ReplyKind::Status, r);
    }
    virtual bool GotQuerySIPIPv6AddressFilter(const HostReply& r)
    {
        return OnReply("GotQuerySIPIPv6AddressFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSIPIPv6AddressFilter(const HostReply& r)
    {
        return OnReply("GotSetSIPIPv6AddressFilter", ReplyKind::Status, r);
    }
    virtual bool GotQueryVLANFilter(const HostReply& r)
    {
        return OnReply("GotQueryVLANFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetVLANFilter(const HostReply& r)
    {
        return OnReply("GotSetVLANFilter", ReplyKind::Status, r);
    }
    // Matched from 4 bytes up, since the URI text varies in length.
    virtual bool GotQuerySIPURIFilter(const HostReply& r)
    {
        return OnReply("GotQuerySIPURIFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetSIPURIFilter(const HostReply& r)
    {
        return OnReply("GotSetSIPURIFilter", ReplyKind::Status, r);
    }
    virtual bool GotQueryRTPPortFilter(const HostReply& r)
    {
        return OnReply("GotQueryRTPPortFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetRTPPortFilter(const HostReply& r)
    {
        return OnReply("GotSetRTPPortFilter", ReplyKind::Status, r);
    }
    virtual bool GotQueryRTCPPortFilter(const HostReply& r)
    {
        return OnReply("GotQueryRTCPPortFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetRTCPPortFilter(const HostReply& r)
    {
        return OnReply("GotSetRTCPPortFilter", ReplyKind::Status, r);
    }
    virtual bool GotQueryRTPIPv4AddressFilter(const HostReply& r)
    {
        return OnReply("GotQueryRTPIPv4AddressFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetRTPIPv4AddressFilter(const HostReply& r)
    {
        return OnReply("GotSetRTPIPv4AddressFilter", ReplyKind::Status, r);
    }
    virtual bool GotQueryRTPIPv6AddressFilter(const HostReply& r)
    {
        return OnReply("GotQueryRTPIPv6AddressFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetRTPIPv6AddressFilter(const HostReply& r)
    {
        return OnReply("GotSetRTPIPv6AddressFilter", ReplyKind::Status, r);
    }
    // Unlike the other filter queries, this one has the same exact length as its set reply, 5
    // bytes.
    virtual bool GotQueryIPProtocolFilter(const HostReply& r)
    {
        return OnReply("GotQueryIPProtocolFilter", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetIPProtocolFilter(const HostReply& r)
    {
        return OnReply("GotSetIPProtocolFilter", ReplyKind::Status, r);
    }
    // Subtypes 18, 21 and 22 have table rows only for flag 1. A flag 0 message with one of them
    // matches no row and is dropped.
    virtual bool GotSetLCDMessage(const HostReply& r)
    {
        return OnReply("GotSetLCDMessage", ReplyKind::Status, r);
    }
    virtual bool GotSetZYREncryption(const HostReply& r)
    {
        return OnReply("GotSetZYREncryption", ReplyKind::Status, r);
    }
    virtual bool GotSetSSLEncryption(const HostReply& r)
    {
        return OnReply("GotSetSSLEncryption", ReplyKind::Status, r);
    }
    // Matched under either flag, at exactly 7 bytes.
    virtual bool GotQueryDaughterCards(const HostReply& r)
    {
        return OnReply("GotQueryDaughterCards", ReplyKind::Special, r);
    }
    // The channel arrives in r.sub, because the rows for classes 3 to 6 accept any subtype and
    // flag.
    virtual bool GotQueryDChannelStatus(const HostReply& r)
    {
        return OnReply("GotQueryDChannelStatus", ReplyKind::NameOnly, r);
    }
    virtual bool GotQueryBChannelStatus(const HostReply& r)
    {
        return OnReply("GotQueryBChannelStatus", ReplyKind::NameOnly, r);
    }
    virtual bool GotSetDChannelStatus(const HostReply& r)
    {
        return OnReply("GotSetDChannelStatus", ReplyKind::Status, r);
    }
    virtual bool GotSetBChannelStatus(const HostReply& r)
    {
        return OnReply("GotSetBChannelStatus", ReplyKind::Status, r);
    }
    // Firmware and FPGA init replies use Len::Any, so any total length from 3 to 1023 is passed
    // on.
    virtual bool GotSendFirmwareInit(const HostReply& r)
    {
        return OnReply("GotSendFirmwareInit", ReplyKind::NameOnly, r);
    }
    virtual bool GotSendFPGAInit(const HostReply& r)
    {
        return OnReply("GotSendFPGAInit", ReplyKind::NameOnly, r);
    }
    // Matched only at exactly 3 bytes, which leaves no payload to read.
    virtual bool GotWriteNVRAMInit(const HostReply& r)
    {
        return OnReply("GotWriteNVRAMInit", ReplyKind::NameOnly, r);
    }
    virtual bool GotWriteNVRAMBlock(const HostReply& r)
    {
        return OnReply("GotWriteNVRAMBlock", ReplyKind::Special, r);
    }
    virtual bool GotWriteNVRAMComplete(const HostReply& r)
    {
        return OnReply("GotWriteNVRAMComplete", ReplyKind::Special, r);
    }
    virtual bool GotReadNVRAMInit(const HostReply& r)
    {
        return OnReply("GotReadNVRAMInit", ReplyKind::Special, r);
    }
    // Needs at least 9 bytes; longer replies up to 1023 are passed on.
    virtual bool GotReadNVRAMBlock(const HostReply& r)
    {
        return OnReply("GotReadNVRAMBlock", ReplyKind::Special, r);
    }
    virtual bool GotCopyFileToSDCard(const HostReply& r)
    {
        return OnReply("GotCopyFileToSDCard", ReplyKind::NameOnly, r);
    }
    virtual bool GotCopyFileToSDCardLen(const HostReply& r)
    {
        return OnReply("GotCopyFileToSDCardLen", ReplyKind::NameOnly, r);
    }
    virtual bool GotCopyFileToSDCardBlock(const HostReply& r)
    {
        return OnReply("GotCopyFileToSDCardBlock", ReplyKind::Status, r);
    }
    virtual bool GotCopyFileToSDCardComplete(const HostReply& r)
    {
        return OnReply("GotCopyFileToSDCardComplete", ReplyKind::Status, r);
    }
    virtual bool GotCopyFileFromSDCard(const HostReply& r)
    {
        return OnReply("GotCopyFileFromSDCard", ReplyKind::NameOnly, r);
    }
    // Matched only at exactly 523 bytes.
    virtual bool GotCopyFileFromSDCardBlock(const HostReply& r)
    {
        return OnReply("GotCopyFileFromSDCardBlock", ReplyKind::NameOnly, r);
    }
    virtual bool GotDeleteFileFromSDCard(const HostReply& r)
    {
        return OnReply("GotDeleteFileFromSDCard", ReplyKind::Status, r);
    }
    virtual bool GotIsSDCardInserted(const HostReply& r)
    {
        return OnReply("GotIsSDCardInserted", ReplyKind::NameOnly, r);
    }
    virtual bool GotQuerySDCardFreeSpace(const HostReply& r)
    {
        return OnReply("GotQuerySDCardFreeSpace", ReplyKind::NameOnly, r);
    }
    // Matched from 4 bytes up, whereas the FPGA version and type queries need exactly 8.
    virtual bool GotQueryFPGAHwType(const HostReply& r)
    {
        return OnReply("GotQueryFPGAHwType", ReplyKind::Special, r);
    }
    virtual bool GotQueryFPGAProgVersion(const HostReply& r)
    {
        return OnReply("GotQueryFPGAProgVersion", ReplyKind::Special, r);
    }
    virtual bool GotQueryFPGAProgType(const HostReply& r)
    {
        return OnReply("GotQueryFPGAProgType", ReplyKind::Special, r);
    }

protected:
    // The default accepts everything, so each reply left to its default handler counts as handled.
    // An override that returns false makes that message's Dispatch return false, and Decode's
    // result too if it is the last message.
    virtual bool OnReply(const char* /*name*/, ReplyKind /*kind*/, const HostReply& /*reply*/)
    {
        return true;
    }

private:
    // Tries DispatchFields first and falls back to the kRows table.
    bool Dispatch(const HostReply& r);
    // Sets handled to say whether the message belonged to its switch; the return value means
    // something only when it did.
    bool DispatchFields(const HostReply& r, bool& handled);
};
