#pragma once
// IP addresses as the capture engine and the signalling decoders hold them, and numeric
// address texts read into them. Keeps no state.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// 16 bytes whose meaning travels with a family: IPv4 is four 32-bit integers, one per octet
// in address order (192.168.1.10 is 192, 168, 1, 10); IPv6 is the 16 bytes in network order.
struct IPAddressHolder
{
    std::array<uint8_t, 16> raw{};

    int32_t V4(int index) const;
    void SetV4(int32_t a, int32_t b, int32_t c, int32_t d);
    bool operator==(const IPAddressHolder&) const = default;
};

// The family codes of AddressFromText.
inline constexpr int kAddressTextV4 = 2;
inline constexpr int kAddressTextV6 = 23;

// A dotted IPv4 text (4 bytes out) or an IPv6 text (16 bytes out): 1 when read, 0 when the
// text is no address of the family, -1 for another family.
int AddressFromText(int family, const char* text, uint8_t* out16);

// An IPv4 address as a person types it into a field: blanks around it are no part of it,
// nothing at all is 0.0.0.0, otherwise four parts of one to three digits, each at most 255,
// joined by single dots. Nothing when the text is no such address: a fifth part, a port, a
// letter or a blank part is refused whole, never read in part. First part first.
std::optional<std::array<uint8_t, 4>> TypedIPv4Address(std::string_view text);
