#pragma once
// Where MP_Open, MP_Close and MP_GetIntfName reach the capture devices of the pcap path.
// The capture device's code defines these (CaptureDeviceHook.cpp); the plug-in API only
// calls them.
#include <string>

// MP_Open: creates (on first use) the capture device of index 0 (setting CaptureDevice) or
// 1 (CaptureDevice1), gives it the capture name (at most 255 characters) and starts its
// worker thread.
void OpenCaptureDevice(int index, const std::string& name);
// MP_Close: deletes the capture device of that index; its destructor stops it and
// unregisters its ports. Called only when the index's setting is not empty.
void CloseCaptureDevice(int index);
// A host's stop of one port: every capture device hands what it has received by now to its
// calls' streams (a replay's due packets, the worker's queue), before the streams are pumped
// into the ports. Waits a bounded time.
void HandOverCapturedPackets();
// MP_Close: the same hand-over, with the close's longer patience, and then each device takes
// nothing more: whatever it decoded is pumped and told before its ports go, and no call
// begins after that. Waits a bounded time.
void CloseCaptureIntake();
// MP_GetIntfName: the number of capture adapters (0 when the list cannot be built); fills
// the identifier and description of the adapter at index when it exists.
int CaptureInterfaceEntry(int index, std::string& name, std::string& description);
