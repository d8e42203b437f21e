// The helper's ring takes the filter programs the capture library compiles for the adapter.
// A Linux cooked capture's program reads a header that the kernel never puts in front of the
// frame: the kernel can run it only once its loads are moved onto the frame and the kernel's
// own fields, and a program that reads any other header field must be run by the helper.
// (How the ring's frames compare with tcpdump's on each link type: CaptureHelperTest.)
#include <linux/filter.h>

#include <gtest/gtest.h>

#include "capture/helper/PacketRing.h"

namespace {

std::vector<bpf_insn> Compiled(int linkType, const char* text)
{
    pcap_t* dead = pcap_open_dead(linkType, 1536);
    bpf_program program = {};
    std::vector<bpf_insn> code;
    if (pcap_compile(dead, &program, text, 1, 0x00FFFFFF) == 0)
        code.assign(program.bf_insns, program.bf_insns + program.bf_len);
    pcap_freecode(&program);
    pcap_close(dead);
    return code;
}

// The packet offsets a program loads from.
std::vector<uint32_t> Loads(const std::vector<bpf_insn>& code)
{
    std::vector<uint32_t> offsets;
    for (const bpf_insn& insn : code) {
        const auto mode = BPF_MODE(insn.code);
        if ((BPF_CLASS(insn.code) == BPF_LD || BPF_CLASS(insn.code) == BPF_LDX) &&
            (mode == BPF_ABS || mode == BPF_IND || mode == BPF_MSH))
            offsets.push_back(insn.k);
    }
    return offsets;
}

} // namespace

TEST(PacketRing, ACookedProgramRunsInTheKernelOnlyWhenItReadsNoOtherHeaderField)
{
    const struct
    {
        const char* filter;
        bool inKernel;
    } cases[] = {
        {"udp port 5000", true},       {"ip and udp[8:2] = 0x8000", true},
        {"inbound and udp", true}, // the packet type
        {"ip6 or arp", true},      // the protocol
        {"link[4:2] = 6", false},  // the address length
        {"link[6:4] = 0", false},  // the address
        {"link[2:2] = 1", false},  // the hardware type
        {"udp or link[3] = 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        std::vector<bpf_insn> code = Compiled(DLT_LINUX_SLL, c.filter);
        ASSERT_FALSE(code.empty());
        const std::vector<bpf_insn> before = code;
        ASSERT_EQ(PacketRing::FixCookedOffsets(code), c.inKernel);
        if (!c.inKernel)
            continue;
        const std::vector<uint32_t> was = Loads(before), now = Loads(code);
        ASSERT_EQ(was.size(), now.size());
        for (size_t i = 0; i < was.size(); ++i) {
            if (was[i] == 0)
                EXPECT_EQ(now[i], uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE));
            else if (was[i] == 14)
                EXPECT_EQ(now[i], uint32_t(SKF_AD_OFF + SKF_AD_PROTOCOL));
            else
                EXPECT_EQ(now[i], was[i] - 16) << "load " << i;
        }
    }
}
