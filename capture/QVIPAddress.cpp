// Address texts of the IP layer: address to text, text to address, MAC texts, host look-up.
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "capture/PluginLog.h"
#include "capture/QVIP.h"
#include "common/IPAddressText.h"

namespace {

// Both the Family values and the PtonFamily values are accepted; anything else gives AF_UNSPEC,
// which lets getaddrinfo return either family.
int SocketFamily(int family)
{
    if (family == CQVIP::kAfInet || family == CQVIP::kIPv4Family)
        return AF_INET;
    if (family == CQVIP::kAfInet6 || family == CQVIP::kIPv6Family)
        return AF_INET6;
    return AF_UNSPEC;
}

// Only called when a run of two or more zero groups exists.
std::string CompressedV6(const uint8_t* b)
{
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    // Starting bestLength at 1 means only runs of two or more zero groups qualify. The strict
    // comparison keeps the earliest of equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > bestLength)
            bestStart = i, bestLength = j - i;
        // Jumps past a zero run just measured, or moves one group on.
        i = j > i ? j : i + 1;
    }
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            // Together with the continue, this skips the rest of the run.
            i += bestLength - 1;
            continue;
        }
        // No separator is added right after "::", so a run at the start gives "::1" and one at the
        // end gives "fe80::".
        if (!text.empty() && text.back() != ':')
            text += ':';
        text += FormatText("%x", groups[i]);
    }
    return text;
}

// The four groups as "%d.%d.%d.%d" gives them (a holder of the other family can hold any
// value in each), without printf: every UNISTIM packet and command names its addresses.
std::string DottedGroups(const IPAddressHolder& a)
{
    char text[4 * 12];
    char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i)
            *p++ = '.';
        // to_chars writes no terminator, so the string is built from the range text…p.
        p = std::to_chars(p, text + sizeof text, a.V4(i)).ptr;
    }
    return std::string(text, p);
}

bool HasZeroRun(const uint8_t* b)
{
    for (int i = 0; i < 7; ++i)
        if (!(b[2 * i] | b[2 * i + 1] | b[2 * i + 2] | b[2 * i + 3]))
            return true;
    return false;
}

} // namespace

std::string CQVIP::AddressToText(const IPAddressHolder& a, bool full, int family)
{
    // Only kIPv4Family and kIPv6Family are accepted here; any other family value gives "<error>".
    if (family == kIPv4Family)
        return DottedGroups(a);
    if (family != kIPv6Family)
        return "<error>";
    const uint8_t* b = a.raw.data();
    if (!full && HasZeroRun(b))
        return CompressedV6(b);
    std::string text;
    // Full form: eight groups of four hex digits, e.g. 2001:0db8:0000:…
    for (int i = 0; i < 8; ++i)
        text += FormatText(i ? ":%04x" : "%04x", b[2 * i] << 8 | b[2 * i + 1]);
    return text;
}

std::string CQVIP::AddressPortToText(const IPAddressHolder& address, int port, bool isIPv4)
{
    const auto text = AddressToText(address, false, isIPv4 ? kIPv4Family : kIPv6Family);
    // The port is cut to 16 bits, so 65536 prints 0; IPv6 is bracketed, as in "[::1]:5000".
    return FormatText(isIPv4 ? "%s:%d" : "[%s]:%d", text.c_str(), static_cast<uint16_t>(port));
}

std::string CQVIP::MACToText(const uint8_t* b, bool eight)
{
    if (eight)
        return FormatText("%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                          b[7]);
    return FormatText("%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

int64_t CQVIP::MACTextToValue(const std::string& text)
{
    // The last two groups default to 0xFF. Bytes are packed with the first group lowest, as in
    // GetLinkAddress, so "00:11:22:33:44:55" gives 0xFFFF554433221100.
    unsigned f[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const int n = std::sscanf(text.c_str(), "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", &f[0], &f[1], &f[2],
                              &f[3], &f[4], &f[5], &f[6], &f[7]);
    // Texts with fewer than six groups, or exactly seven, give -1.
    if (n != 6 && n != 8)
        return -1;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        if (f[i] > 255)
            return -1;
        value = value << 8 | f[i];
    }
    return static_cast<int64_t>(value);
}

int CQVIP::inet_pton(int family, const char* text, uint8_t* out16)
{
    return AddressFromText(family, text, out16);
}

bool CQVIP::ParseIPAddress(const std::string& text, IPAddressHolder& address, int family)
{
    // Any colon means IPv6, whatever family was asked for.
    if (text.find(':') != std::string::npos)
        return inet_pton(kAfInet6, text.c_str(), address.raw.data()) == 1;
    int a, b, c, d;
    // Otherwise, four dot-separated integers are taken as IPv4; anything else goes to a host name
    // look-up.
    if (std::sscanf(text.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4) {
        address.SetV4(a, b, c, d);
        return true;
    }
    return LookupHostname(text, address, family);
}

bool CQVIP::LookupHostname(const std::string& host, IPAddressHolder& address, int family)
{
    addrinfo hints{};
    hints.ai_family = SocketFamily(family);
    addrinfo* found = nullptr;
    if (const int err = getaddrinfo(host.c_str(), nullptr, &hints, &found); err != 0) {
        PluginLog().Printf("CQVIP::LookupHostname: Failed to resolve host '%s', err=%d\n", host.c_str(), err);
        return false;
    }
    // From here on, the result list is freed on every return.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
    // Only the first result is used.
    if (found->ai_family == AF_INET) {
        const auto* b =
            reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
        address.SetV4(b[0], b[1], b[2], b[3]);
        PluginLog().Printf("CQVIP::LookupHostname: Host '%s' resolves to '%d.%d.%d.%d'\n", host.c_str(), b[0],
                           b[1], b[2], b[3]);
        return true;
    }
    // A result of another family leaves the address untouched and gives false.
    if (found->ai_family != AF_INET6)
        return false;
    const auto* b =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr);
    std::memcpy(address.raw.data(), b, 16);
    PluginLog().Printf("CQVIP::LookupHostname: Host '%s' resolves to '%x:%x:%x:%x:%x:%x:%x:%x'\n",
                       host.c_str(), b[0] << 8 | b[1], b[2] << 8 | b[3], b[4] << 8 | b[5], b[6] << 8 | b[7],
                       b[8] << 8 | b[9], b[10] << 8 | b[11], b[12] << 8 | b[13], b[14] << 8 | b[15]);
    return true;
}
