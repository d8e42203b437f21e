// The UNISTIM path's work per packet on the capture device's worker thread: decoding a
// signalling packet, and a whole generated call (signalling plus 10 s of RTP both ways)
// through ProcessPacket with call tracking, RTP routing, decoding and the audio pump.
// WarmCalls/N: N phones in calls at once, every call's RTP both ways through ProcessPacket
// (routing among all calls, decoding, jitter buffers, pump, ports drained as a host does);
// an iteration is one 20-ms packet of each side of every call (packets_per_cpu_second).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/DualChannelPort.h"
#include "capture/G711.h"
#include "capture/PluginLog.h"
#include "capture/ProcessPacket.h"
#include "capture/QVIP.h"
#include "capture/TerminalManager.h"
#include "capture/UnistimDecoder.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace {

std::vector<testpcap::Record> GeneratedCall(const TempTree& tree)
{
    std::string out = (tree / "call.pcap").string();
    std::string command = "python3 '" ZYR_SOURCE_DIR
                          "/tests/tools/unistim_capture.py' outgoing --seconds 10 --out '" +
                          out + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return testpcap::Read(out);
}

void BM_DecodeOpenAudioStream(benchmark::State& state)
{
    PluginLog().SetEnabled(false);
    const std::vector<uint8_t> payload{1,    0,    0,  0, 2, 1,  0x16, 26,   0x30, 1,    2,    8,    8,
                                       1,    0,    0,  0, 0, 0,  0,    0x4E, 0x20, 0x4E, 0x21, 0x75, 0x30,
                                       0x75, 0x31, 10, 0, 0, 50, 0x17, 5,    0x0B, 1,    0};
    for (auto _ : state) {
        UnistimPacket record;
        ByteReader in(payload);
        UnistimDecodeHeader(record, in);
        while (!in.Empty())
            benchmark::DoNotOptimize(UnistimDecodeCommand(record, in));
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
    for (const auto& r : records)
        packets.push_back(std::make_unique<CQVIP>(r.bytes.data(), r.bytes.size()));
    const std::map<std::string, std::string> settings{
        {"ServerIPAddr", "10.0.0.1"}, {"PhoneIP_1000", "10.0.0.20"}, {"PhonePort_1000", "5000"}};
    auto reader = [&settings](const std::string& key) {
        auto found = settings.find(key);
        return found == settings.end() ? std::string() : found->second;
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto ports = std::make_unique<std::array<CDualChannelPort, 2>>();
        (*ports)[0].SetAudioMonitor(1);
        int64_t now = 1700000000;
        TerminalManager terminals(
            reader, [&now] { return now; }, "/nonexistent/extensions.txt");
        terminals.SetSerialBase(1000);
        terminals.SetChannelLimit(2);
        terminals.SetPorts(*ports);
        terminals.Configure(1000, 2);
        state.ResumeTiming();
        for (const auto& packet : packets)
            ProcessPacket(*packet, terminals, false, false, 1000, *ports, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
    state.counters["packets"] = static_cast<double>(packets.size());
}
BENCHMARK(BM_WholeCallThroughProcessPacket)->Unit(benchmark::kMillisecond);

// A phone's frames of the warm-calls run: the RTP header's sequence and time stamp are
// advanced in place from packet to packet.
struct CallFrames
{
    CQVIP in, out; // gateway to phone (received), phone to gateway (sent)
};

CQVIP Frame(const uint8_t* src, const uint8_t* dst, uint16_t sport, uint16_t dport,
            const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame = testpcap::UdpFrame(src, dst, sport, dport, 0, payload.size());
    std::copy(payload.begin(), payload.end(), frame.begin() + 42);
    return CQVIP(frame.data(), frame.size());
}

void Advance(const CQVIP& packet, uint16_t sequence)
{
    auto* rtp = const_cast<uint8_t*>(packet.UDPPayload().data());
    const uint32_t timestamp = uint32_t{sequence} * 160;
    rtp[2] = uint8_t(sequence >> 8);
    rtp[3] = uint8_t(sequence);
    for (int i = 0; i < 4; ++i)
        rtp[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
}

void BM_WarmCalls(benchmark::State& state, int phones)
{
    PluginLog().SetEnabled(false);
    const uint8_t server[4] = {10, 0, 0, 1}, gateway[4] = {10, 0, 0, 250};
    std::map<std::string, std::string> settings{{"ServerIPAddr", "10.0.0.1"}};
    std::vector<std::array<uint8_t, 4>> addresses;
    for (int i = 0; i < phones; ++i) {
        addresses.push_back({10, 0, uint8_t(1 + i / 200), uint8_t(20 + i % 200)});
        const auto& a = addresses.back();
        settings["PhoneIP_" + std::to_string(1000 + i)] = std::to_string(a[0]) + "." + std::to_string(a[1]) +
                                                          "." + std::to_string(a[2]) + "." +
                                                          std::to_string(a[3]);
        settings["PhonePort_" + std::to_string(1000 + i)] = "5000";
    }
    auto reader = [&settings](const std::string& key) {
        auto found = settings.find(key);
        return found == settings.end() ? std::string() : found->second;
    };
    std::unique_ptr<CDualChannelPort[]> ports(new CDualChannelPort[size_t(phones)]);
    const std::span<CDualChannelPort> portSpan(ports.get(), size_t(phones));
    TerminalManager terminals(
        reader, [] { return int64_t{1700000000}; }, "/nonexistent/extensions.txt");
    terminals.SetSerialBase(1000);
    terminals.SetChannelLimit(phones);
    terminals.SetPorts(portSpan);
    terminals.Configure(1000, phones);
    // Open Audio Stream (rx 1, tx 2, PCMA, 20 ms) from the server: the phone's RTP at 20000,
    // the gateway's at 30000.
    const std::vector<uint8_t> open{0, 0, 1, 0, 2,    1,    0x16, 26, 0x30, 1,    2, 8, 8,  1, 0, 0,
                                    0, 0, 0, 0, 0x4E, 0x20, 0,    0,  0x75, 0x30, 0, 0, 10, 0, 0, 250};
    std::vector<uint8_t> rtp{0x80, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 160; ++i)
        rtp.push_back(LinearToALaw(int16_t(8000 * std::sin(2 * M_PI * 440 * i / 8000.0))));
    std::vector<CallFrames> frames;
    for (int i = 0; i < phones; ++i) {
        portSpan[size_t(i)].SetAudioMonitor(1);
        ProcessPacket(Frame(server, addresses[size_t(i)].data(), 7000, 5000, open), terminals, false, true,
                      1000, portSpan, nullptr);
        frames.push_back({Frame(gateway, addresses[size_t(i)].data(), 30000, 20000, rtp),
                          Frame(addresses[size_t(i)].data(), gateway, 20000, 30000, rtp)});
    }
    if (terminals.Calls().size() != size_t(phones))
        return state.SkipWithError("the calls did not start");
    std::vector<char> first(CDualChannelPort::kMaxBufferBytes), second(first.size());
    uint16_t sequence = 0;
    size_t read = 0;
    for (auto _ : state) {
        ++sequence;
        for (const CallFrames& f : frames) {
            Advance(f.in, sequence);
            Advance(f.out, sequence);
            ProcessPacket(f.in, terminals, false, false, 1000, portSpan, nullptr);
            ProcessPacket(f.out, terminals, false, false, 1000, portSpan, nullptr);
        }
        if (sequence % 50 == 0) // the host reads what a second brought
            for (CDualChannelPort& port : portSpan)
                read += size_t(port.ReadAudio(int(first.size()), first.data(), second.data(), nullptr));
    }
    const double packets = double(state.iterations()) * 2 * phones;
    state.counters["packets_per_cpu_second"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    // The share of the calls' audio that reached the host (the last seconds still wait in
    // the jitter buffers): a path that drops the audio cannot look fast.
    state.counters["audio_read"] = double(read) / (double(state.iterations()) * 160 * phones);
}
BENCHMARK_CAPTURE(BM_WarmCalls, 20, 20)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WarmCalls, 160, 160)->MinTime(2.0);

} // namespace
