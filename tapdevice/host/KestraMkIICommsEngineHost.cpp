// The tap host's state and its handlers of the tap's replies; tapped frames and the capture
// engine's device operations are in KestraMkIICommsEngineHostDevice.cpp.
#include "tapdevice/host/KestraMkIICommsEngineHost.h"

#include <cstdlib>

#include "capture/PluginLog.h"
#include "capture/PortManager.h"
#include "capture/QVPcap.h"
#include "capture/TerminalManager.h"
#include "tapdevice/TapLog.h"

namespace {
// Texts from the tap go into the log escaped.
std::string Escaped(const std::string& text)
{
    return EscapeTapText(text);
}
} // namespace

KestraMkIICommsEngineHost::KestraMkIICommsEngineHost(SettingsReader settings)
    : settings_(std::move(settings)), lastKeepAlive_(std::chrono::steady_clock::now())
{
    m_name = "Verrik";
    terminals_ = std::make_shared<TerminalManager>(settings_);
    terminals_->SetDevice(this);
    terminals_->SetChannelLimit(kChannels);
    terminals_->SetPorts(ports_);
    terminals_->SetProtocol(TerminalManager::kProtocolUnistim);
}

// portsRegistered_ is true only when the last RegisterPorts succeeded on every channel, so a
// partial registration is not undone here.
KestraMkIICommsEngineHost::~KestraMkIICommsEngineHost()
{
    if (portsRegistered_)
        UnregisterPorts();
}

uint8_t KestraMkIICommsEngineHost::EthernetState(int port) const
{
    // Port 0 is the low byte and port 1 the high byte; for example, word 0x0305 gives 5 for port 0
    // and 3 for port 1, and any other port gives 0.
    const uint16_t word = ethernetState_;
    return port == 0 ? static_cast<uint8_t>(word & 0xFF) : port == 1 ? static_cast<uint8_t>(word >> 8) : 0;
}

void KestraMkIICommsEngineHost::SetServerAddress(const IPAddressHolder& address)
{
    serverAddress_ = address;
    serverKnown_ = true;
}

bool KestraMkIICommsEngineHost::OnReply(const char* name, ReplyKind kind, const HostReply& r)
{
    if (kind == ReplyKind::Status) {
        // Set replies of the filters carry the channel before the status.
        const uint8_t status = r.Byte(r.PayloadLength() - 1);
        PluginLog().Printf("KestraMkIICommsEngineHost::%s=%s\n", name, status == 1 ? "OK" : "Error");
        return true;
    }
    const std::string n = name;
    if (n == "GotQueryFPGAHwType" || n == "GotQueryFPGAProgVersion" || n == "GotQueryFPGAProgType") {
        const char* field = n == "GotQueryFPGAHwType"        ? "szFPGAHwType"
                            : n == "GotQueryFPGAProgVersion" ? "szFPGAProgVersion"
                                                             : "szFPGAProgType";
        // The hardware type is read with length argument -1, and the two other FPGA texts with 5.
        PluginLog().Printf("KestraMkIICommsEngineHost::%s, %s='%s'\n", name, field,
                           Escaped(r.Text(0, n == "GotQueryFPGAHwType" ? -1 : 5)).c_str());
    } else if (n == "GotQueryDaughterCards") {
        PluginLog().Printf("KestraMkIICommsEngineHost::GotQueryDaughterCards = [%d, %d, %d, %d]\n", r.Byte(0),
                           r.Byte(1), r.Byte(2), r.Byte(3));
    } else if (n == "GotReadNVRAMInit") {
        PluginLog().Printf("KestraMkIICommsEngineHost::GotReadNVRAMInit Checksum=0x%04x\n", r.U32(0));
    } else if (n == "GotReadNVRAMBlock") {
        // nBytes is logged as the reply length minus 8.
        PluginLog().Printf("KestraMkIICommsEngineHost::GotReadNVRAMBlock Offset=0x%04x, nBytes=%d\n",
                           r.U32(1), r.length - 8);
    } else if (n == "GotWriteNVRAMBlock") {
        PluginLog().Printf("KestraMkIICommsEngineHost::GotWriteNVRAMBlock Flag=%d\n", r.Byte(0));
    } else if (n == "GotWriteNVRAMComplete") {
        PluginLog().Printf("KestraMkIICommsEngineHost::GotWriteNVRAMComplete Status=%d\n", r.Byte(0));
    } else {
        PluginLog().Printf("KestraMkIICommsEngineHost::%s\n", name);
    }
    return true;
}

bool KestraMkIICommsEngineHost::GotInitialize(uint8_t reason, const std::string& version, uint8_t mode)
{
    PluginLog().Printf(
        "KestraMkIICommsEngineHost::GotInitialize, Reboot Reason=%d, szBootLoaderVersion='%s', BootMode=%d\n",
        reason, Escaped(version).c_str(), mode);
    rebootReason_ = reason;
    bootLoaderVersion_ = version;
    bootMode_ = mode;
    return true;
}

bool KestraMkIICommsEngineHost::GotQueryFwVersion(const std::string& version)
{
    PluginLog().Printf("KestraMkIICommsEngineHost::GotQueryFwVersion, szFirmwareVersion='%s'\n",
                       Escaped(version).c_str());
    firmwareVersion_ = version;
    // The version is also handed to the capture device through SetVersion.
    SetVersion(version.c_str());
    return true;
}

bool KestraMkIICommsEngineHost::GotQuerySerialNumber(const std::string& text)
{
    PluginLog().Printf("KestraMkIICommsEngineHost::GotQuerySerialNumber, szSerialNumber='%s'\n",
                       Escaped(text).c_str());
    serialText_ = text;
    // strtoull reads decimal digits up to the first other character: "1234AB" gives 1234, and text
    // with no leading digit gives 0. The result becomes the terminal manager's serial base.
    serial_ = std::strtoull(text.c_str(), nullptr, 10);
    terminals_->SetSerialBase(static_cast<int64_t>(serial_.load()));
    return true;
}

bool KestraMkIICommsEngineHost::GotQueryChannels(uint8_t count)
{
    // The count is clamped to kChannels (12 becomes 8), but the raw count is logged.
    channelCount_ = count > kChannels ? kChannels : count;
    PluginLog().Printf("KestraMkIICommsEngineHost::GotQueryChannels=%d\n", count);
    return true;
}

bool KestraMkIICommsEngineHost::GotEthernetStatus(uint8_t port, uint8_t state)
{
    // Only ports 0 and 1 are kept; other ports are still accepted.
    if (port > 1)
        return true;
    uint16_t word = ethernetState_;
    // Only this port's byte is replaced. For example, word 0x0305 with port 1 and state 0x07
    // becomes 0x0705. Every channel's link text is then the whole word in decimal, "1797".
    word = port == 0 ? static_cast<uint16_t>((word & 0xFF00) | state)
                     : static_cast<uint16_t>((word & 0x00FF) | state << 8);
    ethernetState_ = word;
    const std::string text = std::to_string(word);
    for (int i = 0; i < channelCount_ && i < kChannels; ++i)
        ports_[i].SetLinkStatusText(text.c_str());
    // Bit 0 of the state is logged as Active and bits 1–2 index the speeds. For example, state
    // 0x05 logs Active=1 and 1Gbps. The mask keeps the index within the four entries.
    static const char* kSpeeds[] = {"10Mbps", "100Mbps", "1Gbps", "10Gbps"};
    PluginLog().Printf("Verrik Ethernet %d Active=%d, Speed=%s\n", port, state & 1,
                       kSpeeds[(state >> 1) & 3]);
    return true;
}

bool KestraMkIICommsEngineHost::GotSendFirmwareBlock(uint8_t status)
{
    // A block status of 1 means Ok, while a completion status of 0 means Complete; the two senses
    // are opposite.
    PluginLog().Printf("KestraMkIICommsEngineHost::GotSendFirmwareBlock %s\n", status == 1 ? "Ok" : "Resend");
    return true;
}

bool KestraMkIICommsEngineHost::GotSendFirmwareComplete(uint8_t status)
{
    PluginLog().Printf("KestraMkIICommsEngineHost::GotSendFirmwareComplete %s\n",
                       status == 0 ? "Complete" : "Error");
    return true;
}

bool KestraMkIICommsEngineHost::GotRequestFwChecksum(uint32_t value)
{
    // Only the firmware checksum is kept for LastChecksum; the FPGA checksum below is only logged.
    lastChecksum_ = value;
    PluginLog().Printf("KestraMkIICommsEngineHost::GotRequestFwChecksum=0x%04x\n", value);
    return true;
}

bool KestraMkIICommsEngineHost::GotSendFPGABlock(uint8_t status)
{
    PluginLog().Printf("KestraMkIICommsEngineHost::GotSendFPGABlock %s\n", status == 1 ? "Ok" : "Resend");
    return true;
}

bool KestraMkIICommsEngineHost::GotSendFPGAComplete(uint8_t status)
{
    PluginLog().Printf("KestraMkIICommsEngineHost::GotSendFPGAComplete %s\n",
                       status == 0 ? "Complete" : "Error");
    return true;
}

bool KestraMkIICommsEngineHost::GotRequestFPGAChecksum(uint32_t value)
{
    PluginLog().Printf("KestraMkIICommsEngineHost::GotRequestFPGAChecksum=0x%04x\n", value);
    return true;
}

bool KestraMkIICommsEngineHost::GotTextData(int, uint8_t, const std::string&)
{
    // Text data is accepted and dropped.
    return true;
}

bool KestraMkIICommsEngineHost::GotDebugData(int, int length, const uint8_t* payload)
{
    const std::string all(reinterpret_cast<const char*>(payload), static_cast<size_t>(length));
    if (all.size() > 1 && all.compare(1, 9, "I'm Alive") == 0) {
        const auto now = std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastKeepAlive_).count();
        PluginLog().Printf("KestraMkIICommsEngineHost::LastDebugData: %d mSec ago '%s'\n",
                           static_cast<int>(ms), Escaped(lastDebug_).c_str());
        PluginLog().Printf("KestraMkIICommsEngineHost::GotDebugData: Level=0x%02x '%s'\n", payload[0],
                           Escaped(all.substr(1)).c_str());
        lastKeepAlive_ = now;
        return true;
    }
    // Line by line from the level byte on, each at most 131 characters; the character after
    // each line feed is skipped, and a longer line is cut and ends the output.
    size_t pos = 0;
    // Example: "\x01abc\n\x01def" logs "\x01abc", then skips the line feed and the byte after it,
    // then logs "def". A line over 131 characters is logged cut and stops the loop.
    while (pos < all.size()) {
        const size_t feed = all.find('\n', pos);
        const size_t end = feed == std::string::npos ? all.size() : feed;
        const bool tooLong = end - pos > 131;
        PluginLog().Printf(">>> VERRIK >>> %s\n",
                           Escaped(all.substr(pos, std::min<size_t>(end - pos, 131))).c_str());
        if (tooLong || feed == std::string::npos)
            break;
        pos = feed + 2;
    }
    return true;
}
