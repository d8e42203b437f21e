#pragma once
// The capture plug-in's exported API, shared by the plug-in and every host.
//
// Two families: the MP_* functions have C++ linkage, and hosts that load the library at
// run time bind them by their Itanium-mangled names (MultiZyRDecoratedNames below); their
// MPC_* twins are extern "C" with the same arguments and results, plus MPC_SetCallback2.
//
// Texts returned by the library point into a buffer of the calling thread that the next
// call of the same function on that thread overwrites; hosts copy them. Ports, slots,
// counts, items, modes, sides, gains, commands and results are 32-bit signed integers.
// Every function may be called before MP_Open and after MP_Close; a port number that no
// registered port has gives -1, 0, "n/a" or nothing, as each function states. MP_Close with
// nothing open (a second close, from any thread, or from the host's exit-time code after
// the plug-in closed itself at exit()) does nothing.
#include <cstdint>

#if defined(__GNUC__)
#define MULTIZYR_API __attribute__((visibility("default")))
#else
#define MULTIZYR_API
#endif

// Call states: the value of event 8 and of MP_GetCallState.
enum CallState : int {
    CALL_IDLE = 0,
    CALL_ACTIVE = 1,
    CALL_INCOMING = 2,
    CALL_OUTGOING = 3,
    CALL_INCOMING_INTERNAL = 4,
    CALL_INCOMING_EXTERNAL = 5,
    CALL_OUTGOING_INTERNAL = 6,
    CALL_OUTGOING_EXTERNAL = 7,
    CALL_PAUSED = 9,
};

// Port events: the second argument of the event callback (1..26).
enum PortEvent : int {
    EVENT_STATUS = 1,         // value: status
    EVENT_AUDIO = 2,          // value: A-law bytes waiting per side
    EVENT_CONTROL_PBX = 3,    // value: bytes in the PBX control ring
    EVENT_CONTROL_PHONE = 4,  // value: bytes in the phone control ring
    EVENT_AUDIO_OVERFLOW = 5, // value: 0
    EVENT_PBX_OVERFLOW = 6,   // value: 0
    EVENT_PHONE_OVERFLOW = 7, // value: 0
    EVENT_CALL_STATE = 8,     // value: call state
    EVENT_CALLER_ID = 9,      // texts: value 0 unless noted
    EVENT_TEXT10 = 10,
    EVENT_CALLED_PARTY = 11,
    EVENT_CONNECTED_NO = 12,
    EVENT_WARNING = 13,
    EVENT_RING_TIME = 14,
    EVENT_INDEX14 = 15, // 15..18: index changed to 14..17
    EVENT_INDEX17 = 18,
    EVENT_CHANNEL = 19,
    EVENT_ADDRESS = 20, // phone address: IP address and port
    EVENT_URI = 21,
    EVENT_CODEC = 22,
    EVENT_LINK_STATUS = 23, // value: the text's decimal value
    EVENT_VLAN = 24,        // value: the text's decimal value
    EVENT_MAC = 25,
    EVENT_TEXT26 = 26,
};

// Device statuses: the value of event 1 and of MP_GetStatus. 0 is ready, positive values
// are start-up progress, the negative ones say what keeps the device from recording.
enum DeviceStatus : int {
    DEVICE_STATUS_READY = 0,
    DEVICE_STATUS_NOT_CONNECTED = -1,        // no interface connected
    DEVICE_STATUS_WRONG_KEYSETS = -2,        // an interface for other keysets than this software's
    DEVICE_STATUS_PHONE_NOT_RESPONDING = -3, // exchange detected, no answer from the phone
    DEVICE_STATUS_NO_EXCHANGE = -4,          // exchange not detected
    DEVICE_STATUS_NO_COMMUNICATION = -5,     // neither phone nor exchange heard from
    DEVICE_STATUS_NOT_INITIALISED = -6,      // not (or no longer) initialised
    DEVICE_STATUS_INIT_ERROR = -7,           // initialisation failed, or the device stopped
    DEVICE_STATUS_TOO_MANY_DEVICES = -8,     // connected, but more devices than can be used
};

// MP_DeviceCtrl commands (its second argument). A device answers 0 for a command it takes
// (codes 2 to 5 and 8 are taken and do nothing) and -1 for any other.
enum DeviceCommand : int {
    VOIP_CMD_RESET_TERM_MAP = 0,  // empties the device's table of phones (but a phone's call, begun or
                                  // beginning, goes on with all that was read of it, and configured
                                  // phones stand again)
    VOIP_CMD_SET_IPPROTOCOL = 1,  // text: the IP protocol number a tap forwards
    VOIP_CMD_ENABLE_LOGGING = 6,  // text "true": the plug-in's log on; any other text: off
    VOIP_CMD_ENABLE_PCAPFILE = 7, // text "true": capture dumps allowed; any other text: not
    VOIP_CMD_NOT_SERVED = 9,      // no device takes it: the answer is -1
    VOIP_CMD_TERMINAL_FLAG = 10,  // text not empty: the table of phones' device flag on, else off
};

constexpr int MULTIZYR_MAX_PORTS = 160;
constexpr int MULTIZYR_DATA_FORMAT_ALAW = 6;

// Host callbacks. Both run on the plug-in's port-manager (poll) thread only: the event
// callback while the plug-in holds its port lock (except event 8 with a text callback set,
// made with no lock held, as the text callback is); the text callback's result is ignored.
// Neither runs on a host thread from inside one of the host's calls (MP_AudioMonitor and
// MP_Close included): a callback may take a plain, non-recursive lock and call the API under
// it, and may close the plug-in (MP_Close returns there, and no callback follows). (A host
// thread that calls the API while holding that lock waits for a poll pass that may be
// waiting for the lock: hosts call in from other threads without it.) The audio a port holds
// when its call state changes is announced (event 2) before the change: all of a call's
// audio, its last second or two too, comes before the call's end (event 8 with CALL_IDLE),
// and before the start of the port's next call.
// Linux knows one calling convention, so the MPC_ ("stdcall") forms are the same types.
typedef void (*MP_CALLBACK)(int port, int event, int value);
typedef void (*MPC_CALLBACK)(int port, int event, int value);
typedef int (*MPC_TEXT_CALLBACK)(int port, int event, int zero, const char* text);

// ---- The MP_* family (C++ linkage) ------------------------------------------------------
MULTIZYR_API void MP_Open();
MULTIZYR_API void MP_Close();
MULTIZYR_API void MP_SetCallback(MP_CALLBACK callback);
MULTIZYR_API const char* MP_GetSwType();
MULTIZYR_API const char* MP_GetSwVersion();
MULTIZYR_API int MP_GetDataFormat();
MULTIZYR_API int16_t MP_ConvertData(uint8_t alaw);
MULTIZYR_API int MP_GetMaxNumPorts();
MULTIZYR_API int MP_GetIfSerialNo(int slot);
MULTIZYR_API int MP_GetStatus(int port);
MULTIZYR_API int MP_GetCallState(int port);
MULTIZYR_API const char* MP_GetIfType(int port);
MULTIZYR_API const char* MP_GetHwVersion(int port);
MULTIZYR_API const char* MP_GetCallerID(int port);
MULTIZYR_API const char* MP_GetCallInfo(int port, int item);
MULTIZYR_API int MP_GetAudioData(int port, int count, char* first, char* second, char* mixed);
MULTIZYR_API void MP_AudioMonitor(int port, int mode);
MULTIZYR_API void MP_ControlMonitor(int port, int on);
MULTIZYR_API int MP_GetControlDataPBX(int port, int count, char* buffer);
MULTIZYR_API int MP_GetControlDataPhone(int port, int count, char* buffer);
MULTIZYR_API void MP_SetAudioGain(int port, int side, int gain);
MULTIZYR_API void MP_AutoRecord(int port, int on);
MULTIZYR_API const char* MP_GetConfigEntry(const char* key);
MULTIZYR_API int MP_SetConfigEntry(const char* key, const char* value);
MULTIZYR_API int MP_DeviceCtrl(int port, int command, const char* text);
// Copies the identifier and description of adapter `index` (each at most 259 bytes and a
// terminating zero: the buffers must hold 260) and returns the number of adapters.
MULTIZYR_API int MP_GetIntfName(int serial, int index, char* name, char* description);
MULTIZYR_API void MP_ControlAGC(int, int);
MULTIZYR_API void MP_ControlSpeaker(int, int);
MULTIZYR_API void MP_SetMicLevelBoost(int, int);
MULTIZYR_API void MP_SetEarLevelBoost(int, int);
MULTIZYR_API void MP_SetStartThreshold(int, int);
MULTIZYR_API void MP_SetLineGain(int, int);
MULTIZYR_API void MP_SetEarGain(int, int);
MULTIZYR_API void MP_SetMicGain(int, int);
MULTIZYR_API void MP_SetPlaybackGain(int, int);
MULTIZYR_API void MP_SetMicTrigger(int, int, int);
MULTIZYR_API void MP_SetEarTrigger(int, int, int);
MULTIZYR_API void MP_SetIdle(int, int, int);
MULTIZYR_API int MP_GetMicLevelBoost(int);
MULTIZYR_API int MP_GetEarLevelBoost(int);
MULTIZYR_API int MP_GetStartThreshold(int);
MULTIZYR_API int MP_GetIdleThreshold(int);
MULTIZYR_API int MP_GetIdleTimeout(int);
MULTIZYR_API int MP_GetMicTrigger(int);
MULTIZYR_API int MP_GetEarTrigger(int);
MULTIZYR_API int MP_GetLineGain(int);
MULTIZYR_API int MP_GetEarGain(int);
MULTIZYR_API int MP_GetMicGain(int);
MULTIZYR_API int MP_GetPlaybackGain(int);
MULTIZYR_API int MP_GetEarThreshold(int);
MULTIZYR_API int MP_GetMicThreshold(int);
MULTIZYR_API int MP_GetDetectEarTrigger(int);
MULTIZYR_API int MP_GetDetectMicTrigger(int);

// ---- The MPC_* family (C linkage) -------------------------------------------------------
extern "C" {
MULTIZYR_API void MPC_Open();
MULTIZYR_API void MPC_Close();
MULTIZYR_API void MPC_SetCallback(MPC_CALLBACK callback);
MULTIZYR_API void MPC_SetCallback2(MPC_TEXT_CALLBACK callback);
MULTIZYR_API const char* MPC_GetSwType();
MULTIZYR_API const char* MPC_GetSwVersion();
MULTIZYR_API int MPC_GetDataFormat();
MULTIZYR_API int16_t MPC_ConvertData(uint8_t alaw);
MULTIZYR_API int MPC_GetMaxNumPorts();
MULTIZYR_API int MPC_GetIfSerialNo(int slot);
MULTIZYR_API int MPC_GetStatus(int port);
MULTIZYR_API int MPC_GetCallState(int port);
MULTIZYR_API const char* MPC_GetIfType(int port);
MULTIZYR_API const char* MPC_GetHwVersion(int port);
MULTIZYR_API const char* MPC_GetCallerID(int port);
MULTIZYR_API const char* MPC_GetCallInfo(int port, int item);
MULTIZYR_API int MPC_GetAudioData(int port, int count, char* first, char* second, char* mixed);
MULTIZYR_API void MPC_AudioMonitor(int port, int mode);
MULTIZYR_API void MPC_ControlMonitor(int port, int on);
MULTIZYR_API int MPC_GetControlDataPBX(int port, int count, char* buffer);
MULTIZYR_API int MPC_GetControlDataPhone(int port, int count, char* buffer);
MULTIZYR_API void MPC_SetAudioGain(int port, int side, int gain);
MULTIZYR_API void MPC_AutoRecord(int port, int on);
MULTIZYR_API const char* MPC_GetConfigEntry(const char* key);
MULTIZYR_API int MPC_SetConfigEntry(const char* key, const char* value);
MULTIZYR_API int MPC_DeviceCtrl(int port, int command, const char* text);
MULTIZYR_API int MPC_GetIntfName(int serial, int index, char* name, char* description);
MULTIZYR_API void MPC_ControlAGC(int, int);
MULTIZYR_API void MPC_ControlSpeaker(int, int);
MULTIZYR_API void MPC_SetMicLevelBoost(int, int);
MULTIZYR_API void MPC_SetEarLevelBoost(int, int);
MULTIZYR_API void MPC_SetStartThreshold(int, int);
MULTIZYR_API void MPC_SetLineGain(int, int);
MULTIZYR_API void MPC_SetEarGain(int, int);
MULTIZYR_API void MPC_SetMicGain(int, int);
MULTIZYR_API void MPC_SetPlaybackGain(int, int);
MULTIZYR_API void MPC_SetMicTrigger(int, int, int);
MULTIZYR_API void MPC_SetEarTrigger(int, int, int);
MULTIZYR_API void MPC_SetIdle(int, int, int);
MULTIZYR_API int MPC_GetMicLevelBoost(int);
MULTIZYR_API int MPC_GetEarLevelBoost(int);
MULTIZYR_API int MPC_GetStartThreshold(int);
MULTIZYR_API int MPC_GetIdleThreshold(int);
MULTIZYR_API int MPC_GetIdleTimeout(int);
MULTIZYR_API int MPC_GetMicTrigger(int);
MULTIZYR_API int MPC_GetEarTrigger(int);
MULTIZYR_API int MPC_GetLineGain(int);
MULTIZYR_API int MPC_GetEarGain(int);
MULTIZYR_API int MPC_GetMicGain(int);
MULTIZYR_API int MPC_GetPlaybackGain(int);
MULTIZYR_API int MPC_GetEarThreshold(int);
MULTIZYR_API int MPC_GetMicThreshold(int);
MULTIZYR_API int MPC_GetDetectEarTrigger(int);
MULTIZYR_API int MPC_GetDetectMicTrigger(int);
}

// The mangled names of the MP_* family, as a host binds them with dlsym, in the order of
// the declarations above.
struct MultiZyRDecoratedName
{
    const char* plain;   // "MP_Open"
    const char* mangled; // "_Z7MP_Openv"
};
inline constexpr MultiZyRDecoratedName kMultiZyRDecoratedNames[] = {
    {"MP_Open", "_Z7MP_Openv"},
    {"MP_Close", "_Z8MP_Closev"},
    {"MP_SetCallback", "_Z14MP_SetCallbackPFviiiE"},
    {"MP_GetSwType", "_Z12MP_GetSwTypev"},
    {"MP_GetSwVersion", "_Z15MP_GetSwVersionv"},
    {"MP_GetDataFormat", "_Z16MP_GetDataFormatv"},
    {"MP_ConvertData", "_Z14MP_ConvertDatah"},
    {"MP_GetMaxNumPorts", "_Z17MP_GetMaxNumPortsv"},
    {"MP_GetIfSerialNo", "_Z16MP_GetIfSerialNoi"},
    {"MP_GetStatus", "_Z12MP_GetStatusi"},
    {"MP_GetCallState", "_Z15MP_GetCallStatei"},
    {"MP_GetIfType", "_Z12MP_GetIfTypei"},
    {"MP_GetHwVersion", "_Z15MP_GetHwVersioni"},
    {"MP_GetCallerID", "_Z14MP_GetCallerIDi"},
    {"MP_GetCallInfo", "_Z14MP_GetCallInfoii"},
    {"MP_GetAudioData", "_Z15MP_GetAudioDataiiPcS_S_"},
    {"MP_AudioMonitor", "_Z15MP_AudioMonitorii"},
    {"MP_ControlMonitor", "_Z17MP_ControlMonitorii"},
    {"MP_GetControlDataPBX", "_Z20MP_GetControlDataPBXiiPc"},
    {"MP_GetControlDataPhone", "_Z22MP_GetControlDataPhoneiiPc"},
    {"MP_SetAudioGain", "_Z15MP_SetAudioGainiii"},
    {"MP_AutoRecord", "_Z13MP_AutoRecordii"},
    {"MP_GetConfigEntry", "_Z17MP_GetConfigEntryPKc"},
    {"MP_SetConfigEntry", "_Z17MP_SetConfigEntryPKcS0_"},
    {"MP_DeviceCtrl", "_Z13MP_DeviceCtrliiPKc"},
    {"MP_GetIntfName", "_Z14MP_GetIntfNameiiPcS_"},
    {"MP_ControlAGC", "_Z13MP_ControlAGCii"},
    {"MP_ControlSpeaker", "_Z17MP_ControlSpeakerii"},
    {"MP_SetMicLevelBoost", "_Z19MP_SetMicLevelBoostii"},
    {"MP_SetEarLevelBoost", "_Z19MP_SetEarLevelBoostii"},
    {"MP_SetStartThreshold", "_Z20MP_SetStartThresholdii"},
    {"MP_SetLineGain", "_Z14MP_SetLineGainii"},
    {"MP_SetEarGain", "_Z13MP_SetEarGainii"},
    {"MP_SetMicGain", "_Z13MP_SetMicGainii"},
    {"MP_SetPlaybackGain", "_Z18MP_SetPlaybackGainii"},
    {"MP_SetMicTrigger", "_Z16MP_SetMicTriggeriii"},
    {"MP_SetEarTrigger", "_Z16MP_SetEarTriggeriii"},
    {"MP_SetIdle", "_Z10MP_SetIdleiii"},
    {"MP_GetMicLevelBoost", "_Z19MP_GetMicLevelBoosti"},
    {"MP_GetEarLevelBoost", "_Z19MP_GetEarLevelBoosti"},
    {"MP_GetStartThreshold", "_Z20MP_GetStartThresholdi"},
    {"MP_GetIdleThreshold", "_Z19MP_GetIdleThresholdi"},
    {"MP_GetIdleTimeout", "_Z17MP_GetIdleTimeouti"},
    {"MP_GetMicTrigger", "_Z16MP_GetMicTriggeri"},
    {"MP_GetEarTrigger", "_Z16MP_GetEarTriggeri"},
    {"MP_GetLineGain", "_Z14MP_GetLineGaini"},
    {"MP_GetEarGain", "_Z13MP_GetEarGaini"},
    {"MP_GetMicGain", "_Z13MP_GetMicGaini"},
    {"MP_GetPlaybackGain", "_Z18MP_GetPlaybackGaini"},
    {"MP_GetEarThreshold", "_Z18MP_GetEarThresholdi"},
    {"MP_GetMicThreshold", "_Z18MP_GetMicThresholdi"},
    {"MP_GetDetectEarTrigger", "_Z22MP_GetDetectEarTriggeri"},
    {"MP_GetDetectMicTrigger", "_Z22MP_GetDetectMicTriggeri"},
};
static_assert(sizeof(kMultiZyRDecoratedNames) / sizeof(kMultiZyRDecoratedNames[0]) == 53);
