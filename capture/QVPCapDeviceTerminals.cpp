// The capture device's terminal database: built with the device, it decides the channels
// and port numbers in normal mode, takes every queued packet through ProcessPacket and
// serves the device controls that concern it.
#include "capture/Port.h"
#include "capture/ProcessPacket.h"
#include "capture/QVPCapDevice.h"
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
    if (!setupMode_) channels_ = terminals_->Configure(static_cast<int64_t>(serial_), channels_);
}

void QVPCapDevice::NumberPorts()
{
    if (setupMode_) {
        for (int i = 0; i < channels_; ++i) ports_[i].SetPortNumber(static_cast<int>(serial_ + i));
        return;
    }
    for (const auto& terminal : terminals_->Terminals())
        if (terminal->channel < channels_) ports_[terminal->channel].SetPortNumber(static_cast<int>(terminal->serial));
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
    std::lock_guard<std::mutex> hold(terminalsLock_);
    for (const auto& packet : batch_) HandOver(*packet);
}

void QVPCapDevice::ProcessLocked(const CQVIP& packet, bool fromServer)
{
    ProcessPacket(packet, *terminals_, setupMode_, fromServer, static_cast<int64_t>(serial_), ports_, nullptr);
}

int QVPCapDevice::OnTerminalControl(int code, const std::string& value)
{
    HeldDeliveries held;
    std::lock_guard<std::mutex> hold(terminalsLock_);
    if (code == 0) terminals_->Clear(false);
    if (code == 10) terminals_->SetDeviceFlag(!value.empty());
    return 0;
}
