// Numeric address texts: no name is ever looked up here, so captured text can be parsed.
#include "common/IPAddressText.h"

#include <cstring>
#include <string_view>

namespace {

// The value of one hexadecimal digit in either case, -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four decimal octets, leading zeros allowed, each at most 255.
bool PtonV4(std::string_view text, uint8_t* out)
{
    uint8_t octets[4] = {};
    int count = 0;
    bool sawDigit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // count grows only on the first digit of an octet, so a fifth octet fails.
            if (!sawDigit && ++count > 4)
                return false;
            // Leading zeros keep the value at zero, so "010" reads 10, while "256" fails at its
            // last digit.
            const int value = octets[count - 1] * 10 + (c - '0');
            if (value > 255)
                return false;
            octets[count - 1] = static_cast<uint8_t>(value);
            sawDigit = true;
        } else if (c == '.' && sawDigit && count < 4) {
            sawDigit = false;
        } else {
            return false;
        }
    }
    // A trailing dot leaves sawDigit false, so "1.2.3." fails, as does "1.2.3" for its count.
    if (count < 4 || !sawDigit)
        return false;
    std::memcpy(out, octets, 4);
    return true;
}

// Collects the groups in order, while gap keeps the byte position of "::" so that Finish can slide
// the groups after it to the end.
struct V6Parser
{
    uint8_t bytes[16] = {};
    size_t used = 0;
    int gap = -1; // where "::" stands, in bytes

    bool PutGroup(unsigned value)
    {
        // Eight groups fill the 16 bytes, and a ninth fails.
        if (used + 2 > 16)
            return false;
        bytes[used++] = static_cast<uint8_t>(value >> 8);
        bytes[used++] = static_cast<uint8_t>(value);
        return true;
    }
    bool Finish(uint8_t* out)
    {
        if (gap >= 0) {
            // For "1::2", used is 4 and gap is 2: the 2-byte tail moves to bytes 14 and 15, and
            // bytes 2 to 13 are zeroed.
            const size_t tail = used - gap;
            std::memmove(bytes + 16 - tail, bytes + gap, tail);
            std::memset(bytes + gap, 0, 16 - tail - gap);
            used = 16;
        }
        if (used != 16)
            return false;
        std::memcpy(out, bytes, 16);
        return true;
    }
};

bool PtonV6(std::string_view text, uint8_t* out)
{
    // A leading colon is allowed only as half of "::"; dropping it lets the second colon record
    // the gap at 0, so "::1" ends in byte 15 = 1.
    if (!text.empty() && text[0] == ':' && (text.size() < 2 || text[1] != ':'))
        return false;
    if (!text.empty() && text[0] == ':')
        text.remove_prefix(1);
    V6Parser p;
    unsigned value = 0;
    bool sawDigit = false;
    size_t token = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (const int d = HexDigit(c); d >= 0) {
            // A fifth significant digit passes 0xFFFF and fails, though leading zeros may make a
            // group longer than four digits.
            value = value << 4 | d;
            if (value > 0xFFFF)
                return false;
            sawDigit = true;
        } else if (c == ':') {
            // token marks where the current group's text begins, for an IPv4 tail.
            token = i + 1;
            if (!sawDigit) {
                if (p.gap >= 0)
                    return false;
                p.gap = static_cast<int>(p.used);
                continue;
            }
            if (!p.PutGroup(value))
                return false;
            sawDigit = false;
            value = 0;
        } else if (c == '.' && p.used + 4 <= 16 && PtonV4(text.substr(token), p.bytes + p.used)) {
            p.used += 4;
            return p.Finish(out);
        } else {
            return false;
        }
    }
    // The last group has no colon after it, so it is stored here.
    if (sawDigit && !p.PutGroup(value))
        return false;
    return p.Finish(out);
}

} // namespace

// Reads the index-th 32-bit integer in host byte order; index must be 0 to 3 to stay within the 16
// bytes.
int32_t IPAddressHolder::V4(int index) const
{
    int32_t value;
    std::memcpy(&value, raw.data() + 4 * index, sizeof value);
    return value;
}

void IPAddressHolder::SetV4(int32_t a, int32_t b, int32_t c, int32_t d)
{
    const int32_t values[4] = {a, b, c, d};
    std::memcpy(raw.data(), values, sizeof values);
}

// The text is read up to its first zero byte, and IPv4 writes only the first 4 bytes of out16.
int AddressFromText(int family, const char* text, uint8_t* out16)
{
    if (!text || !out16)
        return 0;
    if (family == kAddressTextV4)
        return PtonV4(text, out16) ? 1 : 0;
    if (family == kAddressTextV6)
        return PtonV6(text, out16) ? 1 : 0;
    return -1;
}

std::optional<std::array<uint8_t, 4>> TypedIPv4Address(std::string_view text)
{
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::array<uint8_t, 4> address{};
    // An empty or all-blank text returns the zeroed array, 0.0.0.0.
    if (text.empty())
        return address;
    size_t part = 0, digits = 0;
    int value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            // digits counts the current part's digits, so even "0001" is refused.
            if (++digits > 3 || value > 255)
                return std::nullopt;
        } else if (c == '.' && digits > 0 && part < 3) {
            address[part++] = static_cast<uint8_t>(value);
            digits = 0;
            value = 0;
        } else {
            return std::nullopt;
        }
    }
    // Exactly three dots and a last part are needed, so "1.2.3." and "1.2.3" fail.
    if (part != 3 || digits == 0)
        return std::nullopt;
    address[3] = static_cast<uint8_t>(value);
    return address;
}
