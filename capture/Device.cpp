/*
 * Default CDevice behaviour for subclasses that do not override it: registration always succeeds,
 * the type is 0, the status is not connected and the hooks do nothing.
 */
#include "capture/Device.h"

#include <cstring>

#include "capture/MultiZyR.h"

CDevice::CDevice() : m_name("n/a") {}

CDevice::~CDevice() = default;

bool CDevice::RegisterPorts(int)
{
    return true;
}
bool CDevice::UnregisterPorts()
{
    return true;
}
int CDevice::GetType()
{
    return 0;
}
int CDevice::GetStatus()
{
    return DEVICE_STATUS_NOT_CONNECTED;
}
void CDevice::OnAudioMonitor() {}

void CDevice::FlushCallAudio(const CPort*) {}

void CDevice::SetVersion(const char* text)
{
    // Null gives an empty text; the last byte is set because strncpy leaves no terminator when it
    // cuts.
    std::strncpy(m_version, text ? text : "", sizeof m_version - 1);
    m_version[sizeof m_version - 1] = 0;
}

void CDevice::SetVersion2(const char* text)
{
    std::strncpy(m_version2, text ? text : "", sizeof m_version2 - 1);
    m_version2[sizeof m_version2 - 1] = 0;
}
