// The UNISTIM path's work per packet on the capture device's worker thread: decoding a
// signalling packet, and a whole generated call (signalling plus 10 s of RTP both ways)
// through ProcessPacket with call tracking, RTP routing, decoding and the audio pump.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/DualChannelPort.h"
#include "capture/PluginLog.h"
#include "capture/ProcessPacket.h"
#include "capture/QVIP.h"
#include "capture/TerminalManager.h"
#include "capture/UnistimDecoder.h"
#include "capture/tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace {

std::vector<testpcap::Record> GeneratedCall(const TempTree& tree)
{
    std::string out = (tree / "call.pcap").string();
    std::string command = "python3 '" ZYR_SOURCE_DIR "/tests/tools/unistim_capture.py' outgoing --seconds 10 --out '" +
                          out + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return testpcap::Read(out);
}

void BM_DecodeOpenAudioStream(benchmark::State& state)
{
    PluginLog().SetEnabled(false);
    const std::vector<uint8_t> payload{1, 0, 0, 0, 2, 1, 0x16, 26, 0x30, 1, 2, 8, 8, 1, 0, 0, 0, 0, 0, 0,
                                       0x4E, 0x20, 0x4E, 0x21, 0x75, 0x30, 0x75, 0x31, 10, 0, 0, 50,
                                       0x17, 5, 0x0B, 1, 0};
    for (auto _ : state) {
        UnistimPacket record;
        ByteReader in(payload);
        UnistimDecodeHeader(record, in);
        while (!in.Empty()) benchmark::DoNotOptimize(UnistimDecodeCommand(record, in));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeOpenAudioStream);

void BM_WholeCallThroughProcessPacket(benchmark::State& state)
{
    PluginLog().SetEnabled(false);
    TempTree tree;
    auto records = GeneratedCall(tree);
    if (records.empty()) {
        state.SkipWithError("python3 cannot run the capture generator");
        return;
    }
    std::vector<std::unique_ptr<CQVIP>> packets;
    for (const auto& r : records) packets.push_back(std::make_unique<CQVIP>(r.bytes.data(), r.bytes.size()));
    const std::map<std::string, std::string> settings{{"ServerIPAddr", "10.0.0.1"}, {"PhoneIP_1000", "10.0.0.20"},
                                                      {"PhonePort_1000", "5000"}};
    auto reader = [&settings](const std::string& key) {
        auto found = settings.find(key);
        return found == settings.end() ? std::string() : found->second;
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto ports = std::make_unique<std::array<CDualChannelPort, 2>>();
        (*ports)[0].SetAudioMonitor(1);
        int64_t now = 1700000000;
        TerminalManager terminals(reader, [&now] { return now; }, "/nonexistent/extensions.txt");
        terminals.SetSerialBase(1000);
        terminals.SetChannelLimit(2);
        terminals.SetPorts(*ports);
        terminals.Configure(1000, 2);
        state.ResumeTiming();
        for (const auto& packet : packets) ProcessPacket(*packet, terminals, false, false, 1000, *ports, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
    state.counters["packets"] = static_cast<double>(packets.size());
}
BENCHMARK(BM_WholeCallThroughProcessPacket)->Unit(benchmark::kMillisecond);

}  // namespace
