#pragma once
// The helper's own capture ring on an adapter: a packet socket with a memory-mapped
// TPACKET_V3 ring of small blocks, read in place. The capture library's live capture fixes
// its blocks at 256 KiB; handed over after the helper's short block time (for the frame
// delay), most of each block is empty, and a helper that gets no processor time for a while
// beside bursty traffic runs out of blocks long before its buffer is full. Blocks of 16 KiB
// keep as many frames as a capture whose blocks wait a second (tcpdump's), in the same memory
// and a tenth more for the ends of blocks that the next frame did not fit.
// Frames come out as the capture library hands them over for the same link type: Ethernet
// with the 802.1Q tag the kernel took off put back, Linux cooked capture with its header
// built, raw IP as it is; cut to the snap length.
// The adapter is opened (promiscuous, its link type known, errors said) by the capture
// library, whose handle stays open beside the ring to compile filters for it; the ring takes
// a compiled program and runs it in the kernel, or, for a cooked capture whose program reads
// header fields the kernel cannot give, or a program the kernel refuses, in the helper.
// Nothing reaches the ring before Start(), so the first filter applies from the first frame.
// One thread; the socket and the mapping are released with the object.
#include <pcap/pcap.h>

#include "PacketFilter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct tpacket3_hdr;

class PacketRing
{
public:
    static constexpr uint32_t kBlockBytes = 16u << 10;
    // The capture library's blocks (tcpdump's), whose ends leave less unused.
    static constexpr uint32_t kLibraryBlockBytes = 256u << 10;

    // A frame as the capture file holds it: `prefix` (a link-layer header built for it, or the
    // frame's first bytes with the tag put back after them), then `data`.
    struct Frame
    {
        uint32_t seconds = 0, microseconds = 0;
        uint32_t length = 0; // on the wire
        const uint8_t* prefix = nullptr;
        uint32_t prefixSize = 0;
        const uint8_t* data = nullptr;
        uint32_t dataSize = 0;
        uint32_t Captured() const { return prefixSize + dataSize; }
    };
    using Take = std::function<void(const Frame&)>;
    using Enough = std::function<bool()>;

    PacketRing() = default;
    ~PacketRing();
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    // The ring on the adapter, for frames of the capture library's link type `linkType`, cut to
    // `snapLength`, holding as many frames as the capture library's ring of `bufferBytes`
    // (BlocksFor); false with the reason in error().
    bool Open(const std::string& adapter, int linkType, uint32_t snapLength, size_t bufferBytes, int blockMs);
    // Runs `program` on every frame from now on (the kernel swaps it at once); false with the
    // reason in error() when it can be run nowhere.
    bool SetFilter(const bpf_program& program);
    // Frames come from now on.
    bool Start();
    // The descriptor to wait on for blocks (readable) and errors.
    int fd() const { return fd_; }
    // Hands the frames of every block the kernel has handed over to `take`, a block at a
    // time, until `enough` says so. The frames taken from the ring, those a filter run here
    // refused included; -1 when the capture failed (the reason in error()): the adapter gone.
    int Read(const Take& take, const Enough& enough);
    // Since Open: frames the kernel counted for the ring (those it dropped included), and
    // those it dropped for want of room.
    void Counts(uint64_t& received, uint64_t& dropped);
    const std::string& error() const { return error_; }

    // The small blocks that hold at least as many frames of any one size up to `snapLength` as
    // the capture library's ring of `bufferBytes`: the kernel leaves a block's end unused where
    // the next frame does not fit, up to a frame in each, and small blocks have many more ends
    // (at worst a tenth more of them, some 3 MiB for 32 MiB).
    static uint32_t BlocksFor(size_t bufferBytes, uint32_t snapLength);

    // A cooked capture's program rewritten for the kernel, which hands the ring the frame
    // without the header the program reads: offsets past it move back by its length, its
    // packet type and protocol fields become the kernel's own. False when the program reads
    // another header field, which only a filter run here can give.
    static bool FixCookedOffsets(std::vector<bpf_insn>& program);

private:
    bool Attach(const std::vector<bpf_insn>& program);
    bool Fail(const std::string& what);
    bool Healthy();
    // A filter run here, and on which bytes: the frame as the kernel gives it, or (a cooked
    // capture's program that reads its header) with that header before it.
    struct HereFilter
    {
        std::vector<bpf_insn> program; // none: the kernel's filter was the one
        bool onHeader = false;
    };

    void TakeBlock(const uint8_t* block, const Take& take, int& frames);
    Frame Made(const tpacket3_hdr& h, const uint8_t* slot);
    bool Passes(const HereFilter& filter, const tpacket3_hdr& h, const uint8_t* slot);
    uint32_t BuildCookedHeader(const uint8_t* slot);

    std::string adapter_;
    int fd_ = -1;
    int ifindex_ = 0;
    bool cooked_ = false;
    int vlanOffset_ = -1; // where a tag goes back in, or -1 for none
    uint32_t snapLength_ = 0;
    uint8_t* map_ = nullptr;
    size_t mapBytes_ = 0;
    uint32_t blocks_ = 0, next_ = 0;
    bool hasFilter_ = false;
    HereFilter here_;
    // Frames the ring held at the last filter change keep the filter they came in under.
    HereFilter before_;
    uint64_t beforeLeft_ = 0;
    uint64_t taken_ = 0;         // frames taken from the ring since Open
    std::vector<uint8_t> whole_; // a cooked frame made whole for a filter run here
    uint8_t prefix_[32] = {};
    uint64_t received_ = 0, dropped_ = 0;
    std::string error_;
};
