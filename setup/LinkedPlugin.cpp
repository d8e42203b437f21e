/*
 * Implements the plug-in interface over the linked capture library: each method passes its
 * arguments unchanged to the matching MP_ function and returns its result.
 */
#include "capture/MultiZyR.h"
#include "setup/PluginApi.h"

namespace zyrsetup {

void LinkedPlugin::Open()
{
    MP_Open();
}
void LinkedPlugin::Close()
{
    MP_Close();
}
void LinkedPlugin::SetCallback(Callback callback)
{
    MP_SetCallback(callback);
}

int LinkedPlugin::GetIntfName(int serial, int index, char* identifier, char* name)
{
    return MP_GetIntfName(serial, index, identifier, name);
}

std::string LinkedPlugin::GetCallInfo(int port, int item)
{
    // A null text from the library becomes an empty string.
    const char* text = MP_GetCallInfo(port, item);
    return text ? text : "";
}

void LinkedPlugin::ControlMonitor(int serial, int on)
{
    MP_ControlMonitor(serial, on);
}
int LinkedPlugin::DeviceCtrl(int serial, int command, const char* text)
{
    return MP_DeviceCtrl(serial, command, text);
}

} // namespace zyrsetup
