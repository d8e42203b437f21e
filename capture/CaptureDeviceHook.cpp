#include "capture/CaptureDeviceHook.h"

#include "capture/QVPCapDevice.h"
#include "capture/sip/pcap_interface_list.h"

void OpenCaptureDevice(int index, const std::string& name)
{
    QVPCapDevice* device = index ? QVPCapDevice::Instance1() : QVPCapDevice::Instance0();
    if (!device)
        return;
    device->SetName(name);
    device->CQVThread::Start();
}

// A device that does not exist (its setting was given after the open) is built only to be
// deleted.
void CloseCaptureDevice(int index)
{
    delete (index ? QVPCapDevice::Instance1() : QVPCapDevice::Instance0());
}

void HandOverCapturedPackets()
{
    QVPCapDevice::HandOverReceivedAll();
}

void CloseCaptureIntake()
{
    QVPCapDevice::CloseIntakeAll();
}

int CaptureInterfaceEntry(int index, std::string& name, std::string& description)
{
    return qvn::net::InterfaceEntry(index, name, description);
}
