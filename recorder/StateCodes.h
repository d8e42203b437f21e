#pragma once
// The recorder's state codes as the record manager posts them to the main window, and the
// names the log gives them. Shared by the tray frame and the headless frame.

namespace state {
constexpr int kGood = 0;
constexpr int kNotInitialised = -6;
constexpr int kInitError = -7;
constexpr int kGeneralError = -100;
constexpr int kPromptBeforeCall = -101;
constexpr int kPromptAfterCall = -102;
constexpr int kRecording = -103;
constexpr int kNotRecording = -104;
constexpr int kPromptBeforeCallTime = -105;
constexpr int kStartOfCall = -106;
constexpr int kStatusText = -107;
} // namespace state

// The plug-in's device errors: interface, keysets, phone, exchange, communication,
// initialisation, too many devices.
inline bool IsDeviceError(int code)
{
    return (code <= -1 && code >= -5) || code == -7 || code == -8;
}

// "STATUS_GOOD", "STATUS_SOMEERROR", ... as the log names a state.
const char* StateName(int code);
