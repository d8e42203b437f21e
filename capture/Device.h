#pragma once
// CDevice: the capture source behind a port, as the port manager and the exported API see
// it. Each registered port slot names the CDevice that owns the port. Subclasses set the
// name and version texts before they register ports; nothing here changes afterwards, so
// the accessors need no lock.
#include <cstdint>

#include "capture/RefString.h"

class CPort;

class CDevice
{
public:
    CDevice();
    virtual ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // Registers/unregisters the device's ports with the port manager; true when all did.
    virtual bool RegisterPorts(int unused);
    virtual bool UnregisterPorts();
    virtual int GetType();   // 5 tap device, 6 capture device; 1, 4, 7 other models; 0 base
    virtual int GetStatus(); // DEVICE_STATUS_NOT_CONNECTED in the base
    // Called after the host changed a port's audio monitor mode.
    virtual void OnAudioMonitor();
    // Moves what the device still holds of the calls on the port (all ports with null) into
    // the port, where the host's next drain finds it; before the host stops listening.
    virtual void FlushCallAudio(const CPort* port);
    // Called after the host changed a port's control monitor flag.
    virtual void OnControlMonitor(int on) = 0;
    // MP_DeviceCtrl: the device's result (0 handled, -1 not served).
    virtual int DeviceCtrl(int port, int code, const char* text) = 0;
    // RTP filter of a call channel; address is a 16-byte address holder (IPv4: four 32-bit
    // octet values in address order).
    virtual void SetRTPFilter(int id, const uint8_t* address, int port, int secondPort) = 0;
    virtual void ClearRTPFilter(int id) = 0;

    const char* GetName() const { return m_name.c_str(); }
    const char* GetVersion() const { return m_version; }
    const char* GetVersion2() const { return m_version2; }

protected:
    void SetVersion(const char* text);  // cut to 12 characters
    void SetVersion2(const char* text); // cut to 63 characters

    CRefString m_name;
    char m_version[13] = {};
    char m_version2[64] = {};
};
