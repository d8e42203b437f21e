// Before the kernel's headers, which then leave its names alone.
#include <net/if.h>

#include "PacketRing.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

static_assert(sizeof(bpf_insn) == sizeof(sock_filter),
              "the kernel takes the compiled instructions as they are");

constexpr uint32_t kCookedHeader = 16; // a Linux cooked capture's header (version 1)
constexpr uint32_t kProtocolAt = 14;   // its protocol field, where a tag goes back in
constexpr uint32_t kTagBytes = 4;
constexpr uint32_t kMacBytes = 12; // both addresses, before an Ethernet frame's tag
// The kernel lays each frame's slot out in steps of this; only the block size counts in this
// ring version, but the kernel wants whole slots in a block.
constexpr uint32_t kSlotBytes = 2048;
// A kernel short of memory gets a smaller ring, as the capture library asks for one, down to this.
constexpr uint32_t kFewestBlocks = 64;

void PutBig16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The tag the kernel took off, as the capture library reads it from the frame's header.
bool Tagged(const tpacket3_hdr& h)
{
    return h.hv1.tp_vlan_tci != 0 || (h.tp_status & TP_STATUS_VLAN_VALID);
}

const sockaddr_ll& Address(const uint8_t* slot)
{
    return *reinterpret_cast<const sockaddr_ll*>(slot + TPACKET_ALIGN(sizeof(tpacket3_hdr)));
}

uint16_t TagProtocol(const tpacket3_hdr& h)
{
    return (h.hv1.tp_vlan_tpid || (h.tp_status & TP_STATUS_VLAN_TPID_VALID)) ? h.hv1.tp_vlan_tpid
                                                                             : ETH_P_8021Q;
}

} // namespace

PacketRing::~PacketRing()
{
    if (map_)
        munmap(map_, mapBytes_);
    if (fd_ >= 0)
        close(fd_);
}

bool PacketRing::Fail(const std::string& what)
{
    error_ = what;
    return false;
}

bool PacketRing::Open(const std::string& adapter, int linkType, uint32_t snapLength, size_t bufferBytes,
                      int blockMs)
{
    adapter_ = adapter;
    snapLength_ = snapLength;
    switch (linkType) {
    case DLT_EN10MB:
        vlanOffset_ = kMacBytes;
        break;
    case DLT_LINUX_SLL:
        cooked_ = true;
        vlanOffset_ = kProtocolAt;
        break;
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        break;
    default:
        return Fail("its link type " + std::to_string(linkType) + " is not one the helper's ring hands over");
    }
    ifindex_ = static_cast<int>(if_nametoindex(adapter.c_str()));
    if (ifindex_ == 0)
        return Fail("no such adapter");
    // No protocol yet: the socket takes no frame until Start() binds it.
    fd_ = socket(AF_PACKET, (cooked_ ? SOCK_DGRAM : SOCK_RAW) | SOCK_CLOEXEC, 0);
    const int version = TPACKET_V3;
    if (fd_ < 0 || setsockopt(fd_, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0)
        return Fail(std::string("no capture socket: ") + strerror(errno));
    tpacket_req3 request = {};
    request.tp_block_size = kBlockBytes;
    request.tp_frame_size = kSlotBytes;
    request.tp_retire_blk_tov = static_cast<unsigned>(blockMs);
    for (blocks_ = std::max(kFewestBlocks, BlocksFor(bufferBytes, snapLength));; blocks_ /= 2) {
        request.tp_block_nr = blocks_;
        request.tp_frame_nr = blocks_ * (kBlockBytes / kSlotBytes);
        if (setsockopt(fd_, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) == 0)
            break;
        if (errno != ENOMEM || blocks_ <= kFewestBlocks)
            return Fail(std::string("no capture ring: ") + strerror(errno));
    }
    mapBytes_ = size_t(blocks_) * kBlockBytes;
    void* map = mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED)
        return Fail(std::string("no capture ring: ") + strerror(errno));
    map_ = static_cast<uint8_t*>(map);
    return true;
}

uint32_t PacketRing::BlocksFor(size_t bufferBytes, uint32_t snapLength)
{
    // Where the kernel puts a frame in a block: after the block's header, each frame after its
    // own header (the most any link type's takes), rounded up to 8 bytes, and only where the
    // whole frame fits before the block's end.
    const uint32_t first = (sizeof(tpacket_block_desc) + 7) & ~7u;
    const uint32_t head = TPACKET_ALIGN(TPACKET3_HDRLEN + 16);
    const auto fit = [first](uint32_t block, uint32_t room) { return (block - first - 1) / room; };
    const uint32_t theirs = static_cast<uint32_t>(bufferBytes / kLibraryBlockBytes);
    uint32_t blocks = static_cast<uint32_t>(bufferBytes / kBlockBytes);
    for (uint32_t room = 64; room <= ((head + snapLength + 7) & ~7u); room += 8) {
        const uint32_t ours = fit(kBlockBytes, room);
        const uint64_t frames = uint64_t(theirs) * fit(kLibraryBlockBytes, room);
        blocks = std::max(blocks, static_cast<uint32_t>((frames + ours - 1) / ours));
    }
    return blocks;
}

bool PacketRing::Attach(const std::vector<bpf_insn>& program)
{
    sock_fprog code = {static_cast<unsigned short>(program.size()),
                       reinterpret_cast<sock_filter*>(const_cast<bpf_insn*>(program.data()))};
    return program.size() <= BPF_MAXINSNS &&
           setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &code, sizeof code) == 0;
}

bool PacketRing::SetFilter(const bpf_program& program)
{
    std::vector<bpf_insn> code(program.bf_insns, program.bf_insns + program.bf_len);
    if (code.empty() || !bpf_validate(code.data(), static_cast<int>(code.size())))
        return Fail("not a filter program");
    if (hasFilter_) {
        uint64_t received = 0, dropped = 0;
        Counts(received, dropped);
        before_ = here_;
        beforeLeft_ = received - std::min(received, dropped + taken_);
    }
    hasFilter_ = true;
    std::vector<bpf_insn> kernel = code;
    const bool fixed = !cooked_ || FixCookedOffsets(kernel);
    if (fixed && Attach(kernel)) {
        here_ = {};
        return true;
    }
    // Every frame then leaves the kernel, cut to the snap length, and is filtered here.
    if (!Attach({BPF_STMT(BPF_RET | BPF_K, snapLength_)}))
        return Fail(std::string("the kernel takes no filter: ") + strerror(errno));
    here_ = fixed ? HereFilter{std::move(kernel), false} : HereFilter{std::move(code), true};
    return true;
}

bool PacketRing::Start()
{
    // Without a filter the frames are still cut in the kernel, not in the ring's memory.
    bpf_insn cut = BPF_STMT(BPF_RET | BPF_K, snapLength_);
    const bpf_program all = {1, &cut};
    if (!hasFilter_ && !SetFilter(all))
        return false;
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = ifindex_;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Fail(std::string("cannot bind the capture socket: ") + strerror(errno));
    return true;
}

int PacketRing::Read(const Take& take, const Enough& enough)
{
    int frames = 0;
    for (;;) {
        uint8_t* block = map_ + size_t(next_) * kBlockBytes;
        auto& status = reinterpret_cast<tpacket_block_desc*>(block)->hdr.bh1.block_status;
        if (!(__atomic_load_n(&status, __ATOMIC_ACQUIRE) & TP_STATUS_USER))
            break;
        TakeBlock(block, take, frames);
        __atomic_store_n(&status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        next_ = (next_ + 1) % blocks_;
        if (enough())
            return frames;
    }
    return frames == 0 && !Healthy() ? -1 : frames;
}

void PacketRing::TakeBlock(const uint8_t* block, const Take& take, int& frames)
{
    const auto& head = reinterpret_cast<const tpacket_block_desc*>(block)->hdr.bh1;
    uint32_t at = head.offset_to_first_pkt;
    for (uint32_t i = 0; i < head.num_pkts; ++i) {
        // The kernel's own layout; a frame outside the block is a fault of its, not read.
        if (at < sizeof(tpacket_block_desc) || at + sizeof(tpacket3_hdr) > kBlockBytes)
            return;
        const auto& h = *reinterpret_cast<const tpacket3_hdr*>(block + at);
        if (h.tp_mac > kBlockBytes - at || h.tp_snaplen > kBlockBytes - at - h.tp_mac)
            return;
        ++frames;
        ++taken_;
        const HereFilter& filter = beforeLeft_ > 0 ? before_ : here_;
        beforeLeft_ -= beforeLeft_ > 0 ? 1 : 0;
        if (filter.program.empty() || Passes(filter, h, block + at))
            take(Made(h, block + at));
        if (h.tp_next_offset == 0)
            return;
        at += h.tp_next_offset;
    }
}

PacketRing::Frame PacketRing::Made(const tpacket3_hdr& h, const uint8_t* slot)
{
    Frame frame;
    frame.seconds = h.tp_sec;
    frame.microseconds = h.tp_nsec / 1000;
    frame.length = h.tp_len;
    frame.prefix = prefix_;
    frame.data = slot + h.tp_mac;
    frame.dataSize = h.tp_snaplen;
    if (cooked_) {
        frame.prefixSize = BuildCookedHeader(slot);
        frame.length += kCookedHeader;
    }
    if (vlanOffset_ >= 0 && Tagged(h) && frame.prefixSize + frame.dataSize >= uint32_t(vlanOffset_)) {
        if (!cooked_) {
            memcpy(prefix_, frame.data, kMacBytes);
            frame.data += kMacBytes;
            frame.dataSize -= kMacBytes;
        }
        // The protocol field (cooked) or the rest of the frame follows the tag.
        const uint32_t tagAt = static_cast<uint32_t>(vlanOffset_);
        memmove(prefix_ + tagAt + kTagBytes, prefix_ + tagAt,
                frame.prefixSize - std::min(frame.prefixSize, tagAt));
        PutBig16(prefix_ + tagAt, TagProtocol(h));
        PutBig16(prefix_ + tagAt + 2, static_cast<uint16_t>(h.hv1.tp_vlan_tci));
        frame.prefixSize = (cooked_ ? frame.prefixSize : tagAt) + kTagBytes;
        frame.length += kTagBytes;
    }
    frame.dataSize = std::min(frame.dataSize, snapLength_ - std::min(snapLength_, frame.prefixSize));
    return frame;
}

uint32_t PacketRing::BuildCookedHeader(const uint8_t* slot)
{
    const auto& from = Address(slot);
    PutBig16(prefix_, from.sll_pkttype);
    PutBig16(prefix_ + 2, from.sll_hatype);
    PutBig16(prefix_ + 4, from.sll_halen);
    memcpy(prefix_ + 6, from.sll_addr, 8);
    memcpy(prefix_ + kProtocolAt, &from.sll_protocol, 2);
    return kCookedHeader;
}

// As the kernel runs a filter: on the frame without its tag, with its length on the wire and
// the fields it keeps beside it. A cooked capture's program that reads the header gets the
// header before the frame (its length still the frame's, as the capture library gives it).
bool PacketRing::Passes(const HereFilter& filter, const tpacket3_hdr& h, const uint8_t* slot)
{
    const auto& from = Address(slot);
    PacketFilter::Beside beside;
    beside.protocol = ntohs(from.sll_protocol);
    beside.packetType = from.sll_pkttype;
    beside.ifindex = from.sll_ifindex;
    beside.hardwareType = from.sll_hatype;
    beside.tagged = Tagged(h);
    beside.tag = static_cast<uint16_t>(h.hv1.tp_vlan_tci);
    beside.tagProtocol = TagProtocol(h);
    const uint8_t* bytes = slot + h.tp_mac;
    uint32_t captured = h.tp_snaplen;
    if (filter.onHeader) {
        whole_.assign(prefix_, prefix_ + BuildCookedHeader(slot));
        whole_.insert(whole_.end(), bytes, bytes + captured);
        bytes = whole_.data();
        captured = static_cast<uint32_t>(whole_.size());
    }
    return PacketFilter::Run(filter.program, bytes, captured, h.tp_len, beside) != 0;
}

bool PacketRing::Healthy()
{
    pollfd p = {fd_, POLLIN, 0};
    const bool said = poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
    if (said && !(p.revents & POLLERR))
        return Fail("the capture socket was closed");
    int error = 0;
    socklen_t size = sizeof error;
    if (said && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0 && error != ENETDOWN)
        return Fail(strerror(error));
    // ENETDOWN comes when the adapter is set down or taken away, and a set-down is the link
    // watch's to tell. An adapter taken away (deleted, or moved to another namespace) unbinds
    // the socket whether it was up or down, but the kernel says so only when it was up: the
    // socket's own adapter is looked at each time instead.
    sockaddr_ll bound = {};
    socklen_t length = sizeof bound;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0 && bound.sll_ifindex != ifindex_)
        return Fail("The interface disappeared");
    return true;
}

void PacketRing::Counts(uint64_t& received, uint64_t& dropped)
{
    tpacket_stats_v3 stats = {};
    socklen_t size = sizeof stats;
    // The kernel's counts start again at each look.
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &size) == 0) {
        received_ += stats.tp_packets;
        dropped_ += stats.tp_drops;
    }
    received = received_;
    dropped = dropped_;
}

bool PacketRing::FixCookedOffsets(std::vector<bpf_insn>& program)
{
    for (bpf_insn& insn : program) {
        const auto kind = BPF_CLASS(insn.code), mode = BPF_MODE(insn.code);
        if ((kind != BPF_LD && kind != BPF_LDX) || (mode != BPF_ABS && mode != BPF_IND && mode != BPF_MSH))
            continue;
        if (static_cast<int32_t>(insn.k) < 0)
            continue; // already one of the kernel's own fields
        if (insn.k >= kCookedHeader)
            insn.k -= kCookedHeader;
        else if (insn.k == 0)
            insn.k = static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE);
        else if (insn.k == kProtocolAt)
            insn.k = static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_PROTOCOL);
        else
            return false;
    }
    return true;
}
