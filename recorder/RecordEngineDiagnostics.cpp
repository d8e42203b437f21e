// Supporting work of the record engine: the adapter settings pushed to the plug-in, the
// diagnostic log lines, the control-data traces and the interface description.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>

#include "capture/MultiZyR.h"
#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/UniqueFd.h"
#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/RecordManager.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"

namespace {

CSettings& S()
{
    return *Singleton<CSettings>::Instance();
}
bool Logging()
{
    return S().Flag(Setting::EnableLogging);
}

// A diagnostic line: the label padded to 38 characters, then the value.
void LogAligned(const std::string& label, const std::string& value)
{
    // %-38s left-aligns the label in 38 columns; a longer label is printed whole and pushes the
    // value right.
    AppLog().Printf("%-38s%s\n", label.c_str(), value.c_str());
}

// Names for call-state values, looked up only after LogCallEvent checks that the value lies
// between CALL_IDLE and CALL_OUTGOING_EXTERNAL.
const char* const kStateNames[8] = {"Idle",
                                    "Active",
                                    "Incoming",
                                    "Outgoing",
                                    "Incoming Internal",
                                    "Incoming External",
                                    "Outgoing Internal",
                                    "Outgoing External"};

} // namespace

// Pushes the gain, trigger and idle settings to the plug-in for a positive port, only when
// LockGainControl is on. The ear gain goes out as both line gain and ear gain, and each trigger
// call carries its start threshold.
void CRecordEngineMultiZYR::ApplyBX3Settings(int port)
{
    if (!S().Flag(Setting::LockGainControl) || port <= 0)
        return;
    const int ear = S().Get(Setting::EarGain), mic = S().Get(Setting::MicGain);
    plugin_.SetOptional(DynLoadDLL::SetLineGain, port, ear);
    plugin_.SetOptional(DynLoadDLL::SetEarGain, port, ear);
    plugin_.SetOptional(DynLoadDLL::SetMicGain, port, mic);
    plugin_.SetOptional(DynLoadDLL::SetMicTrigger, port, S().Get(Setting::MicTrigger),
                        S().Get(Setting::MicStartThreshold));
    plugin_.SetOptional(DynLoadDLL::SetEarTrigger, port, S().Get(Setting::EarTrigger),
                        S().Get(Setting::EarStartThreshold));
    plugin_.SetOptional(DynLoadDLL::SetIdle, port, S().Get(Setting::IdleTimeout),
                        S().Get(Setting::HWIdleThreshold));
    // The log lines show the values read from the settings, not values read back from the device;
    // DumpDeviceState reads those back.
    if (!Logging())
        return;
    auto n = [](Setting s) { return std::to_string(S().Get(s)); };
    LogAligned("MP_SetLineGain", n(Setting::EarGain));
    LogAligned("MP_SetEarGain", n(Setting::EarGain));
    LogAligned("MP_SetMicGain", n(Setting::MicGain));
    LogAligned("MP_SetEarThreshold", n(Setting::EarStartThreshold));
    LogAligned("MP_SetMicThreshold", n(Setting::MicStartThreshold));
    LogAligned("MP_SetMicTrigger", n(Setting::MicTrigger));
    LogAligned("MP_SetEarTrigger", n(Setting::EarTrigger));
    LogAligned("MP_SetIdle", n(Setting::IdleTimeout) + "," + n(Setting::HWIdleThreshold));
    LogAligned("Settings Idle TimeOut", n(Setting::IdleTimeout));
    LogAligned("Settings Idle Threshold", n(Setting::IdleThreshold));
}

// Logs the device's identity and status, then every optional reading in the rows table through
// GetOptionalInt, followed by the idle settings. It runs only with logging and LockGainControl
// both on and a positive port.
void CRecordEngineMultiZYR::DumpDeviceState(int port)
{
    if (!Logging() || !S().Flag(Setting::LockGainControl) || port <= 0)
        return;
    LogAligned("MP_GetSwType", plugin_.MP_GetSwType());
    LogAligned("MP_GetSwVersion", plugin_.MP_GetSwVersion());
    LogAligned("MP_GetDataFormat", std::to_string(plugin_.MP_GetDataFormat()));
    LogAligned("MP_GetMaxNumPorts", std::to_string(plugin_.MP_GetMaxNumPorts()));
    LogAligned("MP_GetIfSerialNo", std::to_string(plugin_.MP_GetIfSerialNo(port)));
    LogAligned("MP_GetStatus", std::to_string(plugin_.MP_GetStatus(port)));
    LogAligned("MP_GetCallState", std::to_string(plugin_.MP_GetCallState(port)));
    LogAligned("MP_GetIfType", plugin_.MP_GetIfType(port));
    LogAligned("MP_GetHwType", plugin_.MP_GetHwType(port));
    LogAligned("MP_GetHwVersion", plugin_.MP_GetHwVersion(port));
    using R = DynLoadDLL::Row;
    const std::pair<const char*, R> rows[] = {{"MP_GetMicLevelBoost", R::GetMicLevelBoost},
                                              {"MP_GetEarLevelBoost", R::GetEarLevelBoost},
                                              {"MP_GetStartThreshold", R::GetStartThreshold},
                                              {"MP_GetIdleThreshold", R::GetIdleThreshold},
                                              {"MP_GetIdleTimeout", R::GetIdleTimeout},
                                              {"MP_GetMicTrigger", R::GetMicTrigger},
                                              {"MP_GetEarTrigger", R::GetEarTrigger},
                                              {"MP_GetLineGain", R::GetLineGain},
                                              {"MP_GetEarGain", R::GetEarGain},
                                              {"MP_GetMicGain", R::GetMicGain},
                                              {"MP_GetEarThreshold", R::GetEarThreshold},
                                              {"MP_GetMicThreshold", R::GetMicThreshold},
                                              {"MP_GetDetectEarTrigger", R::GetDetectEarTrigger},
                                              {"MP_GetDetectMicTrigger", R::GetDetectMicTrigger},
                                              {"MP_GetPlaybackGain", R::GetPlaybackGain}};
    for (const auto& [label, row] : rows)
        LogAligned(label, std::to_string(plugin_.GetOptionalInt(row, port)));
    LogAligned("Settings Idle TimeOut", std::to_string(S().Get(Setting::IdleTimeout)));
    LogAligned("Settings Idle Threshold", std::to_string(S().Get(Setting::IdleThreshold)));
    LogAligned("MP_SetIdle", std::to_string(S().Get(Setting::IdleTimeout)) + "," +
                                 std::to_string(S().Get(Setting::HWIdleThreshold)));
}

void CRecordEngineMultiZYR::LogCallEvent(int port, int event, int value)
{
    // Unlike the dumps above, these event lines are left out when LockGainControl is on.
    if (!Logging() || port < 1 || S().Flag(Setting::LockGainControl))
        return;
    // Only call-state events within the named range and caller-ID events are logged.
    if (event == EVENT_CALL_STATE && value >= CALL_IDLE && value <= CALL_OUTGOING_EXTERNAL)
        AppLog().Printf("%-38sCall State - %s\n", "EVENT:", kStateNames[value]);
    else if (event == EVENT_CALLER_ID)
        AppLog().Printf("%-38sCaller ID Update - %s\n", "EVENT:", GetCallerText().c_str());
}

// Appends the phone or PBX control data of a port to a daily log file as comma-separated hex.
void CRecordEngineMultiZYR::TraceControlData(int port, bool phone)
{
    if (!Logging() || port <= 0 || S().Flag(Setting::LockGainControl))
        return;
    // Serializes traces of both kinds so their writes to the shared day file do not interleave.
    std::lock_guard<std::mutex> g(traceLock_);
    // The first call, with zero length and a null buffer, only asks how many bytes wait; if there
    // are none, no trace is written.
    int n = phone ? plugin_.MP_GetControlDataPhone(port, 0, nullptr)
                  : plugin_.MP_GetControlDataPBX(port, 0, nullptr);
    if (n <= 0)
        return;
    std::vector<char> bytes(static_cast<size_t>(n));
    n = phone ? plugin_.MP_GetControlDataPhone(port, n, bytes.data())
              : plugin_.MP_GetControlDataPBX(port, n, bytes.data());
    std::string text;
    // Bounded by both the fetched count and the buffer size, since the second call's count need
    // not match the first. Bytes 0x0a and 0xff become "0a,ff".
    for (int i = 0; i < n && i < static_cast<int>(bytes.size()); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[static_cast<size_t>(i)]));
        text += (i ? "," : "") + std::string(hex);
    }
    // A second call that returns nothing leaves no file written.
    if (text.empty())
        return;
    // Only the file name uses the time; gmtime_r is the thread-safe form.
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char name[32];
    // The name is the UTC year, month and day, each followed by a dash, with month and day not
    // zero-padded, so all traces of one UTC day share a file.
    std::snprintf(name, sizeof name, "%d-%d-%d-", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    // Call content outside the recordings folder: readable by the user only.
    const std::string path = QVSysUtils::GetLogFolder() + name;
    // O_NOFOLLOW refuses a symbolic link at the path, O_APPEND keeps each write at the end, and
    // mode 0600 applies only when the file is created.
    std::FILE* f = platform::FdOpen(
        platform::UniqueFd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)),
        "a");
    if (!f)
        return;
    // Phone data gets its own line with the port; PBX data is written with no prefix or line end.
    if (phone)
        std::fprintf(f, "PHONE %d>%s\n", port, text.c_str());
    else
        std::fputs(text.c_str(), f);
    std::fclose(f);
}

std::string CRecordEngineMultiZYR::InterfaceName()
{
    // The hardware type is read for the manager's current port.
    return InterfaceNameOf(plugin_.MP_GetSwType(), plugin_.MP_GetHwType(manager_.GetPort()));
}

// Maps the first five characters of the software type to a display name, after replacing a letter
// in third place with a dash. "TOAUS" becomes "TO-US" and is found, while "UA2" keeps its digit; a
// code with no entry is returned as it stands.
std::string CRecordEngineMultiZYR::InterfaceNameOf(const std::string& swType, const std::string& hwType)
{
    static const std::map<std::string, std::string> kNames = {{"TO-US", "Toshiba USA"},
                                                              {"TO-UK", "Toshiba UK"},
                                                              {"NE-US", "NEC Unified Systems"},
                                                              {"NE-UK", "NEC Europe/Australia"},
                                                              {"AM-US", "Avaya Merlin Magix USA"},
                                                              {"AM-UK", "Avaya Merlin Magix UK"},
                                                              {"AV-US", "Avaya Definity USA"},
                                                              {"AV-UK", "Avaya Definity UK"},
                                                              {"LG-US", "Vodavi-LG USA"},
                                                              {"LG-UK", "LG UK"},
                                                              {"NO-US", "Nortel Norstar/BCM USA"},
                                                              {"NO-UK", "Nortel Norstar/BCM UK"},
                                                              {"NM-US", "Nortel Meridian1 USA"},
                                                              {"NM-UK", "Nortel Meridian1 UK"},
                                                              {"PA-US", "Panasonic DBS USA"},
                                                              {"PA-UK", "Panasonic DBS UK"},
                                                              {"PK-US", "Panasonic KXTD USA"},
                                                              {"PK-UK", "Panasonic KXTD UK"},
                                                              {"SA-US", "Samsung USA"},
                                                              {"SA-UK", "Samsung UK"},
                                                              {"SI-US", "Siemens/Telrad/Tadiran USA"},
                                                              {"SI-UK", "Siemens/Telrad/Tadiran UK"},
                                                              {"UA", "Brixel Adapter"},
                                                              {"UA2", "Brixel Adapter 2"},
                                                              {"GE-SP", "Generic SIP"},
                                                              {"CI-SK", "Cisco SCCP"},
                                                              {"GE-H3", "Generic H323"},
                                                              {"NO-UN", "Nortel UniStim"},
                                                              {"MI-MN", "Mitel MiNet"},
                                                              {"H2-8T", "Toshiba IPedge"},
                                                              {"UK", "Brixel Adapter 3"}};
    // The analog line units report the adapter's code; their hardware type tells which.
    static const std::map<std::string, std::string> kLineUnits = {
        {"UK-2", "Brixel Line Unit 2"}, {"UK-4", "Brixel Line Unit 4"}, {"UK-8", "Brixel Line Unit 8"}};
    // substr takes fewer than five characters when the type is shorter, so two-letter codes stay
    // as they are.
    std::string code = swType.substr(0, 5);
    if (code.size() > 2 && std::isalpha(static_cast<unsigned char>(code[2])))
        code[2] = '-';
    // The "UK" code is shared, so the hardware type is tried first: "UK-4" picks the four-unit
    // name, and any other hardware type falls back to the "UK" entry of kNames.
    if (code == "UK") {
        auto unit = kLineUnits.find(hwType);
        if (unit != kLineUnits.end())
            return unit->second;
    }
    auto it = kNames.find(code);
    return it == kNames.end() ? code : it->second;
}

// Builds "name - detail", where detail starts as the interface type and the name depends on the
// manager's last state code.
std::string CRecordEngineMultiZYR::GetInterfaceDescription()
{
    const int port = manager_.GetPort();
    const int code = manager_.GetLastState();
    std::string detail = plugin_.MP_GetIfType(port);
    std::string name;
    // In the working states (kGood, or a code from kStartOfCall to kPromptBeforeCall), the name
    // shows the interface name, the port zero-padded to eight digits (port 3 gives 00000003) and
    // the plug-in version when known. The detail becomes the hardware version unless it reads n/a.
    if (code == state::kGood || (code <= state::kPromptBeforeCall && code >= state::kStartOfCall)) {
        char unit[16];
        std::snprintf(unit, sizeof unit, "%08d", port);
        name = InterfaceName() + "  unit:" + unit;
        std::string hw = plugin_.MP_GetHwVersion(port);
        if (hw != "n/a")
            detail = hw;
        if (!plugin_.GetVersion().empty())
            name += "  DLL: " + plugin_.GetVersion() + " ";
    } else if (code == state::kGeneralError) {
        name = manager_.GetStatusText();
    } else {
        static const std::map<int, std::string> kTexts = {
            {state::kInitError, "Device disconnected or comms error"},
            {state::kNotInitialised, "Not initialised"},
            {DEVICE_STATUS_NO_COMMUNICATION, "Interface ok but exchange or phone missing"},
            {DEVICE_STATUS_NO_EXCHANGE, "Interface ok and exchange ok but no phone"},
            {DEVICE_STATUS_PHONE_NOT_RESPONDING, "Interface ok but exchange not detected"},
            {DEVICE_STATUS_NOT_CONNECTED, "USB device not present"}};
        // Named codes come from kTexts, and the wrong-keysets code names the software type in use.
        // Any other code is shown as an initialising percentage, so 40 reads "Interface
        // initialising 40%".
        auto it = kTexts.find(code);
        if (it != kTexts.end())
            name = it->second;
        else if (code == DEVICE_STATUS_WRONG_KEYSETS)
            name = "Incompatible USB interface. Using " + plugin_.MP_GetSwType() + " software.";
        else
            name = "Interface initialising " + std::to_string(code) + "%";
        // Without a device, the detail also says so, replacing the interface type.
        if (code == state::kInitError || code == DEVICE_STATUS_NOT_CONNECTED)
            detail = "No device";
    }
    return name + " - " + detail;
}
