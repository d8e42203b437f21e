/*
 * A fake capture device for tests that owns a number of two-channel ports with consecutive numbers
 * and registers them with a given port manager. It records the monitor and device-control calls
 * forwarded to it so tests can check them. The manager is held by reference and must outlive the
 * device, whose destructor unregisters the ports.
 */
#pragma once
// A capture device for tests: owns n two-channel ports numbered first..first+n-1, registers
// them with a port manager and records what the API forwards to it.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capture/Device.h"
#include "capture/DualChannelPort.h"
#include "capture/PortManager.h"

class TestDevice : public CDevice
{
public:
    TestDevice(CPortManager& manager, int count, int firstNumber, int type = 6)
        : manager_(manager), type_(type)
    {
        m_name = "Ether";
        SetVersion("libpcap 1.10.3 extra");
        SetVersion2("second");
        for (int i = 0; i < count; ++i) {
            ports.push_back(std::make_unique<CDualChannelPort>());
            ports.back()->SetPortNumber(firstNumber + i);
        }
    }
    ~TestDevice() override { UnregisterPorts(); }

    // Each port is registered with its index, and every port is tried even after one fails,
    // because the call comes before `&& all`. The result is true only if every registration
    // returned 1.
    bool RegisterPorts(int) override
    {
        bool all = true;
        for (size_t i = 0; i < ports.size(); ++i)
            all = manager_.RegisterPort(ports[i].get(), this, static_cast<int>(i)) == 1 && all;
        return all;
    }
    bool UnregisterPorts() override
    {
        bool all = true;
        for (auto& p : ports)
            all = manager_.UnregisterPort(p.get()) == 1 && all;
        return all;
    }
    int GetType() override { return type_; }
    // With no ports the status is -1; otherwise it is the first port's status.
    int GetStatus() override { return ports.empty() ? -1 : ports[0]->GetStatus(); }
    void OnAudioMonitor() override { ++audioMonitorCalls; }
    void OnControlMonitor(int on) override { lastControlMonitor = on; }
    // Stores the arguments as "port:code:text", with an empty text for null, and always returns 5.
    int DeviceCtrl(int port, int code, const char* text) override
    {
        ++deviceCtrlCalls;
        lastCtrl = std::to_string(port) + ":" + std::to_string(code) + ":" + (text ? text : "");
        return 5;
    }
    void SetRTPFilter(int, const uint8_t*, int, int) override {}
    void ClearRTPFilter(int) override {}

    std::vector<std::unique_ptr<CDualChannelPort>> ports;
    std::atomic<int> audioMonitorCalls{0};
    std::atomic<int> lastControlMonitor{-1};
    std::atomic<int> deviceCtrlCalls{0};
    std::string lastCtrl;

private:
    CPortManager& manager_;
    int type_;
};
