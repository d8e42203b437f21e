#pragma once
// The recorder's user-interface texts by their string ids, so that the windows, the tray
// and the tests use one table. Texts with %s or %d are formats.
#include <string>

namespace text {
constexpr int kProductName = 128;
constexpr int kChooseDefaultsCaption = 129;
constexpr int kThankYou = 130;
constexpr int kChangeLater = 131;
constexpr int kNotConnectedBox = 133;
constexpr int kNetworkBox = 151;
constexpr int kRecordingPaused = 152;
constexpr int kTelephoneIdle = 153;
constexpr int kUnwantedCall = 154;
constexpr int kNotInitialised = 160;
constexpr int kInitialising = 163;
constexpr int kPlayerLaunchFailed = 164;
constexpr int kStopRecording = 165;
constexpr int kStartRecording = 166;
constexpr int kTransferFailed = 167;
constexpr int kNetworkInError = 168;
constexpr int kReady = 169;
constexpr int kDeviceInError = 174;
constexpr int kGainLocked = 178;
constexpr int kScopePaused = 180;
constexpr int kTooLoud = 181;
constexpr int kRecordingInProgress = 182;
constexpr int kIdle = 183;
constexpr int kRoomRecorder = 184;
constexpr int kDeleteCall = 185;
constexpr int kYesCountdown = 221;
constexpr int kLocalUser = 223;
constexpr int kMemo = 224;
constexpr int kVersion = 233;
constexpr int kRecordingStarted = 311;
constexpr int kRecordingStopped = 312;
constexpr int kTellUsHow = 1002;
constexpr int kMakerName = 5000;
} // namespace text

// The text of a string id; empty for an id the recorder does not have.
const std::string& RecorderText(int id);
// A text with its first %s (and a second one, when given) or %d filled in.
std::string FormatText(int id, const std::string& first, const std::string& second = {});
std::string FormatText(int id, int value);
// The balloon text of a device error code (-1 to -5, -7, -8); empty for any other code.
const std::string& DeviceErrorText(int code);
