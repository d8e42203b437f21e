#pragma once
// Sends an Ethernet frame as it stands out of an interface, through a packet socket: what the
// live capture tests feed an adapter with.
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace packetframe {

// Where a frame goes out of the interface: its own destination address, on the link.
inline sockaddr_ll LinkAddress(int ifindex, const std::vector<uint8_t>& frame)
{
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifindex;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame.data(), 6);
    return to;
}

// False unless all of the frame went out.
inline bool Send(int fd, int ifindex, const std::vector<uint8_t>& frame)
{
    sockaddr_ll to = LinkAddress(ifindex, frame);
    return sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(frame.size());
}

} // namespace packetframe
