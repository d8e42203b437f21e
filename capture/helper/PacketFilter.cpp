/*
 * Runs a classic BPF program in user space over one frame and returns what the program returns,
 * where 0 means drop. Run steps through the instructions on a Machine, which holds the frame's
 * bytes, its captured and full lengths, the kernel fields in Beside, the A and X registers and
 * sixteen scratch words. Helper functions load values, do arithmetic and decide jumps. A failure
 * in any of them, such as a load past the captured bytes, makes Run return 0.
 */
#include "PacketFilter.h"

#include <linux/filter.h>

#include <cstddef>

namespace {

// The program's memory words (BPF_MEMWORDS).
constexpr uint32_t kWords = 16;

struct Machine
{
    const uint8_t* bytes;
    // captured is how many bytes `bytes` holds. length is the frame's full length, which BPF_LEN
    // loads.
    uint32_t captured, length;
    const PacketFilter::Beside& beside;
    uint32_t a = 0, x = 0;
    uint32_t memory[kWords] = {};
};

// A kernel field for an offset of the kernel's own range; false for one it does not know.
bool Field(const Machine& m, uint32_t k, uint32_t& value)
{
    // A kernel field's offset is SKF_AD_OFF plus its code, e.g. SKF_AD_OFF + SKF_AD_PROTOCOL reads
    // beside.protocol. Any other negative offset, such as one in the SKF_NET_OFF range, is unknown
    // here.
    switch (static_cast<int32_t>(k) - SKF_AD_OFF) {
    case SKF_AD_PROTOCOL:
        value = m.beside.protocol;
        return true;
    case SKF_AD_PKTTYPE:
        value = m.beside.packetType;
        return true;
    case SKF_AD_IFINDEX:
        value = static_cast<uint32_t>(m.beside.ifindex);
        return true;
    case SKF_AD_HATYPE:
        value = m.beside.hardwareType;
        return true;
    case SKF_AD_VLAN_TAG:
        value = m.beside.tag;
        return true;
    case SKF_AD_VLAN_TAG_PRESENT:
        value = m.beside.tagged ? 1 : 0;
        return true;
    case SKF_AD_VLAN_TPID:
        value = m.beside.tagProtocol;
        return true;
    default:
        return false;
    }
}

// A load of `size` bytes (1, 2 or 4, big-endian) at `at` of the frame, or of a kernel field.
bool Load(const Machine& m, uint32_t at, uint32_t size, uint32_t& value)
{
    if (static_cast<int32_t>(at) < 0)
        return Field(m, at, value);
    // Testing at >= captured first keeps captured - at from wrapping. For example, with captured
    // 60, at 58 and size 4 the load fails, since 4 > 2.
    if (at >= m.captured || size > m.captured - at)
        return false;
    value = 0;
    // Bytes are taken most significant first, so 0x08 0x00 gives 0x0800.
    for (uint32_t i = 0; i < size; ++i)
        value = value << 8 | m.bytes[at + i];
    return true;
}

uint32_t Size(uint16_t code)
{
    // BPF_B, and any other size code, reads one byte.
    switch (BPF_SIZE(code)) {
    case BPF_W:
        return 4;
    case BPF_H:
        return 2;
    default:
        return 1;
    }
}

// The arithmetic instruction on A; false for a division by zero or an unknown operation.
bool Arithmetic(Machine& m, const bpf_insn& insn)
{
    const uint32_t v = BPF_SRC(insn.code) == BPF_X ? m.x : insn.k;
    switch (BPF_OP(insn.code)) {
    case BPF_ADD:
        m.a += v;
        return true;
    case BPF_SUB:
        m.a -= v;
        return true;
    case BPF_MUL:
        m.a *= v;
        return true;
    case BPF_DIV:
        // Division by zero ends the program with 0 instead of trapping.
        if (v == 0)
            return false;
        m.a /= v;
        return true;
    case BPF_MOD:
        if (v == 0)
            return false;
        m.a %= v;
        return true;
    case BPF_AND:
        m.a &= v;
        return true;
    case BPF_OR:
        m.a |= v;
        return true;
    case BPF_XOR:
        m.a ^= v;
        return true;
    case BPF_LSH:
        // A shift of 32 or more gives 0, which avoids a C++ shift beyond the width.
        m.a = v < 32 ? m.a << v : 0;
        return true;
    case BPF_RSH:
        m.a = v < 32 ? m.a >> v : 0;
        return true;
    case BPF_NEG:
        // Negation wraps in unsigned arithmetic, so A = 1 becomes 0xFFFFFFFF.
        m.a = 0u - m.a;
        return true;
    default:
        return false;
    }
}

// Whether a conditional jump is taken; false in `known` for an unknown condition.
bool Taken(const Machine& m, const bpf_insn& insn, bool& known)
{
    const uint32_t v = BPF_SRC(insn.code) == BPF_X ? m.x : insn.k;
    known = true;
    switch (BPF_OP(insn.code)) {
    case BPF_JEQ:
        return m.a == v;
    case BPF_JGT:
        return m.a > v;
    case BPF_JGE:
        return m.a >= v;
    case BPF_JSET:
        return (m.a & v) != 0;
    default:
        known = false;
        return false;
    }
}

// Loads into A or X; false when the frame or the kernel has no such value.
bool LoadInstruction(Machine& m, const bpf_insn& insn)
{
    const bool toX = BPF_CLASS(insn.code) == BPF_LDX;
    uint32_t& to = toX ? m.x : m.a;
    switch (BPF_MODE(insn.code)) {
    case BPF_IMM:
        to = insn.k;
        return true;
    case BPF_LEN:
        to = m.length;
        return true;
    case BPF_MEM:
        if (insn.k >= kWords)
            return false;
        to = m.memory[insn.k];
        return true;
    case BPF_ABS:
        // Absolute and indirect loads exist only for A, so an LDX in these modes fails.
        return !toX && Load(m, insn.k, Size(insn.code), to);
    case BPF_IND:
        return !toX && Load(m, m.x + insn.k, Size(insn.code), to);
    case BPF_MSH: {
        uint32_t byte = 0;
        if (!toX || !Load(m, insn.k, 1, byte))
            return false;
        // This is the IPv4 header length: a byte of 0x45 gives 5 * 4 = 20.
        to = (byte & 0xf) << 2;
        return true;
    }
    default:
        return false;
    }
}

} // namespace

uint32_t PacketFilter::Run(const std::vector<bpf_insn>& program, const uint8_t* bytes, uint32_t captured,
                           uint32_t length, const Beside& beside)
{
    Machine m{bytes, captured, length, beside};
    // pc is incremented after every instruction, so a jump's offset counts from the next one. A jt
    // of 2 at pc 3 continues at pc 6.
    for (size_t pc = 0; pc < program.size(); ++pc) {
        const bpf_insn& insn = program[pc];
        switch (BPF_CLASS(insn.code)) {
        case BPF_RET:
            return BPF_RVAL(insn.code) == BPF_A ? m.a : insn.k;
        case BPF_LD:
        case BPF_LDX:
            if (!LoadInstruction(m, insn))
                return 0;
            break;
        case BPF_ST:
        case BPF_STX:
            if (insn.k >= kWords)
                return 0;
            m.memory[insn.k] = BPF_CLASS(insn.code) == BPF_ST ? m.a : m.x;
            break;
        case BPF_ALU:
            if (!Arithmetic(m, insn))
                return 0;
            break;
        case BPF_JMP: {
            if (BPF_OP(insn.code) == BPF_JA) {
                // A jump that lands past the program's end leaves the loop and drops the frame.
                pc += insn.k;
                break;
            }
            bool known = false;
            const bool taken = Taken(m, insn, known);
            if (!known)
                return 0;
            pc += taken ? insn.jt : insn.jf;
            break;
        }
        case BPF_MISC:
            // TAX copies A into X, and every other misc operation is treated as TXA.
            if (BPF_MISCOP(insn.code) == BPF_TAX)
                m.x = m.a;
            else
                m.a = m.x;
            break;
        default:
            return 0;
        }
    }
    return 0; // ran off the end: bpf_validate refuses such a program
}
