/*
 * Decodes one received message and dispatches it to the handler for its request. DecodeMessage
 * splits header bytes 0 and 2 into class, subtype and set flag, records them in request_, and
 * switches on the class. Classes 1, 2 and 7 go to their own decoders, and class 1 is split further
 * by subtype range into network, service and filter decoders. Each branch checks the total length
 * against the fields its handler reads. On a mismatch, or on an unknown class or subtype, it
 * returns false without calling any handler; otherwise it returns the handler's result.
 */
#include "tapdevice/KestraMkIICommsDevice.h"

#include <cstring>
#include <string>

#include "common/LittleEndian.h"
#include "tapdevice/Tq4MkIIMessage.h"

namespace Tq4MkII {

// The accessors read at payload offsets without looking at length, so each call sits behind the
// length check beside it.
struct KestraMkIICommsDevice::Fields
{
    int cls;
    int sub;
    bool set;
    int length; // the total length, header included
    const uint8_t* payload;

    uint8_t Byte(int i) const { return payload[i]; }
    uint16_t U16(int i) const { return le::Get16(payload + i); }
    uint32_t U32(int i) const { return le::Get32(payload + i); }
    // The payload from byte `from` on as a NUL-terminated text.
    std::string Text(int from) const
    {
        // The text runs to the message's end, so SetRTC at length 17 gets 17 - kHeaderSize bytes.
        // Handlers receive c_str(), so they see the text only up to its first NUL byte.
        const int n = length - kHeaderSize - from;
        return n > 0 ? std::string(reinterpret_cast<const char*>(payload + from), static_cast<size_t>(n))
                     : std::string();
    }
    IPv4Record V4(int i) const
    {
        IPv4Record r{};
        std::memcpy(r.address, payload + i, 4);
        r.prefix = payload[i + 4];
        return r;
    }
    IPv6Record V6(int i) const
    {
        IPv6Record r{};
        std::memcpy(r.address, payload + i, 16);
        r.prefix = payload[i + 16];
        return r;
    }
};

bool KestraMkIICommsDevice::EncodeHeader(int messageClass, int subtype, int setFlag, uint8_t* out,
                                         int totalLength)
{
    // Always reports success, and the header layout is whatever Tq4MkII::EncodeHeader writes.
    Tq4MkII::EncodeHeader(out, messageClass, subtype, setFlag, totalLength);
    return true;
}

bool KestraMkIICommsDevice::DecodeMessage(const uint8_t* message, int bufferLength)
{
    // A null buffer, or one too short for a header, is refused before any byte is read.
    if (!message || bufferLength < kHeaderSize)
        return false;
    const Fields m{message[0] & 0x3F, message[2] & 0x3F, (message[2] & 0x80) != 0, HeaderLength(message),
                   message + kHeaderSize};
    // The length the header names must cover at least the header itself and must fit in the
    // buffer.
    if (m.length < kHeaderSize || m.length > bufferLength)
        return false;
    // request_ is set before dispatch, so it holds this header even when a length check then fails
    // and no handler runs.
    request_ = RequestHeader{m.cls, m.sub, m.set ? 1 : 0};
    switch (m.cls) {
    case 0:
        return GotInitialize();
    case 1:
        return DecodeClass1(m);
    case 2:
        return DecodeClass2(m);
    case 3:
        return GotQueryDChannelStatus(static_cast<uint8_t>(m.sub));
    case 4:
        // The set forms of classes 4 and 6 need exactly one payload byte, passed with the subtype.
        return m.length == 4 && GotSetDChannelStatus(static_cast<uint8_t>(m.sub), m.Byte(0));
    case 5:
        return GotQueryBChannelStatus(static_cast<uint8_t>(m.sub));
    case 6:
        return m.length == 4 && GotSetBChannelStatus(static_cast<uint8_t>(m.sub), m.Byte(0));
    case 7:
        return DecodeClass7(m);
    default:
        return false; // tapped data, texts, no-op: not the tap's to take
    }
}

bool KestraMkIICommsDevice::DecodeClass1(const Fields& m)
{
    switch (m.sub) {
    case 0:
        // Subtypes 0 to 5 are queries whatever the set flag or length.
        return GotQueryFwVersion();
    case 1:
        return GotQueryFPGAHwType();
    case 2:
        return GotQueryFPGAProgVersion();
    case 3:
        return GotQueryFPGAProgType();
    case 4:
        return GotQuerySerialNumber();
    case 5:
        return GotQueryDaughterCards();
    case 6:
        // Subtypes 6 to 8 read the set flag: a clear flag asks, and a set flag writes with a fixed
        // length.
        if (!m.set)
            return GotQueryRTC();
        return m.length == 17 && GotSetRTC(m.Text(0).c_str());
    case 7:
        if (!m.set)
            return GotQueryMACAddress();
        // Two total lengths are accepted, and the handler gets the payload together with its size.
        return (m.length == 9 || m.length == 11) && GotSetMACAddress(m.payload, m.length - kHeaderSize);
    case 8:
        if (!m.set)
            return GotQueryTCPListenPort();
        return m.length == 5 && GotSetTCPListenPort(m.U16(0));
    case 40:
        // Both subtypes are taken in query form only, and keep-alive carries no payload.
        return !m.set && m.length == 4 && GotQueryEthernetStatus(m.Byte(0));
    case 43:
        return !m.set && m.length == kHeaderSize && GotKeepAlive();
    default:
        break;
    }
    // Subtypes not handled above split by range into 9-17, 18-29 and everything else, including 42
    // and 44-63, which the filter decoder refuses.
    if (m.sub <= 17)
        return DecodeClass1Network(m);
    if (m.sub <= 29)
        return DecodeClass1Services(m);
    return DecodeClass1Filters(m);
}

bool KestraMkIICommsDevice::DecodeClass1Network(const Fields& m)
{
    // Every query here is taken at any length, and each set needs the exact total length its value
    // fills.
    const bool q = !m.set;
    switch (m.sub) {
    case 9:
        // V4 reads four address bytes and then a prefix byte.
        return q ? GotQueryIPv4Address() : m.length == 8 && GotSetIPv4Address(m.V4(0));
    case 10:
        // The gateway and DNS sets pass the raw payload, whose size the exact length fixes.
        return q ? GotQueryIPv4Gateway() : m.length == 7 && GotSetIPv4Gateway(m.payload);
    case 11:
        return q ? GotQueryIPv4DNSServer() : m.length == 7 && GotSetIPv4DNSServer(m.payload);
    case 12:
        // V6 reads sixteen address bytes and then a prefix byte.
        return q ? GotQueryIPv6Address() : m.length == 20 && GotSetIPv6Address(m.V6(0));
    case 13:
        return q ? GotQueryIPv6Gateway() : m.length == 19 && GotSetIPv6Gateway(m.payload);
    case 14:
        return q ? GotQueryIPv6DNSServer() : m.length == 19 && GotSetIPv6DNSServer(m.payload);
    case 15:
        return q ? GotQueryOperationMode() : m.length == 4 && GotSetOperationMode(m.Byte(0));
    case 16:
        return q ? GotQueryDiagLevel() : m.length == 4 && GotSetDiagLevel(m.Byte(0));
    case 17:
        return q ? GotQueryRunningServices() : m.length == 4 && GotSetRunningServices(m.Byte(0));
    default:
        return false;
    }
}

bool KestraMkIICommsDevice::DecodeClass1Services(const Fields& m)
{
    const bool q = !m.set;
    switch (m.sub) {
    case 18:
        // The LCD message is set-only and has one fixed length.
        return m.set && m.length == 835 && GotSetLCDMessage(m.payload);
    case 19:
        // The query carries one byte and the set carries two.
        return q ? m.length == 4 && GotQueryLineStatus(m.Byte(0))
                 : m.length == 5 && GotSetLineStatus(m.Byte(0), m.Byte(1));
    case 20:
        // The channel list can only be queried, and a set form returns false.
        return q && GotQueryChannels();
    case 21:
        // Text(1) starts after the leading byte and is empty when the payload holds only that
        // byte.
        return m.set && m.length >= 4 && GotSetZYREncryption(m.Byte(0), m.Text(1).c_str());
    case 22:
        return m.set && m.length == 4 && GotSetSSLEncryption(m.Byte(0));
    case 23:
        return q ? m.length == 4 && GotQueryAllowedHosts(m.Byte(0))
                 : m.length >= 4 && GotSetAllowedHosts(m.Byte(0), m.Text(1).c_str());
    case 24:
        // The server set starts with a 16-bit value, and its text follows from payload byte 2.
        return q ? GotQuerySMTPServer() : m.length >= 5 && GotSetSMTPServer(m.U16(0), m.Text(2).c_str());
    case 25:
        return q ? GotQuerySMTPLoginName() : m.length >= 4 && GotSetSMTPLoginName(m.Text(0).c_str());
    case 26:
        return q ? GotQuerySMTPLoginPassword() : m.length >= 4 && GotSetSMTPLoginPassword(m.Text(0).c_str());
    case 27:
        return q ? m.length == 4 && GotQuerySMTPAddress(m.Byte(0))
                 : m.length >= 4 && GotSetSMTPAddress(m.Byte(0), m.Text(1).c_str());
    case 28:
        return q ? m.length == 4 && GotQuerySNTPHostname(m.Byte(0))
                 : m.length >= 4 && GotSetSNTPHostname(m.Byte(0), m.Text(1).c_str());
    case 29:
        return q ? GotQuerySNTPPollInterval() : m.length == 5 && GotSetSNTPPollInterval(m.U16(0));
    default:
        return false;
    }
}

bool KestraMkIICommsDevice::DecodeClass1Filters(const Fields& m)
{
    if (m.length < 4)
        return false; // every filter message names its index
    // Byte 0 is read for every subtype, including those the switch then refuses.
    const uint8_t i = m.Byte(0);
    const bool q = !m.set;
    switch (m.sub) {
    case 30:
        // The bytes after the index are passed with a count of length - 4, so totals 10 and 12
        // give 6 and 8.
        return q ? GotQueryMACAddressFilter(i)
                 : (m.length == 10 || m.length == 12) &&
                       GotSetMACAddressFilter(i, m.payload + 1, m.length - 4);
    case 31:
        // In the set forms, the 16-bit and address values start at payload byte 1, after the
        // index.
        return q ? GotQuerySIPPortFilter(i) : m.length == 6 && GotSetSIPPortFilter(i, m.U16(1));
    case 32:
        return q ? GotQuerySIPIPv4AddressFilter(i) : m.length == 9 && GotSetSIPIPv4AddressFilter(i, m.V4(1));
    case 33:
        return q ? GotQuerySIPIPv6AddressFilter(i) : m.length == 21 && GotSetSIPIPv6AddressFilter(i, m.V6(1));
    case 34:
        return q ? GotQueryVLANFilter(i) : m.length == 6 && GotSetVLANFilter(i, m.U16(1));
    case 35:
        // The URI set has no length check, so its text is whatever follows the index, possibly
        // nothing.
        return q ? GotQuerySIPURIFilter(i) : GotSetSIPURIFilter(i, m.Text(1).c_str());
    case 36:
        return q ? GotQueryRTPPortFilter(i) : m.length == 6 && GotSetRTPPortFilter(i, m.U16(1));
    case 37:
        return q ? GotQueryRTCPPortFilter(i) : m.length == 6 && GotSetRTCPPortFilter(i, m.U16(1));
    case 38:
        return q ? GotQueryRTPIPv4AddressFilter(i) : m.length == 9 && GotSetRTPIPv4AddressFilter(i, m.V4(1));
    case 39:
        return q ? GotQueryRTPIPv6AddressFilter(i) : m.length == 21 && GotSetRTPIPv6AddressFilter(i, m.V6(1));
    case 41:
        // The protocol filter is set-only and takes one byte after the index.
        return m.set && m.length == 5 && GotSetIPProtocolFilter(i, m.Byte(1));
    default:
        return false;
    }
}

bool KestraMkIICommsDevice::DecodeClass2(const Fields& m)
{
    switch (m.sub) {
    case 0:
        // Firmware init has two forms: length 7 with one 32-bit field, or length 19 with four
        // fields and the flag true. The short form leaves the other members to FirmwareInit's
        // defaults.
        if (m.length == 7)
            return GotSendFirmwareInit(FirmwareInit{m.U32(0)});
        if (m.length == 19)
            return GotSendFirmwareInit(FirmwareInit{m.U32(0), m.U32(4), m.U32(8), m.U32(12), true});
        return false;
    case 1: // reserved byte, offset, 1 to 512 data bytes
        // The offset is U32(1), past the reserved byte, and the data begins at payload byte 5, so
        // length 9 gives one data byte and 520 gives 512.
        return m.length > 8 && m.length <= 8 + 512 &&
               GotSendFirmwareBlock(m.U32(1), m.payload + 5, m.length - 8);
    case 3:
        // The checksum requests and restart are taken at any length.
        return GotRequestFwChecksum();
    case 4:
        return m.length == 7 && GotSendFPGAInit(m.U32(0));
    case 5:
        // The FPGA block has one fixed size, with its data after a 32-bit field.
        return m.length == 519 && GotSendFPGABlock(m.U32(0), m.payload + 4);
    case 7:
        return GotRequestFPGAChecksum();
    case 8:
        return GotRestart();
    // Subtypes 2 and 6, and any above 8, are refused.
    default:
        return false;
    }
}

bool KestraMkIICommsDevice::DecodeClass7(const Fields& m)
{
    switch (m.sub) {
    case 0:
        // The file-name messages accept any length of 4 or more, whatever text follows.
        return m.length >= 4 && GotCopyFileToSDCard(m.Text(0).c_str());
    case 1:
        return m.length == 11 && GotCopyFileToSDCardLen(m.U32(0), m.U32(4));
    case 2:
        // A block carries two 32-bit fields, then data from payload byte 8, at one fixed length.
        return m.length == 523 && GotCopyFileToSDCardBlock(m.U32(0), m.U32(4), m.payload + 8);
    case 4:
        return m.length >= 4 && GotCopyFileFromSDCard(m.Text(0).c_str());
    case 5:
        return m.length == 4 && GotCopyFileFromSDCardBlock(m.Byte(0));
    case 6:
        return m.length >= 4 && GotDeleteFileFromSDCard(m.Text(0).c_str());
    case 7:
        // The card queries are taken at any length.
        return GotIsSDCardInserted();
    case 8:
        return GotQuerySDCardFreeSpace();
    // Subtype 3, and any above 8, are refused.
    default:
        return false;
    }
}

} // namespace Tq4MkII
