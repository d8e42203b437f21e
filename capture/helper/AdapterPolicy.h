#pragma once
// The adapters the helper opens: only those that phone traffic crosses. The helper holds
// CAP_NET_ADMIN, and the capture library also lists and opens things that are no network
// adapter: a netfilter queue (opening it binds the queue, taking the packets a firewall
// queues), the netfilter log, USB and Bluetooth monitors, D-Bus buses. Their names are
// refused before anything is opened, and an adapter whose link type is not Ethernet, Linux
// cooked capture or raw IP is closed as soon as its link type is known.
#include <string>

class AdapterPolicy
{
public:
    // Empty when an adapter of this name may be opened, else why not.
    static std::string RefusedName(const std::string& name);
    // Empty when the link type (a DLT_ value) carries phone traffic, else why not.
    static std::string RefusedLinkType(int linkType);
    // The link type as a classic capture file names it (raw IP differs from its DLT_ value).
    static unsigned FileLinkType(int linkType);
};
