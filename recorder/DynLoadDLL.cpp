/*
 * Binds each Row of the plug-in table to a function found by its Itanium-mangled C++ name, and
 * wraps each row in a member. Load opens the library and resolves every row from kRows in enum
 * order. It fails and unbinds everything when one of the first kRequiredRows rows is missing,
 * leaves missing optional rows null, and then reads the software version. Each wrapper checks its
 * row and returns a fixed default (0, an empty text, a fallback text or nothing) when the row is
 * null, so callers need not test IsBound first. MP_SetAudioGain and SetOptional sleep pauseMs_
 * after a call.
 */
#include "recorder/DynLoadDLL.h"

#include <chrono>
#include <thread>

#include "common/QVLogger.h"
#include "platform/Folders.h"
#include "recorder/Settings.h"

namespace {

struct RowSpec
{
    const char* name;
    const char* params; // the Itanium mangling of the parameter list
};

// In the order of DynLoadDLL::Row.
const RowSpec kRows[DynLoadDLL::RowCount] = {
    {"MP_Open", "v"},
    {"MP_Close", "v"},
    {"MP_GetSwType", "v"},
    {"MP_GetSwVersion", "v"},
    {"MP_SetCallback", "PFviiiE"},
    {"MP_GetDataFormat", "v"},
    {"MP_ConvertData", "h"},
    {"MP_GetMaxNumPorts", "v"},
    {"MP_GetIfSerialNo", "i"},
    {"MP_GetStatus", "i"},
    {"MP_GetCallState", "i"},
    {"MP_GetIfType", "i"},
    {"MP_SetAudioGain", "iii"},
    {"MP_GetAudioData", "iiPcS_S_"},
    {"MP_AudioMonitor", "ii"},
    {"MP_AutoRecord", "ii"},
    {"MP_ControlMonitor", "ii"},
    {"MP_GetControlDataPBX", "iiPc"},
    {"MP_GetControlDataPhone", "iiPc"},
    {"MP_GetCallerID", "i"},
    {"MP_GetDialedID", "i"},
    {"MP_ControlAGC", "ii"},
    {"MP_ControlSpeaker", "ii"},
    {"MP_GetHwVersion", "i"},
    {"MP_GetHwType", "i"},
    {"MP_SetMicLevelBoost", "ii"},
    {"MP_SetEarLevelBoost", "ii"},
    {"MP_SetStartThreshold", "ii"},
    {"MP_GetMicLevelBoost", "i"},
    {"MP_GetEarLevelBoost", "i"},
    {"MP_GetStartThreshold", "i"},
    {"MP_GetIdleThreshold", "i"},
    {"MP_GetIdleTimeout", "i"},
    {"MP_GetMicTrigger", "i"},
    {"MP_GetEarTrigger", "i"},
    {"MP_SetLineGain", "ii"},
    {"MP_GetLineGain", "i"},
    {"MP_SetEarGain", "ii"},
    {"MP_SetMicGain", "ii"},
    {"MP_GetEarGain", "i"},
    {"MP_GetMicGain", "i"},
    {"MP_SetPlaybackGain", "ii"},
    {"MP_GetPlaybackGain", "i"},
    {"MP_GetEarThreshold", "i"},
    {"MP_GetMicThreshold", "i"},
    {"MP_GetDetectEarTrigger", "i"},
    {"MP_GetDetectMicTrigger", "i"},
    {"MP_SetMicTrigger", "iii"},
    {"MP_SetEarTrigger", "iii"},
    {"MP_SetIdle", "iii"},
    {"MP_GetCallInfo", "ii"},
    {"MP_DeviceCtrl", "iiPKc"},
};

// The setting is read at each call, so a change of it applies to the next message.
bool LoggingEnabled()
{
    return Singleton<CSettings>::Instance()->Flag(Setting::EnableLogging);
}

using TextFn = const char* (*)();
using PortTextFn = const char* (*)(int);
using IntFn = int (*)();
using PortIntFn = int (*)(int);
using VoidFn = void (*)();
using Set2Fn = void (*)(int, int);
using Set3Fn = void (*)(int, int, int);

} // namespace

// Itanium mangling: _Z, the name's length, the name, then the parameter codes, so MP_Open is bound
// as _Z7MP_Openv.
std::string DynLoadDLL::DecoratedName(Row row)
{
    std::string name = kRows[row].name;
    return "_Z" + std::to_string(name.size()) + name + kRows[row].params;
}

std::string DynLoadDLL::DefaultPath()
{
    return (platform::InstallPrefix() / "lib/zyr/libMultiZyR.so").string();
}

DynLoadDLL::~DynLoadDLL()
{
    Unload();
}

int DynLoadDLL::Load(const std::string& path)
{
    // The library moves into library_ only after it opened, so a failed open leaves library_ and
    // table_ as they were.
    const std::string file = path.empty() ? DefaultPath() : path;
    if (LoggingEnabled())
        AppLog().Printf("Loading DLL '%s'\n", file.c_str());
    platform::DynamicLibrary library;
    if (!library.Open(file)) {
        if (LoggingEnabled())
            AppLog().Printf("Failed to Load DLL\n");
        return 1;
    }
    library_ = std::move(library);
    // Every row is assigned again, so no pointer from an earlier library is kept; a missing
    // optional row stays null.
    for (int row = 0; row < RowCount; ++row) {
        table_[row] = library_.Symbol(DecoratedName(static_cast<Row>(row)));
        // Rows 0 to 19, Open through GetCallerID, must all resolve. The first one missing unbinds
        // every row, closes the library and fails the load.
        if (!table_[row] && row < kRequiredRows) {
            if (LoggingEnabled())
                AppLog().Printf("Failed to load common DLL interfaces\n");
            Unload();
            return 1;
        }
    }
    // Called through the rows just bound; an empty text is kept as Unknown.
    version_ = MP_GetSwVersion();
    if (version_.empty())
        version_ = "Unknown";
    return 0;
}

void DynLoadDLL::Unload()
{
    if (!IsLoaded())
        return;
    // Rows are nulled before the library closes, so afterwards every wrapper returns its default
    // instead of calling into it.
    table_.fill(nullptr);
    library_.Close();
}

void DynLoadDLL::Pause() const
{
    // 500 ms unless SetPauseMs changed it; zero or less skips the sleep.
    if (pauseMs_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
}

std::string DynLoadDLL::Text(Row row, const char* fallback)
{
    // A missing row gives the fallback, and a null text from a bound function gives an empty
    // string. Either way the text is copied out at once.
    if (!table_[row])
        return fallback;
    const char* text = Fn<TextFn>(row)();
    return text ? text : "";
}

std::string DynLoadDLL::Text(Row row, int port, const char* fallback)
{
    if (!table_[row])
        return fallback;
    const char* text = Fn<PortTextFn>(row)(port);
    return text ? text : "";
}

void DynLoadDLL::MP_Open()
{
    if (table_[Open])
        Fn<VoidFn>(Open)();
}

void DynLoadDLL::MP_Close()
{
    if (table_[Close])
        Fn<VoidFn>(Close)();
}

std::string DynLoadDLL::MP_GetSwType()
{
    return Text(GetSwType, "");
}
std::string DynLoadDLL::MP_GetSwVersion()
{
    return Text(GetSwVersion, "");
}

void DynLoadDLL::MP_SetCallback(Callback callback)
{
    if (table_[SetCallback])
        Fn<void (*)(Callback)>(SetCallback)(callback);
}

int DynLoadDLL::MP_GetDataFormat()
{
    return table_[GetDataFormat] ? Fn<IntFn>(GetDataFormat)() : 0;
}

int DynLoadDLL::MP_ConvertData(uint8_t code)
{
    // The function returns int16_t, widened to int here; a missing row gives 0.
    return table_[ConvertData] ? Fn<int16_t (*)(uint8_t)>(ConvertData)(code) : 0;
}

int DynLoadDLL::MP_GetMaxNumPorts()
{
    return table_[GetMaxNumPorts] ? Fn<IntFn>(GetMaxNumPorts)() : 0;
}
int DynLoadDLL::MP_GetIfSerialNo(int slot)
{
    return GetOptionalInt(GetIfSerialNo, slot);
}
int DynLoadDLL::MP_GetStatus(int port)
{
    return GetOptionalInt(GetStatus, port);
}
int DynLoadDLL::MP_GetCallState(int port)
{
    return GetOptionalInt(GetCallState, port);
}
std::string DynLoadDLL::MP_GetIfType(int port)
{
    return Text(GetIfType, port, "");
}

void DynLoadDLL::MP_SetAudioGain(int port, int side, int gain)
{
    if (!table_[SetAudioGain])
        return;
    Fn<Set3Fn>(SetAudioGain)(port, side, gain);
    // Pauses only after a call that went through.
    Pause();
}

int DynLoadDLL::MP_GetAudioData(int port, int count, char* first, char* second, char* mixed)
{
    if (!table_[GetAudioData])
        return 0;
    return Fn<int (*)(int, int, char*, char*, char*)>(GetAudioData)(port, count, first, second, mixed);
}

void DynLoadDLL::MP_AudioMonitor(int port, int mode)
{
    if (table_[AudioMonitor])
        Fn<Set2Fn>(AudioMonitor)(port, mode);
}

void DynLoadDLL::MP_AutoRecord(int port, int on)
{
    if (table_[AutoRecord])
        Fn<Set2Fn>(AutoRecord)(port, on);
}

void DynLoadDLL::MP_ControlMonitor(int port, int on)
{
    if (table_[ControlMonitor])
        Fn<Set2Fn>(ControlMonitor)(port, on);
}

int DynLoadDLL::MP_GetControlDataPBX(int port, int count, char* buffer)
{
    return table_[GetControlDataPBX] ? Fn<int (*)(int, int, char*)>(GetControlDataPBX)(port, count, buffer)
                                     : 0;
}

int DynLoadDLL::MP_GetControlDataPhone(int port, int count, char* buffer)
{
    return table_[GetControlDataPhone]
               ? Fn<int (*)(int, int, char*)>(GetControlDataPhone)(port, count, buffer)
               : 0;
}

std::string DynLoadDLL::MP_GetCallerID(int port)
{
    return Text(GetCallerID, port, "");
}
std::string DynLoadDLL::MP_GetHwVersion(int port)
{
    return Text(GetHwVersion, port, "n/a");
}
std::string DynLoadDLL::MP_GetHwType(int port)
{
    return Text(GetHwType, port, "n/a");
}

std::string DynLoadDLL::MP_GetCallInfo(int port, int item)
{
    // When nothing is loaded, any item gives n/a. Without GetCallInfo, item 0 falls back to the
    // caller ID, a required row and so bound while loaded; other items give n/a.
    if (!IsLoaded())
        return "n/a";
    if (!table_[GetCallInfo])
        return item == 0 ? MP_GetCallerID(port) : std::string("n/a");
    const char* text = Fn<const char* (*)(int, int)>(GetCallInfo)(port, item);
    return text ? text : "";
}

int DynLoadDLL::GetOptionalInt(Row row, int port)
{
    // Calls the row as int(int), so only getters that take just a port may be passed.
    return table_[row] ? Fn<PortIntFn>(row)(port) : 0;
}

void DynLoadDLL::SetOptional(Row row, int port, int a, int b)
{
    if (!table_[row])
        return;
    // SetMicTrigger, SetEarTrigger and SetIdle get port, a and b. Every other row gets port and a,
    // and b is dropped.
    if (row == SetMicTrigger || row == SetEarTrigger || row == SetIdle)
        Fn<Set3Fn>(row)(port, a, b);
    else
        Fn<Set2Fn>(row)(port, a);
    Pause();
}
