// The capture device's terminal database: built with the device, it decides the channels
// and port numbers in normal mode, takes every queued packet through ProcessPacket and
// serves the device controls that concern it.
#include "capture/Port.h"
#include "capture/ProcessPacket.h"
#include "capture/QVPCapDevice.h"
#include "capture/StreamSettings.h"
#include "capture/TerminalManager.h"

void QVPCapDevice::CreateTerminals(const SettingsReader& settings)
{
    terminals_ = std::make_shared<TerminalManager>(settings);
    terminals_->SetDevice(this);
    terminals_->SetSerialBase(static_cast<int64_t>(serial_));
    terminals_->SetChannelLimit(channels_);
    terminals_->SetPorts(ports_);
    terminals_->SetProtocol(TerminalManager::kProtocolUnistim);
    // Normal mode records the configured phones only, one channel each.
    if (!setupMode_)
        channels_ = terminals_->Configure(static_cast<int64_t>(serial_), channels_);
}

void QVPCapDevice::NumberPorts()
{
    if (setupMode_) {
        for (int i = 0; i < channels_; ++i)
            ports_[i].SetPortNumber(static_cast<int>(serial_ + i));
        return;
    }
    for (const auto& terminal : terminals_->Terminals())
        if (terminal->channel < channels_)
            ports_[terminal->channel].SetPortNumber(static_cast<int>(terminal->serial));
}

// The host hears of what a packet or a control changed only after the terminals lock is
// released: the host's device controls wait for that lock while holding the port
// manager's, and its callbacks may read ports, which takes the port manager's. A drained
// batch takes the lock once (a lock and an unlock per packet were a few per cent of the
// worker): a control waits at most for a batch, a few milliseconds, and the host hears of
// the batch's changes in order once it is through.
void QVPCapDevice::ProcessWithTerminals()
{
    HeldDeliveries held;
    PauseTimeoutBatch settingsOnce;
    std::lock_guard<std::mutex> hold(terminalsLock_);
    for (size_t i = 0; i < batch_.size(); ++i) {
        if (i + kPrefetchAhead < batch_.size())
            Prefetch(*batch_[i + kPrefetchAhead]);
        HandOver(*batch_[i]);
    }
}

// The capture thread wrote a queued packet long ago (a batch holds up to a thousand), so
// the worker's first look at its parse, its headers and its audio waits for memory; asked
// for a few packets ahead, they are in the cache when their turn comes. The object's first
// lines hold the parse and the frame's start: a G.711 packet's headers and 160 bytes of audio.
void QVPCapDevice::Prefetch(const CQVIP& packet)
{
    constexpr size_t kLines = 6;
    const auto* bytes = reinterpret_cast<const char*>(&packet);
    for (size_t line = 0; line < kLines && line * 64 < sizeof(CQVIP); ++line)
        __builtin_prefetch(bytes + line * 64);
}

void QVPCapDevice::ProcessLocked(const CQVIP& packet, bool fromServer)
{
    ProcessPacket(packet, *terminals_, setupMode_, fromServer, static_cast<int64_t>(serial_), ports_,
                  nullptr);
}

// Under the terminals lock, as the worker decodes: the pump and the worker never meet in a
// stream. Packets still queued for the worker are a few milliseconds at most.
void QVPCapDevice::FlushCallAudio(const CPort* port)
{
    int channel = -1;
    for (int i = 0; port && i < channels_; ++i)
        if (&ports_[i] == port)
            channel = i;
    if (port && channel < 0)
        return;
    // No deliveries to hold: the pump only writes audio. (Holding them would touch the
    // deliveries' thread-local list on the host's thread, which keeps the library loaded
    // after the host unloads it.)
    std::lock_guard<std::mutex> hold(terminalsLock_);
    terminals_->PumpOpenCalls(channel);
}

int QVPCapDevice::OnTerminalControl(int code, const std::string& value)
{
    HeldDeliveries held;
    std::lock_guard<std::mutex> hold(terminalsLock_);
    if (code == VOIP_CMD_RESET_TERM_MAP)
        terminals_->ResetTable();
    if (code == VOIP_CMD_TERMINAL_FLAG)
        terminals_->SetDeviceFlag(!value.empty());
    return 0;
}
