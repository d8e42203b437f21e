/*
 * Releases the library's objects made on first use, one after another, with the USB detect state
 * first and the plug-in log last.
 */
#include "capture/LibraryObjects.h"

#include "capture/PluginLog.h"
#include "capture/PortManager.h"
#include "capture/QVXMLSettings.h"
#include "capture/Settings.h"
#include "tapdevice/host/USBDetect.h"

void ReleaseLibraryObjects()
{
    ReleaseUSBDetect();
    CPortManager::ReleaseInstance(); // its destructor joins a thread still running
    capture::CSettings::ReleaseInstance();
    CQVXMLSettings::ReleaseInstance();
    ReleasePluginLog();
}
