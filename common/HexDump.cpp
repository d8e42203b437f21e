/*
 * Formats byte blocks as log text and computes the CRC-16/X.25 check with a byte-wise lookup table
 * built once.
 */
#include "common/HexDump.h"

#include <array>

#include "common/QVLogger.h"

std::string FormatHexDump(const char* title, int count, const void* data, int bytesPerLine)
{
    std::string text = FormatText("Dump of %s (%d bytes):\n", title ? title : "", count);
    if (!data) {
        text += "\t\tData Pointer is NULL.\n";
    } else if (count > 0 && bytesPerLine > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Each line starts with its offset in four hex digits, and an extra space follows every
        // fourth byte, so 8 bytes a line read "\t\t0000 : 00 01 02 03  04 05 06 07".
        for (int line = 0; line < count; line += bytesPerLine) {
            text += FormatText("\t\t%04x :", line);
            for (int i = 0; i < bytesPerLine && line + i < count; ++i) {
                if (i > 0 && i % 4 == 0)
                    text += ' ';
                text += FormatText(" %02x", bytes[line + i]);
            }
            text += '\n';
        }
    } else if (count < 0) {
        text += "\t\tNumber of bytes is negative.\n";
    } else if (count == 0) {
        text += "\t\tNumber of bytes is NULL.\n";
    } else {
        text += "\t\tnBytes per line must be >= 0.\n";
    }
    return text;
}

uint16_t CRC16X25(const void* data, int length)
{
    // The reflected table of polynomial 0x1021, whose bit-reversed form is 0x8408, is built on the
    // first call only.
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int n = 0; n < 256; ++n) {
            uint16_t r = static_cast<uint16_t>(n);
            for (int k = 0; k < 8; ++k)
                r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0x8408) : static_cast<uint16_t>(r >> 1);
            t[n] = r;
        }
        return t;
    }();
    // The register starts at all ones and is inverted at the end, so a length of zero or less
    // returns 0x0000.
    uint16_t reg = 0xFFFF;
    const auto* p = static_cast<const uint8_t*>(data);
    for (int i = 0; i < length; ++i)
        reg = static_cast<uint16_t>((reg >> 8) ^ table[(reg ^ p[i]) & 0xFF]);
    return static_cast<uint16_t>(~reg);
}
