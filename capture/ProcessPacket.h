#pragma once
// The one entry through which every captured packet reaches the call logic: UNISTIM
// signalling (UDP ports 5000, 5100, 7000) is decoded and handed to the terminal database
// and call tracking; any other UDP packet goes to the RTP routing.
// Threading: the caller's packet thread (a capture device's worker thread or a tap
// thread); the terminal database and ports are the caller's own.
#include <cstdint>
#include <span>

class CDualChannelPort;
class CQVIP;
class CUSBHost;
class TerminalManager;

void ProcessPacket(const CQVIP& packet, TerminalManager& terminals, bool setupMode, bool fromServer,
                   int64_t serialNumber, std::span<CDualChannelPort> ports, CUSBHost* tapHost);

// The examined part of a payload is capped at this many bytes.
constexpr size_t kUnistimMaxPayload = 1536;
