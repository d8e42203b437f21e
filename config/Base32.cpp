/*
 * Converts bytes to and from the Base32 text of the enciphered fields. Each byte's bits are
 * shifted in above the bits still pending, and groups of five (eight when decoding) are taken from
 * the low end.
 */
#include "config/Base32.h"

namespace zyrconfig {

namespace {

const char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

int ValueOf(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    for (int i = 0; i < 32; ++i)
        if (kAlphabet[i] == c)
            return i;
    return -1;
}

} // namespace

std::string Base32Encode(const uint8_t* data, size_t length)
{
    std::string text;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        bits |= static_cast<uint32_t>(data[i]) << count;
        count += 8;
        while (count >= 5) {
            text += kAlphabet[bits & 31];
            bits >>= 5;
            count -= 5;
        }
    }
    // The 1 to 4 bits left over become one more character, with zeros above them. Three bytes (24
    // bits) give four full characters, and a fifth comes from the last 4 bits.
    if (count > 0)
        text += kAlphabet[bits & 31];
    return text;
}

size_t Base32DecodedSize(size_t textLength)
{
    return (5 * textLength + 7) / 8;
}

size_t Base32Decode(const std::string& text, uint8_t* out, size_t room)
{
    const size_t expected = Base32DecodedSize(text.size());
    if (room < expected)
        return 0;
    // Every character is checked before anything is written, so a refused text leaves out
    // untouched.
    for (char c : text)
        if (ValueOf(c) < 0)
            return 0;
    uint32_t bits = 0;
    int count = 0;
    size_t written = 0;
    for (char c : text) {
        bits |= static_cast<uint32_t>(ValueOf(c)) << count;
        count += 5;
        if (count >= 8) {
            out[written++] = static_cast<uint8_t>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    }
    // Bits short of a full byte still make one last byte. A 5-character text (25 bits) gives 3
    // bytes in the loop and a 4th here.
    if (written < expected)
        out[written++] = static_cast<uint8_t>(bits & 0xFF);
    return written;
}

} // namespace zyrconfig
