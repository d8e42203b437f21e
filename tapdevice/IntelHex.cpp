/*
 * Parses Intel HEX text line by line into a sparse address map, then lays that map out as one
 * contiguous image. ParseRecord decodes and checks each line. IntelHexRead applies data, base and
 * start records and stops at an end record. Fail resets the image on every error path, so a false
 * return never leaves a partial image behind.
 */
#include "tapdevice/IntelHex.h"

#include <cctype>
#include <cstring>
#include <map>
#include <string>

namespace {

struct Record
{
    int type = 0;
    uint16_t address = 0;
    std::vector<uint8_t> data;
};

int HexByte(const char* p)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    const int hi = nibble(p[0]), lo = nibble(p[1]);
    // A digit outside 0-9, a-f or A-F gives -1, which ParseRecord treats as a bad line.
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// A record line ":LLAAAATT<data>CC", checked against its length and checksum.
bool ParseRecord(const std::string& line, Record& r)
{
    // Eleven characters is the colon plus count, address, type and checksum with no data bytes.
    if (line.size() < 11)
        return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        const int b = HexByte(line.data() + i);
        if (b < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(b));
    }
    // The count byte must match the bytes decoded: one data byte gives 1 + 5 bytes, with the
    // count, address, type and checksum around it.
    if ((line.size() - 1) % 2 || bytes.size() != static_cast<size_t>(bytes[0]) + 5)
        return false;
    uint8_t sum = 0;
    // ":01000000AA55" sums 0x01 + 0xAA + 0x55 = 0x100, which wraps to 0 and passes.
    for (uint8_t b : bytes)
        sum = static_cast<uint8_t>(sum + b);
    if (sum != 0)
        return false;
    r.address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    r.type = bytes[3];
    r.data.assign(bytes.begin() + 4, bytes.end() - 1);
    return true;
}

bool Fail(FirmwareImage& image)
{
    image = FirmwareImage{};
    return false;
}

} // namespace

bool IntelHexRead(FILE* file, FirmwareImage& image, uint32_t maxSize)
{
    image = FirmwareImage{};
    if (!file)
        return false;
    std::map<uint32_t, uint8_t> bytes; // absolute address -> value
    uint32_t base = 0;
    char buffer[600];
    while (std::fgets(buffer, sizeof buffer, file)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // Blank lines and lines without a leading colon are skipped, not treated as errors.
        if (line.empty() || line[0] != ':')
            continue;
        Record r;
        if (!ParseRecord(line, r))
            return Fail(image);
        if (r.type == 0) {
            // A later record for the same address overwrites the earlier value.
            for (size_t i = 0; i < r.data.size(); ++i)
                bytes[base + r.address + static_cast<uint32_t>(i)] = r.data[i];
        } else if (r.type == 4 && r.data.size() == 2) {
            // Data bytes 00 08 set base 0x00080000, which is added to each following data record's
            // address.
            base = static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) << 16;
        } else if (r.type == 5 && r.data.size() == 4) {
            image.startAddress =
                static_cast<uint32_t>(r.data[0]) << 24 | r.data[1] << 16 | r.data[2] << 8 | r.data[3];
        } else if (r.type == 1) {
            // Reading stops at the end record, and other record types and wrongly sized base or
            // start records are ignored.
            break;
        }
    }
    if (bytes.empty())
        return Fail(image);
    const uint32_t first = bytes.begin()->first;
    // Bytes at 0x100 and 0x103 give size 4, laid out as value, 0xFF, 0xFF, value.
    const uint64_t size = static_cast<uint64_t>(bytes.rbegin()->first) - first + 1;
    if (size > maxSize)
        return Fail(image);
    image.loadAddress = first;
    image.bytes.assign(static_cast<size_t>(size), 0xFF);
    for (const auto& [address, value] : bytes)
        image.bytes[address - first] = value;
    return true;
}
