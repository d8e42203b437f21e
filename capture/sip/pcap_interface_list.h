#pragma once
// The capture interfaces for the setup wizard and the start-up logs: libpcap's interface
// list without the pseudo-interfaces that carry no Ethernet frames (any, nflog, nfqueue,
// dbus, usbmon...): only network interfaces of Ethernet or loopback hardware type are listed.
// Threading: a list is read-only once built and may be shared between threads.
#include <pcap/pcap.h>

#include <memory>
#include <string>

namespace qvn::net {

class pcap_interface_list
{
public:
    class const_iterator
    {
    public:
        explicit const_iterator(const pcap_if_t* entry = nullptr);
        // Each throws std::out_of_range("past end of pcap interfaces list") at the end.
        const_iterator& operator++();
        const pcap_if_t& operator*() const;
        const pcap_if_t* operator->() const { return &**this; }
        bool operator==(const const_iterator& other) const = default;

    private:
        const pcap_if_t* entry_;
    };

    // Throws std::runtime_error("error loading pcap dynamic library") without the library;
    // a failing interface query leaves the list empty.
    pcap_interface_list();
    ~pcap_interface_list();
    pcap_interface_list(const pcap_interface_list&) = delete;
    pcap_interface_list& operator=(const pcap_interface_list&) = delete;

    static std::shared_ptr<pcap_interface_list> create() { return std::make_shared<pcap_interface_list>(); }

    const_iterator begin() const;
    const_iterator end() const { return const_iterator(); }
    int size() const;

private:
    pcap_if_t* head_ = nullptr;
    char error_[PCAP_ERRBUF_SIZE] = {};
};

// True for the name of a network interface (not a path): such a capture name is an adapter.
bool IsNetworkInterface(const std::string& name);
// True for a name the kernel could give a network interface (no '/', at most 15 bytes):
// where no file has it, it names an adapter that may not be there yet.
bool MayNameInterface(const std::string& name);
// True for a source the capture library lists under that name (a network interface, "any"
// and the library's other sources), as it lists them now.
bool IsLibrarySource(const std::string& name);
// True for a network interface that is there but set down (not IFF_UP): it captures nothing
// until it is brought up, and the capture library refuses to open it.
bool IsSetDown(const std::string& name);
// True for a network interface whose frames are Ethernet (loopback included).
bool IsEthernetInterface(const std::string& name);
// The text the wizard shows for an interface: libpcap's description, else its name.
std::string GetAdapterFriendlyName(const pcap_if_t& entry);

// What MP_GetIntfName reports: the number of interfaces (0 when the library is missing),
// and the name and description of interface `index` when it exists. The list is taken
// once per process and never refreshed.
int InterfaceEntry(int index, std::string& name, std::string& description);

} // namespace qvn::net
