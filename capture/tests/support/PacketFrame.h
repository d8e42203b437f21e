#pragma once
// Sends an Ethernet frame as it stands out of an interface, through a packet socket: what the
// live capture tests feed an adapter with.
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace packetframe {

// The frame's own destination address goes on the link; false unless all of it went out.
inline bool Send(int fd, int ifindex, const std::vector<uint8_t>& frame)
{
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifindex;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame.data(), 6);
    return sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(frame.size());
}

} // namespace packetframe
