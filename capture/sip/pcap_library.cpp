#include "capture/sip/pcap_library.h"

#include <dlfcn.h>

#include <type_traits>

namespace qvn::net {

namespace {

// The whole interface the library must offer to count as complete, in binding order.
// pcap_hopen_offline, pcap_setbuff, pcap_setmode and pcap_setmintocopy exist only in the
// Windows library; here they are not required and nothing calls them.
constexpr const char* kRequired[] = {
    "pcap_lookupdev",
    "pcap_create",
    "pcap_set_snaplen",
    "pcap_set_promisc",
    "pcap_set_timeout",
    "pcap_set_buffer_size",
    "pcap_activate",
    "pcap_open_live",
    "pcap_open_dead",
    "pcap_open_offline",
    "pcap_close",
    "pcap_loop",
    "pcap_dispatch",
    "pcap_next",
    "pcap_next_ex",
    "pcap_breakloop",
    "pcap_stats",
    "pcap_setfilter",
    "pcap_setdirection",
    "pcap_getnonblock",
    "pcap_setnonblock",
    "pcap_strerror",
    "pcap_geterr",
    "pcap_perror",
    "pcap_compile",
    "pcap_compile_nopcap",
    "pcap_freecode",
    "pcap_offline_filter",
    "pcap_datalink",
    "pcap_list_datalinks",
    "pcap_set_datalink",
    "pcap_free_datalinks",
    "pcap_datalink_name_to_val",
    "pcap_datalink_val_to_name",
    "pcap_datalink_val_to_description",
    "pcap_snapshot",
    "pcap_is_swapped",
    "pcap_major_version",
    "pcap_minor_version",
    "pcap_file",
    "pcap_fileno",
    "pcap_dump_open",
    "pcap_dump_file",
    "pcap_dump_ftell",
    "pcap_dump_flush",
    "pcap_dump_close",
    "pcap_dump",
    "pcap_findalldevs",
    "pcap_freealldevs",
    "pcap_lib_version",
    "bpf_filter",
    "bpf_validate",
    "bpf_image",
    "bpf_dump",
};
// Tried in order when no name is given; the first dlopen that succeeds wins.
constexpr const char* kLibraryNames[] = {"libpcap.so.1", "libpcap.so.0.8"};

int NoLookupNet(const char*, bpf_u_int32*, bpf_u_int32*, char*)
{
    return -1;
}
int NoHandle(pcap_t*)
{
    return -1;
}
int NoRfmon(pcap_t*, int)
{
    return -1;
}
int NoInject(pcap_t*, const void*, size_t)
{
    return -1;
}
int NoSend(pcap_t*, const u_char*, int)
{
    return -1;
}
const char* NoStatusText(int)
{
    return "";
}
pcap_dumper_t* NoDumpOpen(pcap_t*, FILE*)
{
    return nullptr;
}

template <typename Fn> void Assign(Fn& slot, void* symbol)
{
    if (symbol)
        slot = reinterpret_cast<Fn>(symbol);
}

} // namespace

PcapApi::PcapApi()
    : pcap_lookupnet(NoLookupNet), pcap_can_set_rfmon(NoHandle), pcap_set_rfmon(NoRfmon),
      pcap_inject(NoInject), pcap_sendpacket(NoSend), pcap_statustostr(NoStatusText),
      pcap_datalink_ext(NoHandle), pcap_dump_fopen(NoDumpOpen)
{
}

void* PcapBinding::Symbol(const char* name) const
{
    return dlsym(handle_, name);
}

bool PcapBinding::Load(const std::string& name)
{
    // This fast path takes no lock; the acquire load pairs with the release store made after
    // binding.
    if (Complete())
        return true;
    std::lock_guard<std::mutex> guard(lock_);
    // Checked again under the lock, because another thread may have completed the binding in
    // between.
    if (Complete())
        return true;
    // Once a handle is open it is kept, so a later call reuses that library and ignores `name`.
    if (!handle_) {
        if (!name.empty()) {
            // RTLD_NOW resolves all of the library's symbols at open time, so missing dependencies
            // fail here rather than at the first call; RTLD_LOCAL keeps its symbols out of the
            // global namespace.
            handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        } else {
            for (const char* candidate : kLibraryNames)
                if ((handle_ = dlopen(candidate, RTLD_NOW | RTLD_LOCAL)))
                    break;
        }
        // Nothing is stored on failure, so the next call tries to open the library again.
        if (!handle_)
            return false;
    }
    const bool complete = BindRequired();
    // Runs even when the required check failed, so optional pointers may be replaced from an
    // incomplete library.
    BindOptional();
    // Stored only after all binding is done, so a thread that sees Complete() return true also
    // sees the filled table.
    complete_.store(complete, std::memory_order_release);
    return complete;
}

bool PcapBinding::BindRequired()
{
    // Every name is checked before anything is assigned, so one missing symbol leaves all the
    // required pointers as they were.
    for (const char* name : kRequired)
        if (!Symbol(name))
            return false;
    // Only these sixteen are stored; the rest of kRequired is only tested for presence.
    Assign(api_.pcap_open_live, Symbol("pcap_open_live"));
    Assign(api_.pcap_open_dead, Symbol("pcap_open_dead"));
    Assign(api_.pcap_open_offline, Symbol("pcap_open_offline"));
    Assign(api_.pcap_close, Symbol("pcap_close"));
    Assign(api_.pcap_loop, Symbol("pcap_loop"));
    Assign(api_.pcap_dispatch, Symbol("pcap_dispatch"));
    Assign(api_.pcap_breakloop, Symbol("pcap_breakloop"));
    Assign(api_.pcap_geterr, Symbol("pcap_geterr"));
    Assign(api_.pcap_compile, Symbol("pcap_compile"));
    Assign(api_.pcap_freecode, Symbol("pcap_freecode"));
    Assign(api_.pcap_offline_filter, Symbol("pcap_offline_filter"));
    Assign(api_.pcap_datalink, Symbol("pcap_datalink"));
    Assign(api_.pcap_datalink_val_to_name, Symbol("pcap_datalink_val_to_name"));
    Assign(api_.pcap_findalldevs, Symbol("pcap_findalldevs"));
    Assign(api_.pcap_freealldevs, Symbol("pcap_freealldevs"));
    Assign(api_.pcap_lib_version, Symbol("pcap_lib_version"));
    return true;
}

void PcapBinding::BindOptional()
{
    Assign(api_.pcap_lookupnet, Symbol("pcap_lookupnet"));
    Assign(api_.pcap_can_set_rfmon, Symbol("pcap_can_set_rfmon"));
    Assign(api_.pcap_set_rfmon, Symbol("pcap_set_rfmon"));
    Assign(api_.pcap_inject, Symbol("pcap_inject"));
    Assign(api_.pcap_sendpacket, Symbol("pcap_sendpacket"));
    Assign(api_.pcap_statustostr, Symbol("pcap_statustostr"));
    Assign(api_.pcap_datalink_ext, Symbol("pcap_datalink_ext"));
    Assign(api_.pcap_dump_fopen, Symbol("pcap_dump_fopen"));
    Assign(api_.pcap_fopen_offline, Symbol("pcap_fopen_offline"));
}

namespace {
// A function-local static, initialised once even when several threads make the first call
// together.
PcapBinding& Process()
{
    // Nothing to destroy (function pointers and a handle that is never closed), so capture
    // threads may still use it during exit, and unloading the plug-in leaks nothing.
    static_assert(std::is_trivially_destructible_v<PcapBinding>);
    static PcapBinding binding;
    return binding;
}
} // namespace

bool LoadPcapLibrary(const std::string& name)
{
    // The default empty name means the candidate list is tried.
    return Process().Load(name);
}
const PcapApi& Pcap()
{
    return Process().Api();
}

} // namespace qvn::net
