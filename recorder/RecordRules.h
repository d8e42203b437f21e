#pragma once
// The record decision and the names of recording files.
#include <ctime>
#include <string>

// Call states (0 idle .. 7 outgoing external, 8, 9 paused) are the plug-in's; record modes
// 0..5 are "Never", "Always", "Incoming calls only", "Outgoing calls only",
// "Incoming and unrecognised", "Outgoing and unrecognised".
bool IsHandledCallState(int state); // 0..8
bool IsHandledRecordMode(int mode); // 0..5
// Whether a call in this state is going on (neither idle nor 8).
bool IsActiveCallState(int state);
// The record table: mode × state; false for anything outside the table.
bool ShouldRecord(int mode, int state);
// The caller-text prefix that tags a call's direction: "", "?", ">" or "<".
const char* DirectionPrefix(int callType);
// Category of a recording for the cloud plug-in: 1 outgoing, 4 type 10, 2 otherwise.
int CloudCategory(int callType);

// "<user>-" from the passwd entry reduced to [A-Za-z0-9._-], or "Call-" without one.
std::string RecordingUserPart();
std::string RecordingUserPart(const std::string& safeUserName);
// Local time as "%Y-%b-%d-%H.%M.%S" with English month names whatever the locale.
std::string RecordingTimePart(std::time_t when);
