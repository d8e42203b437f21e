/*
 * Turns an adapter's name, its interface facts and its link type into a reason for refusing it,
 * where an empty string means the adapter may be opened, and maps a link type to the number a
 * capture file stores. Names are checked against fixed prefixes and any "://" scheme. Kinds refuse
 * "any" and anything flagged loopback. Link types outside a fixed set are described through the
 * capture library's name and description lookups.
 */
#include "AdapterPolicy.h"

// Before the kernel's headers, which then leave its names alone.
#include <net/if.h>

#include <pcap/pcap.h>

namespace {

constexpr const char* kWhatIsCaptured =
    "only Ethernet, Linux cooked capture and raw IP adapters are captured";

// The capture library's own sources besides network adapters, by the names it gives them,
// and remote captures of any kind.
constexpr const char* kNotAdapters[] = {"nflog",     "nfqueue", "usbmon", "dbus",
                                        "bluetooth", "netmap:", "vale",   "rpcap:"};

constexpr int kLinkTypeRaw = 101; // LINKTYPE_RAW of the capture file format

} // namespace

std::string AdapterPolicy::RefusedName(const std::string& name)
{
    // rfind at position 0 is a prefix test, so "usbmon1" is refused just as "usbmon" is.
    for (const char* prefix : kNotAdapters)
        if (name.rfind(prefix, 0) == 0)
            return std::string("not a network adapter that phone traffic crosses; ") + kWhatIsCaptured;
    if (name.find("://") != std::string::npos)
        return std::string("not a local network adapter; ") + kWhatIsCaptured;
    return {};
}

std::string AdapterPolicy::RefusedKind(const std::string& name, const Facts& facts)
{
    if (name == "any")
        return "'any' captures every adapter at once, the loopback adapter's own sessions too; name the "
               "adapter that phone traffic crosses";
    if (facts.flags & IFF_LOOPBACK)
        return "the loopback adapter carries no phone traffic, only this machine's own sessions";
    return {};
}

std::string AdapterPolicy::RefusedLinkType(int linkType)
{
    switch (linkType) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        return {};
    default:
        break;
    }
    const char* name = pcap_datalink_val_to_name(linkType);
    const char* description = pcap_datalink_val_to_description(linkType);
    // Where the library has no name for the type, its decimal number is used instead, and a
    // description is added only when one exists.
    std::string type = name ? name : std::to_string(linkType);
    if (description)
        type += std::string(" (") + description + ")";
    return "its link type " + type + " carries no phone traffic; " + kWhatIsCaptured;
}

unsigned AdapterPolicy::FileLinkType(int linkType)
{
    // Only raw IP is renumbered, to 101. Every other value passes unchanged, e.g. DLT_EN10MB.
    return static_cast<unsigned>(linkType == DLT_RAW ? kLinkTypeRaw : linkType);
}
