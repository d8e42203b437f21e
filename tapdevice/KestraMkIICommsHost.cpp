/*
 * Turns a buffer of received messages into calls on KestraMkIICommsHost. Decode cuts each
 * message's header into a HostReply. Dispatch then tries DispatchFields, a switch for the kinds
 * whose fields are unpacked into typed arguments. Only when that switch leaves the message
 * unhandled does it walk kRows, a table keyed on class, subtype and flag whose handlers get the
 * HostReply itself. Both paths check the message's total length before any handler is called, so
 * handlers can read the payload at the offsets their kind implies.
 */
#include "tapdevice/KestraMkIICommsHost.h"

#include <algorithm>

#include "common/LittleEndian.h"
#include "tapdevice/CommsMessage.h"

// Reads four bytes at payload offset i through le::Get32 with no bounds check of its own;
// DispatchFields calls it only after testing the total length, as with n == 7.
uint32_t HostReply::U32(int i) const
{
    return le::Get32(payload + i);
}

std::string HostReply::Text(int from, int count) const
{
    // left counts the payload bytes from `from` on. A negative count takes all of them; otherwise
    // count is clamped to them. With a 7-byte payload, Text(1, 5) gives 5 characters and Text(1)
    // gives 6. If from is at or past the end, n is 0 or less and the result is empty.
    const int left = PayloadLength() - from;
    const int n = count < 0 ? left : std::min(count, left);
    return n > 0 ? std::string(reinterpret_cast<const char*>(payload + from), static_cast<size_t>(n))
                 : std::string();
}

namespace {

// The total message lengths one table row accepts: the range min..max, plus alt as one extra exact
// length when it is nonzero.
struct Len
{
    int min;
    int max;
    int alt; // a second exact length, or 0
    static constexpr Len Exactly(int n) { return {n, n, 0}; }
    // AtLeast and Any both cap the range at 1023 bytes.
    static constexpr Len AtLeast(int n) { return {n, 1023, 0}; }
    // Both bounds are the first value, so Either(9, 11) accepts 9 and 11 but not 10.
    static constexpr Len Either(int a, int b) { return {a, a, b}; }
    static constexpr Len Any() { return {3, 1023, 0}; }
    // With alt at 0 the `alt &&` test fails first, so a zero-length message can't match through
    // the second branch.
    bool Fits(int length) const { return (length >= min && length <= max) || (alt && length == alt); }
};

// One dispatch rule. A message matches when cls is equal, and sub and flag are each equal or -1.
// The handler is a member-function pointer invoked on this.
struct Row
{
    int cls;
    int sub;  // -1: any (the channel)
    int flag; // -1: any
    Len length;
    bool (KestraMkIICommsHost::*handler)(const HostReply&);
};

// Dispatch stops at the first row whose keys match and returns false if that row's length doesn't
// fit, without trying later rows. So a row whose keys overlap an earlier one is never reached for
// the messages they share. Rows for classes 3 to 6 take any subtype, which carries the channel.
const Row kRows[] = {
    {1, 6, 0, Len::Exactly(17), &KestraMkIICommsHost::GotQueryRTC},
    {1, 6, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetRTC},
    {1, 7, 0, Len::Either(9, 11), &KestraMkIICommsHost::GotQueryMACAddress},
    {1, 7, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetMACAddress},
    {1, 8, 0, Len::Exactly(5), &KestraMkIICommsHost::GotQueryTCPListenPort},
    {1, 8, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetTCPListenPort},
    {1, 9, 0, Len::Exactly(8), &KestraMkIICommsHost::GotQueryIPv4Address},
    {1, 9, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetIPv4Address},
    {1, 10, 0, Len::Exactly(7), &KestraMkIICommsHost::GotQueryIPv4Gateway},
    {1, 10, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetIPv4Gateway},
    {1, 11, 0, Len::Exactly(7), &KestraMkIICommsHost::GotQueryIPv4DNSServer},
    {1, 11, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetIPv4DNSServer},
    {1, 12, 0, Len::Exactly(20), &KestraMkIICommsHost::GotQueryIPv6Address},
    {1, 12, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetIPv6Address},
    {1, 13, 0, Len::Exactly(19), &KestraMkIICommsHost::GotQueryIPv6Gateway},
    {1, 13, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetIPv6Gateway},
    {1, 14, 0, Len::Exactly(19), &KestraMkIICommsHost::GotQueryIPv6DNSServer},
    {1, 14, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetIPv6DNSServer},
    {1, 15, 0, Len::Exactly(4), &KestraMkIICommsHost::GotQueryOperationMode},
    {1, 15, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetOperationMode},
    {1, 16, 0, Len::Exactly(4), &KestraMkIICommsHost::GotQueryDiagLevel},
    {1, 16, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetDiagLevel},
    {1, 17, 0, Len::Exactly(4), &KestraMkIICommsHost::GotQueryRunningServices},
    {1, 17, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetRunningServices},
    {1, 19, 0, Len::Exactly(4), &KestraMkIICommsHost::GotQueryLineStatus},
    {1, 19, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetLineStatus},
    {1, 23, 0, Len::AtLeast(4), &KestraMkIICommsHost::GotQueryAllowedHosts},
    {1, 23, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetAllowedHosts},
    {1, 24, 0, Len::AtLeast(5), &KestraMkIICommsHost::GotQuerySMTPServer},
    {1, 24, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetSMTPServer},
    {1, 25, 0, Len::AtLeast(4), &KestraMkIICommsHost::GotQuerySMTPLoginName},
    {1, 25, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetSMTPLoginName},
    {1, 26, 0, Len::AtLeast(4), &KestraMkIICommsHost::GotQuerySMTPLoginPassword},
    {1, 26, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetSMTPLoginPassword},
    {1, 27, 0, Len::AtLeast(4), &KestraMkIICommsHost::GotQuerySMTPAddress},
    {1, 27, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetSMTPAddress},
    {1, 28, 0, Len::AtLeast(4), &KestraMkIICommsHost::GotQuerySNTPHostname},
    {1, 28, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetSNTPHostname},
    {1, 29, 0, Len::Exactly(5), &KestraMkIICommsHost::GotQuerySNTPPollInterval},
    {1, 29, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetSNTPPollInterval},
    {1, 30, 0, Len::Either(10, 12), &KestraMkIICommsHost::GotQueryMACAddressFilter},
    {1, 30, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetMACAddressFilter},
    {1, 31, 0, Len::Exactly(6), &KestraMkIICommsHost::GotQuerySIPPortFilter},
    {1, 31, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetSIPPortFilter},
    {1, 32, 0, Len::Exactly(9), &KestraMkIICommsHost::GotQuerySIPIPv4AddressFilter},
    {1, 32, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetSIPIPv4AddressFilter},
    {1, 33, 0, Len::Exactly(21), &KestraMkIICommsHost::GotQuerySIPIPv6AddressFilter},
    {1, 33, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetSIPIPv6AddressFilter},
    {1, 34, 0, Len::Exactly(6), &KestraMkIICommsHost::GotQueryVLANFilter},
    {1, 34, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetVLANFilter},
    {1, 35, 0, Len::AtLeast(4), &KestraMkIICommsHost::GotQuerySIPURIFilter},
    {1, 35, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetSIPURIFilter},
    {1, 36, 0, Len::Exactly(6), &KestraMkIICommsHost::GotQueryRTPPortFilter},
    {1, 36, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetRTPPortFilter},
    {1, 37, 0, Len::Exactly(6), &KestraMkIICommsHost::GotQueryRTCPPortFilter},
    {1, 37, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetRTCPPortFilter},
    {1, 38, 0, Len::Exactly(9), &KestraMkIICommsHost::GotQueryRTPIPv4AddressFilter},
    {1, 38, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetRTPIPv4AddressFilter},
    {1, 39, 0, Len::Exactly(21), &KestraMkIICommsHost::GotQueryRTPIPv6AddressFilter},
    {1, 39, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetRTPIPv6AddressFilter},
    {1, 41, 0, Len::Exactly(5), &KestraMkIICommsHost::GotQueryIPProtocolFilter},
    {1, 41, 1, Len::Exactly(5), &KestraMkIICommsHost::GotSetIPProtocolFilter},
    {1, 18, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetLCDMessage},
    {1, 21, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetZYREncryption},
    {1, 22, 1, Len::Exactly(4), &KestraMkIICommsHost::GotSetSSLEncryption},
    {1, 5, -1, Len::Exactly(7), &KestraMkIICommsHost::GotQueryDaughterCards},
    {3, -1, -1, Len::Exactly(4), &KestraMkIICommsHost::GotQueryDChannelStatus},
    {5, -1, -1, Len::Exactly(4), &KestraMkIICommsHost::GotQueryBChannelStatus},
    {4, -1, -1, Len::Exactly(4), &KestraMkIICommsHost::GotSetDChannelStatus},
    {6, -1, -1, Len::Exactly(4), &KestraMkIICommsHost::GotSetBChannelStatus},
    {2, 0, -1, Len::Any(), &KestraMkIICommsHost::GotSendFirmwareInit},
    {2, 4, -1, Len::Any(), &KestraMkIICommsHost::GotSendFPGAInit},
    {2, 13, -1, Len::Exactly(3), &KestraMkIICommsHost::GotWriteNVRAMInit},
    {2, 14, -1, Len::Exactly(4), &KestraMkIICommsHost::GotWriteNVRAMBlock},
    {2, 15, -1, Len::Exactly(4), &KestraMkIICommsHost::GotWriteNVRAMComplete},
    {2, 9, -1, Len::Exactly(7), &KestraMkIICommsHost::GotReadNVRAMInit},
    {2, 11, -1, Len::AtLeast(9), &KestraMkIICommsHost::GotReadNVRAMBlock},
    {7, 0, -1, Len::Exactly(4), &KestraMkIICommsHost::GotCopyFileToSDCard},
    {7, 1, -1, Len::Exactly(4), &KestraMkIICommsHost::GotCopyFileToSDCardLen},
    {7, 2, -1, Len::Exactly(4), &KestraMkIICommsHost::GotCopyFileToSDCardBlock},
    {7, 3, -1, Len::Exactly(4), &KestraMkIICommsHost::GotCopyFileToSDCardComplete},
    {7, 4, -1, Len::Exactly(12), &KestraMkIICommsHost::GotCopyFileFromSDCard},
    {7, 5, -1, Len::Exactly(523), &KestraMkIICommsHost::GotCopyFileFromSDCardBlock},
    {7, 6, -1, Len::Exactly(4), &KestraMkIICommsHost::GotDeleteFileFromSDCard},
    {7, 7, -1, Len::Exactly(4), &KestraMkIICommsHost::GotIsSDCardInserted},
    {7, 8, -1, Len::Exactly(11), &KestraMkIICommsHost::GotQuerySDCardFreeSpace},
    {1, 1, -1, Len::AtLeast(4), &KestraMkIICommsHost::GotQueryFPGAHwType},
    {1, 2, -1, Len::Exactly(8), &KestraMkIICommsHost::GotQueryFPGAProgVersion},
    {1, 3, -1, Len::Exactly(8), &KestraMkIICommsHost::GotQueryFPGAProgType},
};

} // namespace

bool KestraMkIICommsHost::Decode(const uint8_t* bytes, int count)
{
    // A null buffer, or one shorter than a single header, yields false before any message is
    // looked at.
    if (!bytes || count < Tq4MkII::kHeaderSize)
        return false;
    bool result = false;
    // The callback runs once per message and overwrites result each time.
    ForEachMessage(bytes, count, [&](const MessageSpan& m) {
        const uint8_t* h = m.bytes;
        // Byte 0's low 6 bits give the class. Byte 2 gives the subtype in its low 6 bits, the flag
        // in bit 7 and more in bit 6. For example, byte 2 = 0xC5 gives sub 5, flag 1 and more
        // true. Byte 1 is not read.
        HostReply r{h[0] & 0x3F,        h[2] & 0x3F, (h[2] >> 7) & 1,
                    (h[2] & 0x40) != 0, m.length,    h + Tq4MkII::kHeaderSize};
        result = Dispatch(r);
        // The callback returns true for every message, whatever Dispatch returned.
        return true;
    });
    return result;
}

bool KestraMkIICommsHost::DispatchFields(const HostReply& r, bool& handled)
{
    // handled starts true. Each branch whose length check fails writes it back to false, and the
    // expression `(handled = false)` also serves as the false return value.
    handled = true;
    const int n = r.length;
    switch (r.cls) {
    case 0:
        // Initialize needs exactly 10 bytes: the reason at payload 0, a 5-character version from
        // payload 1, and the boot mode at payload 6.
        return n == 10 ? GotInitialize(r.Byte(0), r.Text(1, 5), r.Byte(6)) : (handled = false);
    case 8:
        // The data classes accept any length above 3 and pass the subtype on as the channel.
        return n > 3 ? GotBChannelData(r.sub, r.PayloadLength(), r.payload, r.more) : (handled = false);
    case 9:
        return n > 3 ? GotDChannelData(r.sub, r.PayloadLength(), r.payload, r.more) : (handled = false);
    case 10:
        // Text data needs a length above 4 rather than 3, leaving room for the value byte read at
        // payload 0 ahead of the text.
        return n > 4 ? GotTextData(r.sub, r.Byte(0), r.Text(1)) : (handled = false);
    case 11:
        return n > 3 ? GotDebugData(r.sub, r.PayloadLength(), r.payload) : (handled = false);
    // Class 63 counts as handled and returns true with no handler called.
    case 63:
        return true;
    case 1:
        // Subtypes 0 and 4 match under either flag. Subtypes 20 and 40 match only with flag 0;
        // with flag 1 they fall through to the table, which has no rows for them, and return
        // false.
        if (r.sub == 0)
            return n == 8 ? GotQueryFwVersion(r.Text(0, 5)) : (handled = false);
        if (r.sub == 4)
            return n == 13 ? GotQuerySerialNumber(r.Text(0, 10)) : (handled = false);
        if (r.sub == 20 && r.flag == 0)
            return n == 4 ? GotQueryChannels(r.Byte(0)) : (handled = false);
        if (r.sub == 40 && r.flag == 0)
            return n == 5 ? GotEthernetStatus(r.Byte(0), r.Byte(1)) : (handled = false);
        break;
    case 2:
        // A class 2 message is taken here only when both its subtype and its exact length match.
        // Any other combination breaks out to the table, which holds the remaining class 2
        // subtypes.
        if (n == 4 && r.sub == 1)
            return GotSendFirmwareBlock(r.Byte(0));
        if (n == 4 && r.sub == 2)
            return GotSendFirmwareComplete(r.Byte(0));
        if (n == 7 && r.sub == 3)
            return GotRequestFwChecksum(r.U32(0));
        if (n == 4 && r.sub == 5)
            return GotSendFPGABlock(r.Byte(0));
        if (n == 4 && r.sub == 6)
            return GotSendFPGAComplete(r.Byte(0));
        if (n == 7 && r.sub == 7)
            return GotRequestFPGAChecksum(r.U32(0));
        break;
    default:
        break;
    }
    // Reached for classes with no case of their own, and for class 1 and class 2 subtypes left
    // unmatched above.
    handled = false;
    return false;
}

bool KestraMkIICommsHost::Dispatch(const HostReply& r)
{
    // Field dispatch wins whenever it claims a message, even if its handler returned false. The
    // table is consulted only when handled stays false.
    bool handled = false;
    const bool result = DispatchFields(r, handled);
    if (handled)
        return result;
    for (const Row& row : kRows) {
        if (row.cls != r.cls || (row.sub >= 0 && row.sub != r.sub) || (row.flag >= 0 && row.flag != r.flag))
            continue;
        // The && keeps the handler from running when the length misfits. Either way the result is
        // returned without looking at later rows.
        return row.length.Fits(r.length) && (this->*row.handler)(r);
    }
    // No row matched, so the message is dropped and counts as false.
    return false;
}
