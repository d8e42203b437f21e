#pragma once
// The recorder's binding of the capture plug-in libMultiZyR.so, loaded at run time and
// bound by the mangled names of its C++ functions. Every wrapper is safe at any time:
// while nothing is loaded, or an optional function is missing, it returns a fixed
// default without calling anything. Load and Unload run on the user-interface thread
// only after the callback has been removed and the plug-in closed, so the wrappers need
// no lock. Texts are copied out of the library's buffers at once.
#include <array>
#include <cstdint>
#include <string>

#include "platform/DynamicLibrary.h"

class DynLoadDLL
{
public:
    using Callback = void (*)(int port, int event, int value);

    // The rows of the binding table; the first 20 are required.
    enum Row {
        Open,
        Close,
        GetSwType,
        GetSwVersion,
        SetCallback,
        GetDataFormat,
        ConvertData,
        GetMaxNumPorts,
        GetIfSerialNo,
        GetStatus,
        GetCallState,
        GetIfType,
        SetAudioGain,
        GetAudioData,
        AudioMonitor,
        AutoRecord,
        ControlMonitor,
        GetControlDataPBX,
        GetControlDataPhone,
        GetCallerID,
        GetDialedID,
        ControlAGC,
        ControlSpeaker,
        GetHwVersion,
        GetHwType,
        SetMicLevelBoost,
        SetEarLevelBoost,
        SetStartThreshold,
        GetMicLevelBoost,
        GetEarLevelBoost,
        GetStartThreshold,
        GetIdleThreshold,
        GetIdleTimeout,
        GetMicTrigger,
        GetEarTrigger,
        SetLineGain,
        GetLineGain,
        SetEarGain,
        SetMicGain,
        GetEarGain,
        GetMicGain,
        SetPlaybackGain,
        GetPlaybackGain,
        GetEarThreshold,
        GetMicThreshold,
        GetDetectEarTrigger,
        GetDetectMicTrigger,
        SetMicTrigger,
        SetEarTrigger,
        SetIdle,
        GetCallInfo,
        DeviceCtrl,
        RowCount
    };
    static constexpr int kRequiredRows = 20;

    DynLoadDLL() = default;
    virtual ~DynLoadDLL();
    DynLoadDLL(const DynLoadDLL&) = delete;
    DynLoadDLL& operator=(const DynLoadDLL&) = delete;

    // 0 on success, 1 on failure. An empty path means the installed plug-in.
    int Load(const std::string& path = {});
    void Unload();
    bool IsLoaded() const { return library_.IsOpen(); }
    std::string GetVersion() const { return version_; }
    bool IsBound(Row row) const { return table_[row] != nullptr; }

    // The installed plug-in: <prefix>/lib/zyr/libMultiZyR.so.
    static std::string DefaultPath();
    // The mangled name a row is bound by.
    static std::string DecoratedName(Row row);
    // The setters that pause after the call; tests set 0.
    void SetPauseMs(int ms) { pauseMs_ = ms; }

    void MP_Open();
    void MP_Close();
    std::string MP_GetSwType();
    std::string MP_GetSwVersion();
    void MP_SetCallback(Callback callback);
    int MP_GetDataFormat();
    int MP_ConvertData(uint8_t code);
    int MP_GetMaxNumPorts();
    int MP_GetIfSerialNo(int slot);
    int MP_GetStatus(int port);
    int MP_GetCallState(int port);
    std::string MP_GetIfType(int port);
    void MP_SetAudioGain(int port, int side, int gain);
    int MP_GetAudioData(int port, int count, char* first, char* second, char* mixed);
    void MP_AudioMonitor(int port, int mode);
    void MP_AutoRecord(int port, int on);
    void MP_ControlMonitor(int port, int on);
    int MP_GetControlDataPBX(int port, int count, char* buffer);
    int MP_GetControlDataPhone(int port, int count, char* buffer);
    std::string MP_GetCallerID(int port);
    std::string MP_GetHwVersion(int port);
    std::string MP_GetHwType(int port);
    std::string MP_GetCallInfo(int port, int item);
    // Optional getters of the diagnostics (rows 29 to 35, 37, 40, 41, 43 to 47).
    int GetOptionalInt(Row row, int port);
    // Optional setters with two or three arguments (rows 36, 38, 39, 48 to 50).
    void SetOptional(Row row, int port, int a, int b = 0);

private:
    template <class F> F Fn(Row row) const { return reinterpret_cast<F>(table_[row]); }
    std::string Text(Row row, const char* fallback);
    std::string Text(Row row, int port, const char* fallback);
    void Pause() const;

    platform::DynamicLibrary library_;
    std::array<void*, RowCount> table_{};
    std::string version_;
    int pauseMs_ = 500;
};
