#pragma once
// Classic capture files for the tests: read the records of a fixture, write files with chosen
// time stamps (the plug-in's own writer stamps the wall clock), and build small UDP frames.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testpcap {

struct Record
{
    uint32_t seconds = 0, micros = 0, wireLength = 0;
    std::vector<uint8_t> bytes;
};

inline uint32_t Le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The records of a whole file's (or stream's) bytes.
inline std::vector<Record> Parse(const std::vector<uint8_t>& d)
{
    std::vector<Record> out;
    for (size_t pos = 24; pos + 16 <= d.size();) {
        Record r{Le32(&d[pos]), Le32(&d[pos + 4]), Le32(&d[pos + 12]), {}};
        const uint32_t cap = Le32(&d[pos + 8]);
        pos += 16;
        if (pos + cap > d.size())
            break;
        r.bytes.assign(d.begin() + pos, d.begin() + pos + cap);
        out.push_back(std::move(r));
        pos += cap;
    }
    return out;
}

inline std::vector<uint8_t> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<Record> Read(const std::string& path)
{
    return Parse(Bytes(path));
}

// The header's snap length and link type; 0 when the bytes hold no header.
inline uint32_t SnapLength(const std::vector<uint8_t>& d)
{
    return d.size() >= 24 ? Le32(&d[16]) : 0;
}
inline uint32_t LinkType(const std::vector<uint8_t>& d)
{
    return d.size() >= 24 ? Le32(&d[20]) : 0;
}

inline void PutLe32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i));
}

// Writes a file of Ethernet frames; each record's time in microseconds.
using Frames = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;
inline void Write(const std::string& path, const Frames& frames, uint32_t linkType = 1)
{
    std::string s;
    PutLe32(s, 0xA1B2C3D4);
    s += std::string("\x02\x00\x04\x00", 4);
    PutLe32(s, 0);
    PutLe32(s, 0);
    PutLe32(s, 65535);
    PutLe32(s, linkType);
    for (const auto& [us, frame] : frames) {
        PutLe32(s, static_cast<uint32_t>(us / 1000000));
        PutLe32(s, static_cast<uint32_t>(us % 1000000));
        PutLe32(s, static_cast<uint32_t>(frame.size()));
        PutLe32(s, static_cast<uint32_t>(frame.size()));
        s.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    std::ofstream(path, std::ios::binary) << s;
}

// An Ethernet/IPv4/UDP frame; the payload's first four bytes carry the sequence number.
inline std::vector<uint8_t> UdpFrame(const uint8_t src[4], const uint8_t dst[4], uint16_t sport,
                                     uint16_t dport, uint32_t sequence, size_t payload = 32)
{
    std::vector<uint8_t> f(14 + 20 + 8 + payload, 0);
    const uint8_t head[14] = {0, 0x1b, 0x4f, 0, 0, 2, 0, 0x1b, 0x4f, 0, 0, 1, 0x08, 0x00};
    std::memcpy(f.data(), head, 14);
    uint8_t* ip = f.data() + 14;
    const size_t total = 20 + 8 + payload;
    ip[0] = 0x45, ip[2] = uint8_t(total >> 8), ip[3] = uint8_t(total), ip[8] = 64, ip[9] = 17;
    std::memcpy(ip + 12, src, 4);
    std::memcpy(ip + 16, dst, 4);
    uint8_t* u = ip + 20;
    u[0] = uint8_t(sport >> 8), u[1] = uint8_t(sport), u[2] = uint8_t(dport >> 8), u[3] = uint8_t(dport);
    u[4] = uint8_t((8 + payload) >> 8), u[5] = uint8_t(8 + payload);
    std::memcpy(u + 8, &sequence, payload < 4 ? payload : 4);
    return f;
}

// The IPv4 header at `ip` (20 bytes) with its checksum filled in, as a stack sends it (and a
// bridge that hands frames to the firewall checks it).
inline void FillIp4Checksum(uint8_t* ip)
{
    ip[10] = ip[11] = 0;
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2)
        sum += uint32_t(ip[i] << 8 | ip[i + 1]);
    sum = (sum & 0xffff) + (sum >> 16);
    sum = (sum & 0xffff) + (sum >> 16);
    ip[10] = uint8_t(~sum >> 8), ip[11] = uint8_t(~sum);
}

// The frame behind a VLAN tag of that protocol identifier (802.1Q or 802.1ad) and control
// information (priority and VLAN id).
inline std::vector<uint8_t> Tagged(std::vector<uint8_t> frame, uint16_t tpid, uint16_t tci)
{
    const uint8_t tag[4] = {uint8_t(tpid >> 8), uint8_t(tpid), uint8_t(tci >> 8), uint8_t(tci)};
    frame.insert(frame.begin() + 12, tag, tag + 4);
    return frame;
}

} // namespace testpcap
