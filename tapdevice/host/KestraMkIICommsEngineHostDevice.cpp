// The tap host as a capture device: its ports, the frames it taps, the pcap log, the busy
// poll and device control.
#include <algorithm>
#include <cstring>

#include "capture/PluginLog.h"
#include "capture/PortManager.h"
#include "capture/ProcessPacket.h"
#include "capture/QVPcap.h"
#include "capture/TerminalManager.h"
#include "common/QVSysUtils.h"
#include "tapdevice/host/KestraMkIICommsEngineHost.h"

// Only min(channelCount_, kChannels) ports are registered. A failed slot is logged and the loop
// goes on, but portsRegistered_ is set only if every slot succeeded. With a count of 0, nothing is
// registered and the result is true.
bool KestraMkIICommsEngineHost::RegisterPorts(int)
{
    const int n = std::min(channelCount_.load(), kChannels);
    bool all = true;
    for (int i = 0; i < n; ++i) {
        if (CPortManager::Instance().RegisterPort(&ports_[i], this, i) <= 0) {
            PluginLog().Printf("KestraMkIICommsEngineHost: *** ERROR *** no free port slot for channel %d\n",
                               i);
            all = false;
        }
    }
    portsRegistered_ = all;
    return all;
}

bool KestraMkIICommsEngineHost::UnregisterPorts()
{
    bool all = true;
    // All eight ports are unregistered whatever the count. A failure makes the result false only
    // for a channel below channelCount_.
    for (int i = 0; i < kChannels; ++i)
        if (CPortManager::Instance().UnregisterPort(&ports_[i]) <= 0 && i < channelCount_)
            all = false;
    portsRegistered_ = false;
    return all;
}

void KestraMkIICommsEngineHost::SetStatusAll(int status)
{
    // A line per port: written as one.
    CQVLogger::Group lines(PluginLog());
    for (int i = 0; i < channelCount_ && i < kChannels; ++i)
        ports_[i].SetStatus(status);
}

void KestraMkIICommsEngineHost::WaitForDelivery(bool handedOn)
{
    const int n = std::min(channelCount_.load(), kChannels);
    // Work counts as pending while any reported channel has an immediate item queued or a status,
    // call-state or audio event pending; handedOn is passed through unchanged.
    CPortManager::Instance().WaitUntilTold(
        [&] {
            for (int i = 0; i < n; ++i) {
                if (ports_[i].HasImmediateQueued())
                    return true;
                for (const int event : {EVENT_STATUS, EVENT_CALL_STATE, EVENT_AUDIO})
                    if (ports_[i].IsEventPending(event))
                        return true;
            }
            return false;
        },
        handedOn);
}

void KestraMkIICommsEngineHost::EndCalls()
{
    // The wait follows the ending of calls, so the host has been told of the ended calls before
    // this returns.
    terminals_->EndOpenCalls();
    WaitForDelivery();
}

bool KestraMkIICommsEngineHost::PcapLogOpen() const
{
    std::lock_guard<std::mutex> g(lock_);
    return pcap_ != nullptr;
}

void KestraMkIICommsEngineHost::OnControlMonitor(int on)
{
    std::lock_guard<std::mutex> g(lock_);
    // Nothing happens outside setup mode, or when the request already matches the state. "On" with
    // no log opens one, and "off" with a log closes it.
    if (!setupMode_ || (on != 0) == (pcap_ != nullptr))
        return;
    if (pcap_) {
        pcap_->CloseQuiet();
        pcap_.reset();
        return;
    }
    // For example, serial 1234 writes "<log folder>/1234_log.pcap", and the serial is cut to 32
    // bits. If the open fails, pcap_ stays null and the next "on" tries again.
    const std::string path =
        QVSysUtils::GetLogFolder() + "/" + std::to_string(static_cast<uint32_t>(serial_)) + "_log.pcap";
    auto writer = std::make_shared<CQVPcap>();
    if (writer->OpenFile(path))
        pcap_ = writer;
}

int KestraMkIICommsEngineHost::DeviceCtrl(int number, int code, const char* text)
{
    const std::string value = text ? text : "";
    switch (code) {
    case VOIP_CMD_RESET_TERM_MAP:
        PluginLog().Printf("DeviceCtrl %d VOIP_CMD_RESET_TERM_MAP\n", number);
        // The table is the control thread's, which reads it for every frame: the reset is
        // made there, before the next frame.
        resetAsked_ = true;
        return 0;
    case VOIP_CMD_SET_IPPROTOCOL: {
        const int asked = std::atoi(value.c_str());
        // Only 1, 2, 3 and 255 are kept. Anything else, including text with no number (atoi gives
        // 0), becomes 1. One message per reported channel carries {channel, protocol}.
        const uint8_t protocol =
            static_cast<uint8_t>(asked == 1 || asked == 2 || asked == 3 || asked == 255 ? asked : 1);
        PluginLog().Printf("DeviceCtrl %d VOIP_CMD_SET_IPPROTOCOL=%s\n", number, value.c_str());
        for (int c = 0; c < channelCount_ && c < kChannels; ++c) {
            const uint8_t payload[2] = {static_cast<uint8_t>(c), protocol};
            QueueForSending(std::make_shared<CommsMessage>(1, 41, 1, 2, payload));
        }
        return 0;
    }
    // These codes are accepted and do nothing; unknown codes return -1.
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
        return 0;
    case VOIP_CMD_ENABLE_LOGGING:
        // Logging is on only for the exact text "true".
        PluginLog().SetEnabled(value == "true");
        PluginLog().Printf("DeviceCtrl %d VOIP_CMD_ENABLE_LOGGING=%s\n", number, value.c_str());
        return 0;
    case VOIP_CMD_ENABLE_PCAPFILE:
        PluginLog().Printf("DeviceCtrl %d VOIP_CMD_ENABLE_PCAPFILE=%s\n", number, value.c_str());
        return 0;
    case VOIP_CMD_TERMINAL_FLAG:
        // Any non-empty text sets the flag.
        terminals_->SetDeviceFlag(!value.empty());
        return 0;
    default:
        return -1;
    }
}

int KestraMkIICommsEngineHost::BusyPoll()
{
    bool any = false;
    // Hysteresis: a channel becomes busy only while the ports are registered and the line state is
    // 1 or 2 or the audio monitor is on. It then stays busy, even after the ports are
    // unregistered, until all three conditions clear.
    for (int c = 0; c < channelCount_ && c < kChannels; ++c) {
        const int state = phones_[c].LineState();
        const bool monitor = ports_[c].GetAudioMonitor() != 0;
        if (!busy_[c])
            busy_[c] = portsRegistered_ && (state == 1 || state == 2 || monitor);
        else if (state != 1 && state != 2 && !monitor)
            busy_[c] = false;
        any = any || busy_[c];
    }
    // The returned value lags by one poll. The first busy poll sets deviceBusy_ and returns 0,
    // later polls return 1, and the first idle poll clears deviceBusy_ but still returns 1.
    if (!deviceBusy_) {
        deviceBusy_ = portsRegistered_ && any;
        return 0;
    }
    deviceBusy_ = any;
    return 1;
}

bool KestraMkIICommsEngineHost::GotBChannelData(int, int length, const uint8_t* payload, bool more)
{
    return ChannelData(bChannel_, 'B', length, payload, more);
}

bool KestraMkIICommsEngineHost::GotDChannelData(int, int length, const uint8_t* payload, bool more)
{
    return ChannelData(dChannel_, 'D', length, payload, more);
}

// At most two segments make a frame; a frame whose head was lost is never forwarded.
bool KestraMkIICommsEngineHost::ChannelData(Reassembly& r, char side, int length, const uint8_t* payload,
                                            bool more)
{
    // Bytes that would pass the 2048-byte buffer drop what was collected, and this segment starts
    // afresh.
    if (r.fill + length > static_cast<int>(sizeof r.buffer)) {
        PluginLog().Printf("*** ERROR *** Tq4MkII: Got %c Channel Data: Receive buffer overrun len=%d\n",
                           side, r.fill + length);
        r.fill = 0;
    }
    // A segment marked "more" that arrives while bytes are already held drops them, and this
    // segment starts a new frame.
    if (more && r.fill != 0) {
        PluginLog().Printf(
            "*** ERROR *** Tq4MkII: Got %c Channel Data: fragmented packet is too large (> 2 segments).\n",
            side);
        r.fill = 0;
    }
    // A single segment larger than the buffer is dropped.
    if (length > static_cast<int>(sizeof r.buffer))
        return true;
    std::memcpy(r.buffer + r.fill, payload, static_cast<size_t>(length));
    r.fill += length;
    if (more)
        return true;
    const int frame = r.fill;
    // fill is cleared before the frame is handed on, so the next segment always starts a new
    // frame.
    r.fill = 0;
    HandleFrame(r.buffer, frame, side);
    return true;
}

void KestraMkIICommsEngineHost::HandleFrame(const uint8_t* frame, int length, char side)
{
    try {
        CQVIP packet;
        if (!packet.Parse(frame, static_cast<size_t>(length)))
            throw std::runtime_error("not a frame");
        // A frame counts as from the server only after SetServerAddress has been called.
        const bool fromServer = serverKnown_ && packet.CompareSourceAddress(serverAddress_);
        // Only D-channel frames go to the pcap log. lock_ is held because OnControlMonitor opens
        // and closes pcap_ from other threads.
        if (side == 'D') {
            std::lock_guard<std::mutex> g(lock_);
            if (pcap_)
                pcap_->WritePacket(packet);
        }
        const uint8_t* link = packet.LinkData();
        // Link bytes 6–11 are logged as the source MAC and bytes 0–5 as the destination.
        PluginLog().Printf("%c Channel packet: %s -> %s\n", side, CQVIP::MACToText(link + 6, false).c_str(),
                           CQVIP::MACToText(link, false).c_str());
        if (packet.IPVersion())
            PluginLog().Printf("                  %s -> %s\n", packet.SourceAddressText(false).c_str(),
                               packet.DestAddressText(false).c_str());
        PluginLog().Printf("                  Len:  %d\n", static_cast<int>(packet.Length()));
        // With a sink set, neither ProcessPacket nor the pending table reset runs.
        if (frameSink_) {
            frameSink_(packet, fromServer, side == 'D');
            return;
        }
        // exchange clears the flag, so each reset request runs once, before this frame is
        // processed.
        if (resetAsked_.exchange(false))
            terminals_->ResetTable();
        ProcessPacket(packet, *terminals_, setupMode_, fromServer, static_cast<int64_t>(serial_.load()),
                      ports_, this);
    } catch (const std::exception&) {
        // A parse failure is thrown into this same handler, so every failed frame is logged and
        // its raw bytes are dumped.
        PluginLog().Printf(
            "*** ERROR ***  Tq4MkII: Exception while processing %c Channel packet. Exception ignored.\n",
            side);
        Dump("Packet contents", length, frame, 16);
    }
}
