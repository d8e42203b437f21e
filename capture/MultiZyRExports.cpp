// The exported surface of libMultiZyR.so: the MPC_* twins of the API (C linkage), the
// stdcall callback adapter, and what the library does when it is loaded and unloaded.
// The MP_* family itself lives in the core (MultiZyRAPI.cpp); MultiZyR.map exports exactly
// the two families.
#include <atomic>
#include <memory>

#include "capture/Banner.h"
#include "capture/LibraryObjects.h"
#include "capture/MultiZyR.h"
#include "capture/MultiZyRInternal.h"
#include "capture/PluginLog.h"
#include "capture/PortManager.h"
#include "capture/Settings.h"
#include "common/Singleton.h"

namespace {

// Holds the host's stdcall function; it is atomic because the host may store a new one while the
// poll thread reads it, and null means none is stored.
std::atomic<MPC_CALLBACK> g_stdcallCallback{nullptr};

// Stays installed once MPC_SetCallback ran, so the poll thread keeps delivering (and
// clearing) events even while no stdcall callback is stored.
void StdcallAdapter(int port, int event, int value)
{
    // The pointer is loaded once into a local, so a null stored by another thread between the test
    // and the call can never be called.
    if (MPC_CALLBACK callback = g_stdcallCallback.load())
        callback(port, event, value);
}

// Runs when the library is loaded, before any export can be reached; the logger is set up first so
// that the port manager created next logs into the plug-in's log from its first line.
__attribute__((constructor)) void LibraryLoaded()
{
    // Inside the plug-in the worker threads' log is the plug-in's own.
    Singleton<CQVLogger>::Instance() = std::shared_ptr<CQVLogger>(&PluginLog(), [](CQVLogger*) {});
    CPortManager::Instance();
    capture::CSettings::Instance().WriteBackDTMF();
    // Logging is switched on before the banner, so the loading banner is written.
    PluginLog().SetEnabled(true);
    LogBanner("Loading");
}

// A host that exits or unloads without MP_Close: close first, so nothing is torn down
// under a running plug-in thread.
__attribute__((destructor)) void LibraryUnloaded()
{
    if (IsPluginOpen())
        MP_Close();
    // Runs after any close has finished; the port manager is stopped before the logger singleton
    // is reset, and the library objects are released last.
    CPortManager::Instance().Stop();
    Singleton<CQVLogger>::Instance().reset();
    ReleaseLibraryObjects();
}

} // namespace

extern "C" {

// The function is stored before the adapter is installed, so the adapter already sees it on its
// first event. A later call only swaps the stored function, and a null one leaves the adapter
// delivering events to nobody.
void MPC_SetCallback(MPC_CALLBACK callback)
{
    g_stdcallCallback.store(callback);
    CPortManager::Instance().SetCallback(StdcallAdapter);
}

// The text callback goes to the port manager as it is, with no adapter in between.
void MPC_SetCallback2(MPC_TEXT_CALLBACK callback)
{
    CPortManager::Instance().SetTextCallback(callback);
}

// Each MPC_ export from here on passes its arguments unchanged to the MP_ function of the same
// name and returns that function's result, so both families behave alike.
void MPC_Open()
{
    MP_Open();
}
void MPC_Close()
{
    MP_Close();
}
const char* MPC_GetSwType()
{
    return MP_GetSwType();
}
const char* MPC_GetSwVersion()
{
    return MP_GetSwVersion();
}
int MPC_GetDataFormat()
{
    return MP_GetDataFormat();
}
int16_t MPC_ConvertData(uint8_t alaw)
{
    return MP_ConvertData(alaw);
}
int MPC_GetMaxNumPorts()
{
    return MP_GetMaxNumPorts();
}
int MPC_GetIfSerialNo(int slot)
{
    return MP_GetIfSerialNo(slot);
}
int MPC_GetStatus(int port)
{
    return MP_GetStatus(port);
}
int MPC_GetCallState(int port)
{
    return MP_GetCallState(port);
}
const char* MPC_GetIfType(int port)
{
    return MP_GetIfType(port);
}
const char* MPC_GetHwVersion(int port)
{
    return MP_GetHwVersion(port);
}
const char* MPC_GetCallerID(int port)
{
    return MP_GetCallerID(port);
}
const char* MPC_GetCallInfo(int port, int item)
{
    return MP_GetCallInfo(port, item);
}
// The three buffers belong to the caller and are filled by MP_GetAudioData; its return value comes
// back as it is.
int MPC_GetAudioData(int port, int count, char* first, char* second, char* mixed)
{
    return MP_GetAudioData(port, count, first, second, mixed);
}
void MPC_AudioMonitor(int port, int mode)
{
    MP_AudioMonitor(port, mode);
}
void MPC_ControlMonitor(int port, int on)
{
    MP_ControlMonitor(port, on);
}
int MPC_GetControlDataPBX(int port, int count, char* buffer)
{
    return MP_GetControlDataPBX(port, count, buffer);
}
int MPC_GetControlDataPhone(int port, int count, char* buffer)
{
    return MP_GetControlDataPhone(port, count, buffer);
}
void MPC_SetAudioGain(int port, int side, int gain)
{
    MP_SetAudioGain(port, side, gain);
}
void MPC_AutoRecord(int port, int on)
{
    MP_AutoRecord(port, on);
}
const char* MPC_GetConfigEntry(const char* key)
{
    return MP_GetConfigEntry(key);
}
int MPC_SetConfigEntry(const char* key, const char* value)
{
    return MP_SetConfigEntry(key, value);
}
int MPC_DeviceCtrl(int port, int command, const char* text)
{
    return MP_DeviceCtrl(port, command, text);
}
int MPC_GetIntfName(int serial, int index, char* name, char* description)
{
    return MP_GetIntfName(serial, index, name, description);
}
// The unnamed a0, a1 and a2 arguments keep their positions in the MP_ call.
void MPC_ControlAGC(int a0, int a1)
{
    MP_ControlAGC(a0, a1);
}
void MPC_ControlSpeaker(int a0, int a1)
{
    MP_ControlSpeaker(a0, a1);
}
void MPC_SetMicLevelBoost(int a0, int a1)
{
    MP_SetMicLevelBoost(a0, a1);
}
void MPC_SetEarLevelBoost(int a0, int a1)
{
    MP_SetEarLevelBoost(a0, a1);
}
void MPC_SetStartThreshold(int a0, int a1)
{
    MP_SetStartThreshold(a0, a1);
}
void MPC_SetLineGain(int a0, int a1)
{
    MP_SetLineGain(a0, a1);
}
void MPC_SetEarGain(int a0, int a1)
{
    MP_SetEarGain(a0, a1);
}
void MPC_SetMicGain(int a0, int a1)
{
    MP_SetMicGain(a0, a1);
}
void MPC_SetPlaybackGain(int a0, int a1)
{
    MP_SetPlaybackGain(a0, a1);
}
void MPC_SetMicTrigger(int a0, int a1, int a2)
{
    MP_SetMicTrigger(a0, a1, a2);
}
void MPC_SetEarTrigger(int a0, int a1, int a2)
{
    MP_SetEarTrigger(a0, a1, a2);
}
void MPC_SetIdle(int a0, int a1, int a2)
{
    MP_SetIdle(a0, a1, a2);
}
int MPC_GetMicLevelBoost(int a0)
{
    return MP_GetMicLevelBoost(a0);
}
int MPC_GetEarLevelBoost(int a0)
{
    return MP_GetEarLevelBoost(a0);
}
int MPC_GetStartThreshold(int a0)
{
    return MP_GetStartThreshold(a0);
}
int MPC_GetIdleThreshold(int a0)
{
    return MP_GetIdleThreshold(a0);
}
int MPC_GetIdleTimeout(int a0)
{
    return MP_GetIdleTimeout(a0);
}
int MPC_GetMicTrigger(int a0)
{
    return MP_GetMicTrigger(a0);
}
int MPC_GetEarTrigger(int a0)
{
    return MP_GetEarTrigger(a0);
}
int MPC_GetLineGain(int a0)
{
    return MP_GetLineGain(a0);
}
int MPC_GetEarGain(int a0)
{
    return MP_GetEarGain(a0);
}
int MPC_GetMicGain(int a0)
{
    return MP_GetMicGain(a0);
}
int MPC_GetPlaybackGain(int a0)
{
    return MP_GetPlaybackGain(a0);
}
int MPC_GetEarThreshold(int a0)
{
    return MP_GetEarThreshold(a0);
}
int MPC_GetMicThreshold(int a0)
{
    return MP_GetMicThreshold(a0);
}
int MPC_GetDetectEarTrigger(int a0)
{
    return MP_GetDetectEarTrigger(a0);
}
int MPC_GetDetectMicTrigger(int a0)
{
    return MP_GetDetectMicTrigger(a0);
}
}
