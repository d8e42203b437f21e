#pragma once
// A compiled filter program run in the helper where the kernel cannot run it (longer than the
// kernel takes, or a cooked capture's program that reads its header's fields), as the kernel
// runs one: on the frame's bytes with its length, and with the fields the kernel keeps beside
// a frame (its VLAN tag, packet type, protocol), which programs compiled for a live adapter
// read (the "vlan" and "inbound" keywords). The capture library's own filter function knows
// none of those fields and refuses every frame whose program reads one.
// Malformed programs and loads past the frame refuse the frame; nothing is read outside it.
#include <pcap/pcap.h>

#include <cstdint>
#include <vector>

class PacketFilter
{
public:
    // What the kernel keeps beside a frame.
    struct Beside
    {
        uint16_t protocol = 0;
        uint8_t packetType = 0;
        int ifindex = 0;
        uint16_t hardwareType = 0;
        bool tagged = false;
        uint16_t tag = 0; // the tag's control information
        uint16_t tagProtocol = 0;
    };

    // What the program returns for the frame: 0 refuses it.
    static uint32_t Run(const std::vector<bpf_insn>& program, const uint8_t* bytes, uint32_t captured,
                        uint32_t length, const Beside& beside);
};
