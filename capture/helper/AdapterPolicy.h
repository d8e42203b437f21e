#pragma once
// The adapters the helper opens: only those that phone traffic crosses. The helper holds
// CAP_NET_ADMIN, and the capture library also lists and opens things that are no network
// adapter: a netfilter queue (opening it binds the queue, taking the packets a firewall
// queues), the netfilter log, USB and Bluetooth monitors, D-Bus buses. Their names are
// refused before anything is opened, and an adapter whose link type is not Ethernet, Linux
// cooked capture or raw IP is closed as soon as its link type is known. Of the network
// adapters, "any" (every adapter at once) and the loopback adapter (the machine's own
// sessions, passwords and all) carry no phone's traffic as a switch port hands it over, and
// are refused before they are opened. A tun device (a VPN's raw IP, where a remote phone's
// calls cross) is captured as any raw IP adapter is, whatever hardware type it was given.
#include <string>

class AdapterPolicy
{
public:
    // Empty when an adapter of this name may be opened, else why not.
    static std::string RefusedName(const std::string& name);
    // What the system says of a network adapter: its interface flags (IFF_ values), its
    // hardware type (ARPHRD_ value) and its driver's name, where known.
    struct Facts
    {
        unsigned flags = 0;
        int hardwareType = -1;
        std::string driver;
    };
    // Empty when a network adapter of this kind may be opened, else why not.
    static std::string RefusedKind(const std::string& name, const Facts& facts);
    // Empty when the link type (a DLT_ value) carries phone traffic, else why not.
    static std::string RefusedLinkType(int linkType);
    // The link type as a classic capture file names it (raw IP differs from its DLT_ value).
    static unsigned FileLinkType(int linkType);
};
