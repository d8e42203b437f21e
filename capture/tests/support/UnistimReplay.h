#pragma once
// Replays a capture of the UNISTIM generator (tests/tools/unistim_capture.py) through
// ProcessPacket with a terminal database configured from the capture's manifest, a clock
// that follows the capture's time stamps (each frame carrying its capture time), and the host's two callbacks
// recording every event that the ports deliver at once (made after each packet, as the poll thread makes them
// in the plug-in).
#include <array>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "capture/DualChannelPort.h"
#include "capture/PortManager.h"
#include "capture/ProcessPacket.h"
#include "capture/QVIP.h"
#include "capture/TerminalManager.h"
#include "tests/support/ClassicPcap.h"

namespace replay {

struct Event
{
    int port;
    int event;
    int value;
    std::string text;
    bool operator==(const Event&) const = default;
};

inline void PrintTo(const Event& e, std::ostream* os)
{
    *os << "(port " << e.port << ", event " << e.event << ", " << e.value << ", '" << e.text << "')";
}

inline std::vector<Event>& Events()
{
    static std::vector<Event> events;
    return events;
}

inline void OnEvent(int port, int event, int value)
{
    Events().push_back({port, event, value, {}});
}
inline int OnText(int port, int event, int, const char* text)
{
    Events().push_back({port, event, 0, text ? text : ""});
    return 1;
}

// A port's events as a manifest lists them: [event, value] for 8, [event, text] otherwise.
inline std::vector<Event> ExpectedEvents(const boost::property_tree::ptree& port, const char* key = "events")
{
    std::vector<Event> out;
    int number = port.get<int>("port");
    for (const auto& [k, pair] : port.get_child(key)) {
        auto it = pair.begin();
        int event = it->second.get_value<int>();
        std::string second = (++it)->second.get_value<std::string>();
        out.push_back(event == 8 ? Event{number, 8, std::stoi(second), {}} : Event{number, event, 0, second});
    }
    return out;
}

// Writes SCENARIO.pcap and SCENARIO.json into folder; false when python3 cannot run it.
inline bool Generate(const std::string& scenario, const std::string& folder, const std::string& extra = "")
{
    std::string command = "python3 '" ZYR_SOURCE_DIR "/tests/tools/unistim_capture.py' " + scenario +
                          " --out '" + folder + "/" + scenario + ".pcap' " + extra + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class Replay
{
public:
    static constexpr int kPorts = 4;

    explicit Replay(const std::string& manifestPath)
    {
        boost::property_tree::read_json(manifestPath, manifest);
        serial = manifest.get<int64_t>("settings.SerialNo");
        setupMode = manifest.get<std::string>("settings.SetupMode") == "true";
        terminals = std::make_unique<TerminalManager>(
            [this](const std::string& key) { return manifest.get<std::string>("settings." + key, ""); },
            [this] { return now; }, "/nonexistent/extensions.txt");
        terminals->SetSerialBase(serial);
        terminals->SetChannelLimit(kPorts);
        terminals->SetPorts(ports);
        CQVIP::ParseIPAddress(manifest.get<std::string>("settings.ServerIPAddr"), server, CQVIP::kAfInet);
        if (!setupMode)
            terminals->Configure(serial, kPorts);
        for (int i = 0; i < kPorts; ++i) {
            ports[i].SetPortNumber(static_cast<int>(serial + i));
            ports[i].SetAudioMonitor(1);
        }
        Events().clear();
        CPortManager::Instance().SetCallback(OnEvent);
        CPortManager::Instance().SetTextCallback(OnText);
    }
    ~Replay()
    {
        CPortManager::Instance().SetCallback(nullptr);
        CPortManager::Instance().SetTextCallback(nullptr);
    }

    // afterFrame, when given, runs after each frame is handled and its events delivered,
    // with the frame's index.
    void Run(const std::string& pcapPath, const std::function<void(size_t frame)>& afterFrame = nullptr)
    {
        size_t frame = 0;
        for (const auto& record : testpcap::Read(pcapPath)) {
            if (Handle(record))
                DeliverImmediate();
            if (afterFrame)
                afterFrame(frame);
            ++frame;
        }
    }

    // One frame as the capture device hands it over, its events left queued; false when it is
    // no packet the plug-in reads.
    bool Handle(const testpcap::Record& record)
    {
        now = record.seconds;
        CQVIP packet;
        if (!packet.Parse(record.bytes.data(), record.bytes.size()))
            return false;
        packet.SetCaptureTime(record.seconds, record.micros); // as the capture device does
        ProcessPacket(packet, *terminals, setupMode, packet.SourceAddress() == server, serial, ports,
                      nullptr);
        return true;
    }

    // The call states and texts that the ports have queued for the host.
    void DeliverImmediate()
    {
        for (CDualChannelPort& port : ports)
            port.DeliverImmediateNow();
    }

    // The events of one port number, only those given.
    std::vector<Event> EventsOf(int port, std::initializer_list<int> kinds) const
    {
        std::vector<Event> out;
        for (const Event& e : Events())
            if (e.port == port && std::find(kinds.begin(), kinds.end(), e.event) != kinds.end())
                out.push_back(e);
        return out;
    }

    boost::property_tree::ptree manifest;
    int64_t serial = 0;
    bool setupMode = false;
    int64_t now = 0;
    IPAddressHolder server;
    std::array<CDualChannelPort, kPorts> ports;
    std::unique_ptr<TerminalManager> terminals;
};

} // namespace replay
