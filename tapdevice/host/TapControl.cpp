#include "tapdevice/host/TapControl.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "capture/PluginLog.h"
#include "capture/TerminalManager.h"
#include "common/HexDump.h"
#include "common/LittleEndian.h"
#include "common/QVSysUtils.h"
#include "common/QVThread.h"
#include "platform/Folders.h"
#include "tapdevice/host/SleepingTapPorts.h"
#include "tapdevice/host/TapRetry.h"
#include "tapdevice/host/USBDetect.h"
#include "tapdevice/host/USBDev.h"

namespace {

constexpr int kMaxTries = 5;

// A tap gone from the bus is not connected; one put away for the machine's sleep is merely no
// longer initialised, which asks the host for no recovery; any other end is a device error.
int ClosingStatus(KestraMkIICommsEngineHostUSB& host)
{
    if (host.Unplugged())
        return DEVICE_STATUS_NOT_CONNECTED;
    return host.StoppedForSleep() ? DEVICE_STATUS_NOT_INITIALISED : DEVICE_STATUS_INIT_ERROR;
}

// Waits for one reply of any kind; 0 a message was handled, 1 time-out, -1 stop.
int Await(USBDev& dev, int timeoutMs, CommsMessagePtr& m)
{
    return dev.ReceiveMess(m, timeoutMs);
}

bool Push(USBDev& dev, int cls, int sub, int flag, std::vector<uint8_t> payload = {})
{
    auto* host = dev.Host();
    CommsMessage m(cls, sub, flag, static_cast<int>(payload.size()),
                   payload.empty() ? nullptr : payload.data());
    return host->SendMessage(m.data.data(), static_cast<int>(m.length));
}

// The first message of a transfer of this class and total length (subtype -1: any).
const uint8_t* FindReply(const CommsMessagePtr& transfer, int cls, int sub, int length)
{
    const uint8_t* found = nullptr;
    if (transfer)
        ForEachMessage(transfer->data.data(), static_cast<int>(transfer->length), [&](const MessageSpan& m) {
            if (m.Class() == cls && (sub < 0 || m.Subtype() == sub) && m.length == length)
                found = m.bytes;
            return !found;
        });
    return found;
}

// The header of the last whole message of a transfer, or its first three bytes.
std::array<int, 3> LastHeader(const CommsMessage& transfer)
{
    const uint8_t* last = transfer.length >= 3 ? transfer.data.data() : nullptr;
    ForEachMessage(transfer.data.data(), static_cast<int>(transfer.length), [&](const MessageSpan& m) {
        last = m.bytes;
        return true;
    });
    if (!last)
        return {0, 0, 0};
    return {last[0], last[1], last[2]};
}

int ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
            .count());
}

// Asks a start-up query and waits for its reply; a request or reply lost on the way is asked
// for again within the same wait, so one lost transfer does not leave the tap unknown.
// 0 when the reply came, 1 when it did not, -1 on stop.
int Ask(USBDev& dev, int cls, int sub, int waitMs)
{
    const auto start = std::chrono::steady_clock::now();
    const int asks = std::max(USBDev::Timing().asks, 1);
    int result = 1;
    for (int ask = 1; ask <= asks; ++ask) {
        Push(dev, cls, sub, 0);
        const int until = static_cast<int>(static_cast<int64_t>(waitMs) * ask / asks);
        CommsMessagePtr m;
        result = dev.WaitForMessage(m, cls, sub, std::max(until - ElapsedMs(start), 1));
        if (result != 1)
            return result;
        if (ask < asks)
            PluginLog().Printf("Verrik did not answer query %d/%d, asking again.\n", cls, sub);
    }
    return result;
}

// A failure line of the tap's start-up, written once in a run of failures of the same kind.
void ReportFailure(const USBDev& dev, const std::string& line)
{
    if (TapRetry::Instance().FirstReport(dev.Name(), line))
        PluginLog().Print(line);
}

} // namespace

std::string& TapControl::FirmwareFolder()
{
    static std::string folder = (platform::InstallPrefix() / "lib/zyr/firmware").string();
    return folder;
}

TapFirmware TapControl::ChooseFirmware(int type)
{
    TapFirmware fw;
    const std::string folder = FirmwareFolder();
    if (FILE* f = std::fopen((folder + "/Verrik_Bulk.hex").c_str(), "rb")) {
        const bool ok = IntelHexRead(f, fw.image);
        std::fclose(f);
        if (ok) {
            PluginLog().Printf("Loaded firmware from Verrik_Bulk.hex\n");
            fw.version = "02.56", fw.major = 2, fw.minor = 56;
            return fw;
        }
    }
    if (type != 0 && type != 1)
        PluginLog().Printf("*** ERROR *** Unknown device type, assuming Verrik v1.\n");
    const bool second = type == 1;
    fw.version = second ? "03.00" : "02.69";
    fw.major = second ? 3 : 2;
    fw.minor = second ? 0 : 69;
    FILE* f = std::fopen((folder + (second ? "/VerrikII.hex" : "/Verrik.hex")).c_str(), "rb");
    if (f) {
        IntelHexRead(f, fw.image);
        std::fclose(f);
    }
    fw.image.loadAddress = 0x08004000;
    fw.image.startAddress = second ? 0x08004131 : 0x080040ED;
    return fw;
}

bool TapControl::Initialise(USBDev& dev, int& lastResult, std::array<int, 3>& lastHeader)
{
    auto* host = dev.Host();
    static const CommsMessage request(0, 0, 0, 0, nullptr);
    lastHeader = LastHeader(request);
    CommsMessagePtr received;
    for (int attempt = 0; attempt < 10 && host->BootMode() == 255; ++attempt) {
        host->SendMessage(request.data.data(), static_cast<int>(request.length));
        CommsMessagePtr m;
        lastResult = dev.WaitForMessage(m, 0, 0, USBDev::Timing().initialiseWaitMs);
        if (m)
            received = m;
        if (host->StopRequested())
            break;
    }
    if (received)
        lastHeader = LastHeader(*received);
    return host->BootMode() != 255;
}

void TapControl::GiveUp(USBDev& dev)
{
    dev.Host()->SetStatusAll(DEVICE_STATUS_INIT_ERROR);
    dev.Host()->WaitForDelivery();
    dev.Host()->UnregisterPorts();
}

int TapControl::Restart(USBDev& dev)
{
    Push(dev, 2, 8, 0);
    // The restarting tap leaves the bus and its threads are stopped by its removal. One that
    // stays is reset and given up, so that its control thread never waits for ever.
    if (dev.Host()->StopEvent().Wait(USBDev::Timing().restartWaitMs))
        return 0;
    PluginLog().Printf("*** ERROR *** Verrik did not restart within %d ms.\n",
                       USBDev::Timing().restartWaitMs);
    dev.GiveUpAsZombie();
    return 1;
}

bool TapControl::TransferFirmware(USBDev& dev, const FirmwareImage& image)
{
    const uint32_t length = static_cast<uint32_t>(image.bytes.size());
    const uint16_t check = CRC16X25(image.bytes.data(), static_cast<int>(length));
    std::vector<uint8_t> init(16);
    le::Put32(init.data(), length);
    le::Put32(init.data() + 4, image.loadAddress);
    le::Put32(init.data() + 8, image.startAddress);
    le::Put32(init.data() + 12, check);
    Push(dev, 2, 0, 0, init);
    PluginLog().Printf("Firmware data: len: %d, ELAR: 0x%08X, SLAR: 0x%08X, FCS: 0x%04x.\n", length,
                       image.loadAddress, image.startAddress, check);
    CommsMessagePtr m;
    Await(dev, USBDev::Timing().replyWaitMs, m);
    auto* host = dev.Host();
    const double step = length ? 46.0 * 512 / length : 0;
    double progress = 53;
    uint32_t offset = 0;
    int tries = 0;
    bool complete = true;
    while (offset < length && !host->StopRequested()) {
        const uint32_t n = std::min<uint32_t>(length - offset, 512);
        std::vector<uint8_t> block(5);
        le::Put32(block.data() + 1, offset);
        block.insert(block.end(), image.bytes.begin() + offset, image.bytes.begin() + offset + n);
        Push(dev, 2, 1, 0, block);
        CommsMessagePtr reply;
        const int r = Await(dev, USBDev::Timing().blockWaitMs, reply);
        bool failed = false;
        if (r == 1) {
            PluginLog().Printf("Firmware Block Timeout\n");
            failed = true;
        } else if (const uint8_t* status = r == 0 ? FindReply(reply, 2, -1, 4) : nullptr) {
            if (status[3] == 1 || n < 512) {
                host->SetStatusAll(static_cast<int>(progress));
                progress += step, offset += n, tries = 0;
            } else {
                failed = true;
            }
        } else if (r < 0) {
            complete = false;
            break;
        }
        if (failed && ++tries >= kMaxTries) {
            PluginLog().Printf("Firmware block transfer failed.  aborting after %d tries.\n", tries);
            complete = false;
            break;
        }
        if (failed)
            PluginLog().Printf("Firmware block transfer failed.  Retrying.\n");
    }
    host->SetStatusAll(static_cast<int>(progress));
    Push(dev, 2, 3, 0);
    CommsMessagePtr reply;
    Await(dev, USBDev::Timing().blockWaitMs, reply);
    host->SetStatusAll(static_cast<int>(progress + 1));
    if (const uint8_t* checksum = FindReply(reply, 2, 3, 7)) {
        const uint32_t value = le::Get32(checksum + 3);
        if (value != check) {
            PluginLog().Printf("Invalid Firmware checksum=0x%04x\n", value);
            return false;
        }
        return complete;
    }
    return false;
}

int TapControl::USBClientSlow(USBDev& dev)
{
    auto* host = dev.Host();
    if (!TapDeviceMap::Instance().Find(dev.Name()))
        return 1;
    PluginLog().Printf("USBClientSlow Starting up (id=0x%08x)\n", CurrentThreadId());
    CommsMessagePtr m;
    while (dev.ReceiveMess(m, USBDev::Timing().drainWaitMs) == 0) {
    }
    int lastResult = 1;
    std::array<int, 3> header{};
    if (!Initialise(dev, lastResult, header)) {
        // Removed while it was asked (unplugged, or the machine going to sleep): no failure.
        if (host->StopRequested())
            return Gone(dev);
        ReportFailure(dev, FormatText("USBClientSlow BootMode Error, (Timeout=%d, Mess=%d %d %d)\n",
                                      lastResult, header[0], header[1], header[2]));
        if (host->HasDevice() && !SystemSuspended())
            host->Transport().Reset();
        GiveUp(dev);
        return 1;
    }
    while (dev.ReceiveMess(m, USBDev::Timing().drainWaitMs) == 0) {
    }
    const char* unanswered = nullptr;
    for (const auto& [sub, name] : {std::pair{4, "SerialNumber"}, {0, "FwVersion"}, {20, "Channels"}}) {
        if (Ask(dev, 1, sub, USBDev::Timing().replyWaitMs) != 0 && !unanswered)
            unanswered = name;
    }
    if (host->StopRequested())
        return Gone(dev);
    // An application tap that left a start-up query unanswered has no known serial number,
    // version or channel count to be configured with: it is reported failed and reset.
    if (unanswered && host->BootMode() == 1) {
        ReportFailure(dev, FormatText("*** ERROR *** Verrik did not answer the %s query.\n", unanswered));
        if (host->HasDevice() && !SystemSuspended())
            host->Transport().Reset();
        GiveUp(dev);
        return 1;
    }
    int major = 0, minor = 0;
    const bool versionRead = std::sscanf(host->FirmwareVersion().c_str(), "%2d.%2d", &major, &minor) == 2;
    PluginLog().Printf("Verrik Firmware version: %s\n", host->FirmwareVersion().c_str());
    PluginLog().Printf("Verrik Bootloader version: %s\n", host->BootLoaderVersion().c_str());
    PluginLog().Printf("Verrik Serial No: %d\n",
                       static_cast<int>(static_cast<uint32_t>(host->SerialNumber())));
    PluginLog().Printf("Verrik No Channels: %d\n", host->ChannelCount());
    // Back after a sleep: its ports take over from their stand-ins, which said "not
    // initialised", with a start-up status rather than the one of a device never started.
    const int firstNumber = static_cast<int>(host->SerialNumber());
    if (SleepingTapPorts::Instance().Holds(dev.Name(), firstNumber, host->ChannelCount()))
        host->SetStatusAll(50);
    host->RegisterPorts(0);
    for (int i = 0; i < host->ChannelCount(); ++i)
        host->Port(i).SetPortNumber(static_cast<int>(host->SerialNumber() + i));
    SleepingTapPorts::Instance().Release(dev.Name(), firstNumber, host->ChannelCount());
    const TapFirmware fw = ChooseFirmware(dev.Type());
    const bool skip = host->Setting("SkipFirmwareCheck") == "true";
    PluginLog().Printf("SkipFirmwareCheck=%s\n", skip ? "true" : "false");
    if (host->BootMode() == 1) {
        PluginLog().Printf("Application Mode (Reason=%d)\n", host->RebootReason());
        if (skip || (versionRead && major == fw.major && minor == fw.minor)) {
            if (host->SerialNumber() != 0)
                host->SetStatusAll(50);
            PluginLog().Printf("Skipping firmware update, Current Version='%s', New Version='%s'\n",
                               host->FirmwareVersion().c_str(), fw.version.c_str());
            return Configure(dev);
        }
        // Without an image to load, a restart into the boot loader would only bring the tap
        // back with the same firmware, for ever: it runs with what it has.
        if (fw.image.bytes.empty()) {
            PluginLog().Printf("No firmware image for this Verrik, keeping Current Version='%s'\n",
                               host->FirmwareVersion().c_str());
            if (host->SerialNumber() != 0)
                host->SetStatusAll(50);
            return Configure(dev);
        }
        PluginLog().Printf("Updating firmware, Current Version='%s', New Version='%s', Rebooting\n",
                           host->FirmwareVersion().c_str(), fw.version.c_str());
        GiveUp(dev);
        return Restart(dev);
    }
    if (skip) {
        PluginLog().Printf("Bootloader Mode (Reason=%d).  Restarting to appliocation mode.\n",
                           host->RebootReason());
    } else if (fw.image.bytes.empty()) {
        PluginLog().Printf("Bootloader Mode (Reason=%d)\n", host->RebootReason());
        PluginLog().Printf("No firmware image for this Verrik, restarting to application mode.\n");
    } else {
        PluginLog().Printf("Bootloader Mode (Reason=%d)\n", host->RebootReason());
        PluginLog().Printf("Updating firmware, Current Version='%s', New Version='%s'\n",
                           host->FirmwareVersion().c_str(), fw.version.c_str());
        TransferFirmware(dev, fw.image);
    }
    GiveUp(dev);
    return Restart(dev);
}

namespace {

struct FilterTables
{
    std::array<std::array<uint8_t, 8>, 8> mac;
    std::array<uint16_t, 8> sipPort;
    std::array<std::array<uint8_t, 4>, 8> ipv4;
    std::array<std::array<uint8_t, 16>, 8> ipv6;
    std::array<uint16_t, 8> vlan;
    FilterTables()
    {
        for (auto& m : mac)
            m.fill(0xFF);
        sipPort.fill(0xFFFF);
        for (auto& a : ipv4)
            a.fill(0xFF);
        for (auto& a : ipv6)
            a.fill(0xFF);
        vlan.fill(0xFFFF);
    }
};

int ParseIPProtocol(const std::string& text)
{
    const int value = text.empty() ? 3 : std::atoi(text.c_str());
    return value == 1 || value == 2 || value == 3 || value == 255 ? value : 3;
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> head, const uint8_t* data = nullptr, size_t n = 0)
{
    std::vector<uint8_t> v(head);
    if (data)
        v.insert(v.end(), data, data + n);
    return v;
}

std::vector<uint8_t> U16(uint8_t ch, uint16_t value)
{
    return {ch, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

} // namespace

// Fills the per-channel filter tables from the phones configured for this tap, in the order
// of their numbers; a tap in setup mode keeps every channel open.
static FilterTables TablesFor(KestraMkIICommsEngineHost& host, int& count, bool setupMode)
{
    FilterTables t;
    TerminalManager& terms = host.Terminals();
    if (setupMode) {
        count = host.ChannelCount();
        return t;
    }
    count = terms.Configure(static_cast<int64_t>(host.SerialNumber()), host.ChannelCount());
    auto phones = terms.Terminals();
    std::sort(phones.begin(), phones.end(),
              [](const auto& a, const auto& b) { return a->serial < b->serial; });
    for (int k = 0; k < count && k < static_cast<int>(phones.size()) && k < 8; ++k) {
        const Terminal& p = *phones[static_cast<size_t>(k)];
        if (terms.FilterOnVLAN())
            t.vlan[k] = p.vlan;
        if (terms.FilterOnPort())
            t.sipPort[k] = p.port;
        if (terms.FilterOnIP()) {
            if (p.ipv4)
                for (int i = 0; i < 4; ++i)
                    t.ipv4[k][i] = static_cast<uint8_t>(p.address.V4(i));
            else
                std::memcpy(t.ipv6[k].data(), p.address.raw.data(), 16);
        }
        if (terms.FilterOnMAC() && p.mac != 0) {
            // Byte i of a MAC value is the address's i-th byte in frame order.
            for (int i = 0; i < 6; ++i)
                t.mac[k][i] = static_cast<uint8_t>(p.mac >> (8 * i));
        }
    }
    return t;
}

double TapControl::SendFilters(USBDev& dev, int count, bool setupMode, int ipProtocol)
{
    auto* host = dev.Host();
    const FilterTables t = TablesFor(*host, count, setupMode);
    host->SetStatusAll(52);
    double progress = 53;
    const double step = count > 0 ? 43.0 / (count * 11) : 0;
    const std::array<uint8_t, 16> none16 = [] {
        std::array<uint8_t, 16> a;
        a.fill(0xFF);
        return a;
    }();
    for (int c = 0; c < count && c < 8; ++c) {
        const uint8_t ch = static_cast<uint8_t>(c);
        const std::vector<std::pair<int, std::vector<uint8_t>>> requests = {
            {30, Bytes({ch}, t.mac[c].data(), 8)},
            {31, U16(ch, t.sipPort[c])},
            {32,
             [&] {
                 auto v = Bytes({ch}, t.ipv4[c].data(), 4);
                 v.push_back(24);
                 return v;
             }()},
            {33,
             [&] {
                 auto v = Bytes({ch}, t.ipv6[c].data(), 16);
                 v.push_back(255);
                 return v;
             }()},
            {41, Bytes({ch, static_cast<uint8_t>(ipProtocol)})},
            {34, U16(ch, t.vlan[c])},
            {35, Bytes({ch})},
            {36, U16(ch, 0)},
            {37, U16(ch, 0)},
            {38, Bytes({ch, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
            {39,
             [&] {
                 auto v = Bytes({ch}, none16.data(), 16);
                 v.push_back(0xFF);
                 return v;
             }()},
        };
        for (const auto& [sub, payload] : requests) {
            if (!Request(dev, 1, sub, 1, payload))
                return -1;
            host->SetStatusAll(static_cast<int>(progress));
            progress += step;
        }
    }
    return progress;
}

bool TapControl::Request(USBDev& dev, int cls, int sub, int flag, std::vector<uint8_t> payload)
{
    // A write that finds the device gone stops the tap's threads, and so does a reader that
    // saw it first: nothing more is written to it.
    if (dev.Host()->StopRequested() ||
        (!Push(dev, cls, sub, flag, std::move(payload)) && dev.Host()->StopRequested()))
        return false;
    CommsMessagePtr m;
    return Await(dev, USBDev::Timing().replyWaitMs, m) >= 0;
}

void TapControl::Closed(USBDev& dev, int status)
{
    auto* host = dev.Host();
    host->SetStatusAll(status);
    // Put away for the sleep: its port numbers keep saying so until the tap is back, and the
    // stand-ins take over what the poll thread has not told by then (the sleep is not held up).
    const bool putAway = status == DEVICE_STATUS_NOT_INITIALISED && host->StoppedForSleep();
    host->WaitForDelivery(putAway);
    if (putAway) {
        std::vector<CPort*> ports;
        for (int i = 0; i < host->ChannelCount(); ++i)
            ports.push_back(&host->Port(i));
        SleepingTapPorts::Instance().Keep(dev.Name(), ports);
    }
    host->UnregisterPorts();
}

int TapControl::Gone(USBDev& dev)
{
    PluginLog().Printf("Verrik unplugged during start-up\n");
    // A tap that never came up ends as failed, as the host has always been told, unless it was
    // put away for the machine's sleep.
    Closed(dev, dev.Host()->StoppedForSleep() ? DEVICE_STATUS_NOT_INITIALISED : DEVICE_STATUS_INIT_ERROR);
    // Found gone by its own transfers as it starts after a wake, before it registered its
    // ports: it is not back, and while it stays on the bus it stays in the map without a start
    // of its own, so nothing else would end its stand-ins. They say "not connected", as for a
    // tap pulled out while the machine slept. (Stopped by the plug-in's close, they go without
    // a word when the detect thread ends.)
    if (dev.Host()->Unplugged() && !dev.Host()->StoppedForSleep())
        SleepingTapPorts::Instance().Gone(dev.Name());
    PluginLog().Printf("Verrik Closed\n");
    return 0;
}

int TapControl::Configure(USBDev& dev)
{
    auto* host = dev.Host();
    if (!Request(dev, 1, 20, 0))
        return Gone(dev);
    host->SetStatusAll(51);
    const bool setupMode = host->Setting("SetupMode") == "true";
    host->Terminals().SetProtocol(TerminalManager::kProtocolUnistim);
    PluginLog().Printf("VOIPProtocol=%s\n", "UNISTIM");
    const int ipProtocol = ParseIPProtocol(host->Setting("IPProtocol"));
    PluginLog().Printf("IPProtocol=%d\n", ipProtocol);
    PluginLog().Printf("SetupMode=%s\n", setupMode ? "true" : "false");
    const std::string diagText = host->Setting("USBDiagLevel");
    const int diagLevel = diagText.empty() ? 0 : std::atoi(diagText.c_str());
    PluginLog().Printf("USBDiagLevel=%d\n", diagLevel);
    host->SetSetupMode(setupMode);
    const std::string server = host->Setting("ServerIPAddr");
    if (!server.empty()) {
        PluginLog().Printf("ServerIPAddr=%s\n", server.c_str());
        IPAddressHolder address;
        if (CQVIP::ParseIPAddress(server, address, server.find(':') != std::string::npos ? 6 : 4))
            host->SetServerAddress(address);
    }
    double progress = SendFilters(dev, 0, setupMode, ipProtocol);
    if (progress < 0)
        return Gone(dev);
    const std::vector<std::pair<std::array<int, 3>, std::vector<uint8_t>>> closing = {
        {{1, 16, 1}, {static_cast<uint8_t>(diagLevel)}},
        {{4, 0, 0}, {5}},
        {{4, 0, 1}, {5}},
        {{6, 0, 0}, {7}},
        {{6, 0, 1}, {7}},
        {{1, 40, 0}, {0}},
    };
    for (const auto& [head, payload] : closing) {
        if (!Request(dev, head[0], head[1], head[2], payload))
            return Gone(dev);
        host->SetStatusAll(static_cast<int>(progress));
        progress += 1;
    }
    if (!Request(dev, 1, 40, 0, {1}))
        return Gone(dev);
    host->SetStatusAll(DEVICE_STATUS_READY);
    if (!setupMode)
        host->Terminals().PublishTerminals();
    PluginLog().Printf("Verrik Ready\n");
    TapRetry::Instance().Started(dev.Name());
    host->SetReady(true);
    dev.ReceiveAllMess();
    // Whatever ended the loop (the tap pulled out, the machine going to sleep, a silent tap
    // given up), the host sees its calls end, with their audio, before the tap's status.
    host->EndCalls();
    Closed(dev, ClosingStatus(*host));
    PluginLog().Printf("Verrik Closed\n");
    return dev.ControlExitCode();
}
