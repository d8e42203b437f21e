// Whole frames through ProcessPacket with a terminal database that knows the phone and the
// server of the generator's captures: decoding, call tracking and RTP routing on arbitrary
// bytes must neither crash nor loop. The input is one or more frames, each preceded by a
// 16-bit big-endian length. Each input gets a world of its own, so that a finding replays
// alone and whatever an input leaves behind is freed with it (a world kept across inputs
// made libFuzzer look for leaks after nearly every run).
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "capture/DualChannelPort.h"
#include "capture/PluginLog.h"
#include "capture/ProcessPacket.h"
#include "capture/QVIP.h"
#include "capture/TerminalManager.h"
#include "fuzz/FuzzFolders.h"

namespace {

struct World
{
    World()
    {
        std::map<std::string, std::string> settings{{"ServerIPAddr", "10.0.0.1"},
                                                    {"PhoneIP_1000", "10.0.0.20"},
                                                    {"PhonePort_1000", "5000"},
                                                    {"PhoneIP_1001", "10.0.0.21"},
                                                    {"PhonePort_1001", "5000"}};
        terminals = std::make_unique<TerminalManager>(
            [settings](const std::string& key) {
                auto found = settings.find(key);
                return found == settings.end() ? std::string() : found->second;
            },
            [this] { return now; }, "/nonexistent/extensions.txt");
        terminals->SetSerialBase(1000);
        terminals->SetChannelLimit(static_cast<int>(ports.size()));
        terminals->SetPorts(ports);
        terminals->Configure(1000, 2);
    }
    int64_t now = 1700000000;
    std::array<CDualChannelPort, 2> ports;
    std::unique_ptr<TerminalManager> terminals;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        PrivateFolders(); // the settings the streams read
        PluginLog().SetEnabled(false);
        return true;
    }();
    (void)quiet;
    World world;
    for (size_t pos = 0; pos + 2 <= size;) {
        size_t length = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        if (length > size - pos)
            length = size - pos;
        CQVIP packet;
        if (packet.Parse(data + pos, length)) {
            bool setup = length % 7 == 0;
            ProcessPacket(packet, *world.terminals, setup, length % 2 == 0, 1000, world.ports, nullptr);
        }
        pos += length;
        world.now += 61; // lets the dead-call scan run now and then
    }
    return 0;
}
