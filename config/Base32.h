#pragma once
// The Base32 form of cloud.xml's enciphered fields: the alphabet
// "0123456789ABCDEFGHJKMNPQRSTVWXYZ", bits taken from each byte's least significant end,
// the first bit of each 5-bit group its least significant one, no padding characters.
// "abc" encodes to "1KR66".
#include <cstddef>
#include <cstdint>
#include <string>

namespace zyrconfig {

std::string Base32Encode(const uint8_t* data, size_t length);
// The bytes that a text of this length decodes to: ceil(5 * length / 8).
size_t Base32DecodedSize(size_t textLength);
// Decodes into out; returns the bytes written, or 0 when a character is not in the
// alphabet (either letter case is taken) or room is less than Base32DecodedSize.
size_t Base32Decode(const std::string& text, uint8_t* out, size_t room);

} // namespace zyrconfig
