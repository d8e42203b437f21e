#pragma once
// The entry points of the Ethernet tap device link that the capture engine calls: the
// detect thread that follows taps as they are plugged in and out (libusb-1.0 hot-plug), and
// the RTP filters a starting call asks of its tap.
#include <cstdint>

class CUSBHost; // a tap device's host object of the tap link

// Starts the detect thread unless it runs; false when it already ran.
bool StartUSBDetectThread();
// Ends the detect thread and waits for it (bounded: it only waits for its stop event);
// false when none ran.
bool StopUSBDetectThread();
bool USBDetectThreadRunning();
// Ends the thread if needed and frees its state (library unload).
void ReleaseUSBDetect();
// Asks the detect thread to scan the bus again (a tap that stopped answering was reset).
void RequestTapScan();
// Set while the system is going to sleep or asleep, as the login manager announces it: a tap
// that seems gone then is not taken for unplugged, since the sleep's own handling removes it.
bool SystemSuspended();

// Queues the tap's set-filter messages for a call channel. address: 16-byte holder (IPv4:
// four 32-bit octet values when ipv4). Without a host it only logs and returns 0.
int SetVerrikFilter(CUSBHost* host, int channel, const uint8_t* address, int rtpPort, int rtcpPort,
                    bool ipv4);
