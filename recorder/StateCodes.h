#pragma once
// The recorder's state codes as the record manager posts them to the main window, and the
// names the log gives them. Shared by the tray frame and the headless frame. The plug-in's
// device statuses arrive among them unchanged.
#include "capture/MultiZyR.h"

namespace state {
constexpr int kGood = DEVICE_STATUS_READY;
constexpr int kNotInitialised = DEVICE_STATUS_NOT_INITIALISED;
constexpr int kInitError = DEVICE_STATUS_INIT_ERROR;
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
    return (code <= DEVICE_STATUS_NOT_CONNECTED && code >= DEVICE_STATUS_NO_COMMUNICATION) ||
           code == DEVICE_STATUS_INIT_ERROR || code == DEVICE_STATUS_TOO_MANY_DEVICES;
}

// "STATUS_GOOD", "STATUS_SOMEERROR", ... as the log names a state.
const char* StateName(int code);
