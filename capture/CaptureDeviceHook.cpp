#include "capture/CaptureDeviceHook.h"

#include "capture/PluginLog.h"

// Until the pcap capture device is built in, the plug-in opens no capture source.
void OpenCaptureDevice(int index, const std::string& name)
{
    PluginLog().Printf("Capture device %d '%s': no capture device is built in.\n", index, name.c_str());
}

void CloseCaptureDevice(int) {}

int CaptureInterfaceEntry(int, std::string&, std::string&) { return 0; }
