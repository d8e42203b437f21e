// The host's decoder: the walk over a buffer of messages and the dispatch by kind and length.
#include <gtest/gtest.h>

#include "tapdevice/KestraMkIICommsHost.h"
#include "tapdevice/tests/TapModelSupport.h"

namespace {

// Turns each decoded callback into a line in calls, so a test can compare which handler ran and
// with what. Sending always succeeds.
class RecordingHost : public KestraMkIICommsHost
{
public:
    std::vector<std::string> calls;

    bool SendMessage(const uint8_t*, int) override { return true; }
    bool GotInitialize(uint8_t reason, const std::string& version, uint8_t mode) override
    {
        return Note("Initialize " + std::to_string(reason) + " " + version + " " + std::to_string(mode));
    }
    bool GotQueryFwVersion(const std::string& v) override { return Note("FwVersion " + v); }
    bool GotQuerySerialNumber(const std::string& s) override { return Note("Serial " + s); }
    bool GotQueryChannels(uint8_t n) override { return Note("Channels " + std::to_string(n)); }
    bool GotEthernetStatus(uint8_t port, uint8_t state) override
    {
        return Note("Ethernet " + std::to_string(port) + " " + std::to_string(state));
    }
    bool GotSendFirmwareBlock(uint8_t s) override { return Note("FwBlock " + std::to_string(s)); }
    bool GotSendFirmwareComplete(uint8_t s) override { return Note("FwComplete " + std::to_string(s)); }
    bool GotRequestFwChecksum(uint32_t v) override { return Note("FwChecksum " + std::to_string(v)); }
    bool GotSendFPGABlock(uint8_t) override { return Note("FPGABlock"); }
    bool GotSendFPGAComplete(uint8_t) override { return Note("FPGAComplete"); }
    bool GotRequestFPGAChecksum(uint32_t) override { return Note("FPGAChecksum"); }
    bool GotBChannelData(int ch, int n, const uint8_t*, bool more) override
    {
        return Note("B " + std::to_string(ch) + " " + std::to_string(n) + (more ? " more" : ""));
    }
    bool GotDChannelData(int ch, int n, const uint8_t*, bool) override
    {
        return Note("D " + std::to_string(ch) + " " + std::to_string(n));
    }
    bool GotTextData(int, uint8_t, const std::string& t) override { return Note("Text " + t); }
    bool GotDebugData(int, int n, const uint8_t*) override { return Note("Debug " + std::to_string(n)); }

protected:
    // Replies that reach OnReply are recorded by the name they carry.
    bool OnReply(const char* name, ReplyKind, const HostReply&) override { return Note(name); }

private:
    // Records the call and returns true, so every handler accepts what it was given.
    bool Note(const std::string& s)
    {
        calls.push_back(s);
        return true;
    }
};

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Each case is one message fed to a fresh host, paired with the first callback it made. Wrong
// lengths and a channel count carrying the set flag are dropped, and classes 10, 12 and 63 reach
// no handler.
TEST(HostDecode, DispatchTable)
{
    // The checksum case is a 32-bit little-endian read: 0x6E, 0x90, 0, 0 is 0x906E, or 36974. The
    // debug case counts the ten characters of its text.
    struct Case
    {
        std::vector<uint8_t> message;
        std::string call;
    } cases[] = {
        {Msg(0, 5, 1, {3, '0', '1', '.', '2', '0', 1}), "Initialize 3 01.20 1"},
        {Msg(1, 0, 1, Text("03.00")), "FwVersion 03.00"}, // the set flag does not matter here
        {Msg(1, 0, 0, Text("03.001")), ""},               // a reply of the wrong length is ignored
        {Msg(1, 4, 0, Text("1000000064")), "Serial 1000000064"},
        {Msg(1, 20, 0, {9}), "Channels 9"},
        {Msg(1, 20, 1, {9}), ""},
        {Msg(1, 40, 0, {2, 3}), "Ethernet 2 3"},
        {Msg(1, 10, 0, {1, 2, 3, 4}), "GotQueryIPv4Gateway"},
        {Msg(1, 37, 1, {2, 1}), "GotSetRTCPPortFilter"},
        {Msg(1, 37, 1, {1}), ""},
        {Msg(1, 41, 1, {0, 1}), "GotSetIPProtocolFilter"},
        {Msg(2, 1, 0, {1}), "FwBlock 1"},
        {Msg(2, 2, 0, {0}), "FwComplete 0"},
        {Msg(2, 2, 0, {0, 0}), ""},
        {Msg(2, 3, 0, {0x6E, 0x90, 0, 0}), "FwChecksum 36974"},
        {Msg(2, 0, 0, {}), "GotSendFirmwareInit"},
        {Msg(4, 3, 1, {5}), "GotSetDChannelStatus"},
        {Msg(7, 4, 0, std::vector<uint8_t>(9)), "GotCopyFileFromSDCard"},
        {Msg(8, 3, 0, std::vector<uint8_t>(60)), "B 3 60"},
        {Msg(9, 1, 0, std::vector<uint8_t>(2)), "D 1 2"},
        {Msg(11, 0, 0, Text("\x01I'm Alive")), "Debug 10"},
        {Msg(10, 0, 0, {7}), ""},
        {Msg(63, 0, 0), ""},
        {Msg(12, 0, 0), ""},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        host.Decode(c.message.data(), static_cast<int>(c.message.size()));
        // Only the first call is compared, and an empty string means nothing was called. The class
        // is the low six bits of the first byte.
        EXPECT_EQ(host.calls.empty() ? "" : host.calls[0], c.call) << "class " << int(c.message[0] & 0x3F);
    }
}

TEST(HostDecode, WalksSeveralMessagesAndIgnoresATrailingPart)
{
    RecordingHost host;
    // Three whole replies are followed by the first three bytes of a fourth. The three are
    // dispatched in order, the fragment is left alone, and Decode still succeeds.
    auto three = Join({Msg(1, 4, 0, Text("1000000064")), Msg(1, 0, 0, Text("02.69")), Msg(1, 20, 0, {8})});
    auto partial = Msg(1, 40, 0, {0, 1});
    three.insert(three.end(), partial.begin(), partial.begin() + 3);
    EXPECT_TRUE(host.Decode(three.data(), static_cast<int>(three.size())));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Serial 1000000064", "FwVersion 02.69", "Channels 8"}));
    RecordingHost zero;
    // A length of 0 cannot move the walk forward, so Decode returns false without calling any
    // handler.
    const uint8_t stuck[] = {0x01, 0x00, 0x00, 0x01, 0x04, 0x00}; // a header of length 0
    EXPECT_FALSE(zero.Decode(stuck, sizeof stuck));
    EXPECT_TRUE(zero.calls.empty());
    // A null buffer fails as well, whatever length is given.
    EXPECT_FALSE(zero.Decode(nullptr, 5));
}

} // namespace
