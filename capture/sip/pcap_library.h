#pragma once
// The packet-capture library, bound at run time: the plug-in loads and runs (without pcap
// capture) where libpcap is missing. Types come from the system's pcap.h; nothing links it.
// The library is never unloaded: a capture thread may still be inside it, even at exit.
// Threading: LoadPcapLibrary may be called from any thread; the entry points of Pcap() may
// be used once it has returned true.
#include <pcap/pcap.h>

#include <atomic>
#include <mutex>
#include <string>

namespace qvn::net {

// One binding of the library: the entry points the capture code calls and the rest of the
// interface, whose presence decides whether the library counts as complete.
struct PcapApi
{
    decltype(&::pcap_open_live) pcap_open_live = nullptr;
    decltype(&::pcap_open_dead) pcap_open_dead = nullptr;
    decltype(&::pcap_open_offline) pcap_open_offline = nullptr;
    decltype(&::pcap_close) pcap_close = nullptr;
    decltype(&::pcap_loop) pcap_loop = nullptr;
    decltype(&::pcap_dispatch) pcap_dispatch = nullptr;
    decltype(&::pcap_breakloop) pcap_breakloop = nullptr;
    decltype(&::pcap_geterr) pcap_geterr = nullptr;
    decltype(&::pcap_compile) pcap_compile = nullptr;
    decltype(&::pcap_freecode) pcap_freecode = nullptr;
    decltype(&::pcap_offline_filter) pcap_offline_filter = nullptr;
    decltype(&::pcap_datalink) pcap_datalink = nullptr;
    decltype(&::pcap_datalink_val_to_name) pcap_datalink_val_to_name = nullptr;
    decltype(&::pcap_findalldevs) pcap_findalldevs = nullptr;
    decltype(&::pcap_freealldevs) pcap_freealldevs = nullptr;
    decltype(&::pcap_lib_version) pcap_lib_version = nullptr;
    // Optional: each starts out as a local stand-in with the documented failure result.
    decltype(&::pcap_lookupnet) pcap_lookupnet;
    decltype(&::pcap_can_set_rfmon) pcap_can_set_rfmon;
    decltype(&::pcap_set_rfmon) pcap_set_rfmon;
    decltype(&::pcap_inject) pcap_inject;
    decltype(&::pcap_sendpacket) pcap_sendpacket;
    decltype(&::pcap_statustostr) pcap_statustostr;
    decltype(&::pcap_datalink_ext) pcap_datalink_ext;
    decltype(&::pcap_dump_fopen) pcap_dump_fopen;
    // Optional, null without it: capture files are then opened by name.
    decltype(&::pcap_fopen_offline) pcap_fopen_offline = nullptr;

    PcapApi();
};

class PcapBinding
{
public:
    PcapBinding() = default;
    PcapBinding(const PcapBinding&) = delete;
    PcapBinding& operator=(const PcapBinding&) = delete;

    // Loads the library (an empty name: libpcap.so.1, then libpcap.so.0.8) once, then binds
    // every entry point; true when all required ones are present. After a failed binding a
    // later call binds again from the library already loaded.
    bool Load(const std::string& name);
    bool Complete() const { return complete_.load(std::memory_order_acquire); }
    const PcapApi& Api() const { return api_; }

private:
    bool BindRequired();
    void BindOptional();
    void* Symbol(const char* name) const;

    std::mutex lock_;
    void* handle_ = nullptr;
    std::atomic<bool> complete_{false};
    PcapApi api_;
};

// The process-wide binding that the capture code shares.
bool LoadPcapLibrary(const std::string& name = std::string());
const PcapApi& Pcap();

} // namespace qvn::net
