/*
 * Narrows libpcap's device list to the interfaces the kernel reports as Ethernet or loopback
 * hardware, and answers small questions about interface names with ioctl requests on a short-lived
 * datagram socket. pcap_interface_list owns the list returned by pcap_findalldevs and frees it
 * when destroyed. Its iterator follows the next pointers through SkipForeign, so begin, increment
 * and size all see only the kept entries, and every step asks the kernel again. InterfaceEntry
 * keeps one process-wide list behind a mutex for lookups by index. The capture library must load
 * before any Pcap() call is made.
 */
#include "capture/sip/pcap_interface_list.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "capture/sip/pcap_library.h"
#include "platform/UniqueFd.h"

namespace qvn::net {

namespace {

// Returns the first entry, starting at `entry` itself, whose name passes IsEthernetInterface. A
// null start, or no match, gives null, which compares equal to end(). A null name is tested as "",
// which MayNameInterface rejects.
const pcap_if_t* SkipForeign(const pcap_if_t* entry)
{
    while (entry && !IsEthernetInterface(entry->name ? entry->name : ""))
        entry = entry->next;
    return entry;
}
} // namespace

// Asked of the kernel rather than read from /sys/class/net, which shows the interfaces of
// the network namespace that mounted sysfs, not necessarily ours.
bool IsNetworkInterface(const std::string& name)
{
    return MayNameInterface(name) && if_nametoindex(name.c_str()) != 0;
}

// IF_NAMESIZE counts the terminating byte, so "eth0" passes and a 16-byte name fails where it is
// 16; "." and ".." are refused even though they contain no '/'.
bool MayNameInterface(const std::string& name)
{
    return !name.empty() && name.size() < IF_NAMESIZE && name.find('/') == std::string::npos && name != "." &&
           name != "..";
}

// Takes a fresh pcap_findalldevs list on every call and frees it before returning. Nothing is
// filtered out here. A missing library or a failed query gives false.
bool IsLibrarySource(const std::string& name)
{
    if (!LoadPcapLibrary())
        return false;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (Pcap().pcap_findalldevs(&all, error) < 0)
        return false;
    bool found = false;
    for (const pcap_if_t* d = all; d && !found; d = d->next)
        found = d->name && name == d->name;
    Pcap().pcap_freealldevs(all);
    return found;
}

namespace {

// The kernel's answer to an interface request (SIOCGIFFLAGS, SIOCGIFHWADDR) about a network
// interface that the capture library lists; none for any other name.
std::optional<ifreq> AskInterface(const std::string& name, unsigned long what)
{
    if (!IsNetworkInterface(name))
        return std::nullopt;
    const platform::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return std::nullopt;
    ifreq request{};
    // Copies at most one byte less than ifr_name holds; the zeroed request supplies the
    // terminator.
    std::memcpy(request.ifr_name, name.c_str(), std::min(name.size(), sizeof request.ifr_name - 1));
    if (ioctl(fd.get(), what, &request) != 0)
        return std::nullopt;
    return request;
}

} // namespace

bool IsSetDown(const std::string& name)
{
    const std::optional<ifreq> answer = AskInterface(name, SIOCGIFFLAGS);
    // An interface that cannot be queried does not count as down.
    return answer && !(answer->ifr_flags & IFF_UP);
}

bool IsEthernetInterface(const std::string& name)
{
    const std::optional<ifreq> answer = AskInterface(name, SIOCGIFHWADDR);
    if (!answer)
        return false;
    const int type = answer->ifr_hwaddr.sa_family;
    // Loopback is accepted as well, so the loopback interface stays in the list.
    return type == ARPHRD_ETHER || type == ARPHRD_LOOPBACK;
}

pcap_interface_list::const_iterator::const_iterator(const pcap_if_t* entry) : entry_(entry) {}

pcap_interface_list::const_iterator& pcap_interface_list::const_iterator::operator++()
{
    if (!entry_)
        throw std::out_of_range("past end of pcap interfaces list");
    // Starts from next rather than entry_, so the current entry is not tested again.
    entry_ = SkipForeign(entry_->next);
    return *this;
}

const pcap_if_t& pcap_interface_list::const_iterator::operator*() const
{
    if (!entry_)
        throw std::out_of_range("past end of pcap interfaces list");
    return *entry_;
}

pcap_interface_list::pcap_interface_list()
{
    if (!LoadPcapLibrary())
        throw std::runtime_error("error loading pcap dynamic library");
    // On failure head_ is null, so begin() equals end() and the destructor frees nothing; error_
    // keeps libpcap's message.
    if (Pcap().pcap_findalldevs(&head_, error_) < 0)
        head_ = nullptr;
}

pcap_interface_list::~pcap_interface_list()
{
    if (head_)
        Pcap().pcap_freealldevs(head_);
}

pcap_interface_list::const_iterator pcap_interface_list::begin() const
{
    return const_iterator(SkipForeign(head_));
}

int pcap_interface_list::size() const
{
    int count = 0;
    // Recounted on every call, with a kernel query for each entry on the way.
    for (auto it = begin(); it != end(); ++it)
        ++count;
    return count;
}

std::string GetAdapterFriendlyName(const pcap_if_t& entry)
{
    if (entry.description && *entry.description)
        return entry.description;
    return entry.name ? entry.name : "";
}

int InterfaceEntry(int index, std::string& name, std::string& description)
{
    // A function-local list is built on the first call that succeeds and is then reused; if
    // create() throws, list stays null and the next call tries again.
    static std::mutex lock;
    static std::shared_ptr<pcap_interface_list> list;
    try {
        std::lock_guard<std::mutex> guard(lock);
        if (!list)
            list = pcap_interface_list::create();
        int position = 0;
        // The loop runs past `index` so that position ends as the total count. For example, with 3
        // entries and index 1 it fills the second entry and returns 3. An index out of range
        // leaves name and description untouched.
        for (const pcap_if_t& entry : *list) {
            if (position++ != index)
                continue;
            name = entry.name;
            description = GetAdapterFriendlyName(entry);
        }
        return position;
    } catch (...) {
        return 0;
    }
}

} // namespace qvn::net
