#pragma once
// Call tracking: turns the UNISTIM commands that concern one phone into the life of a call
// on the phone's port (call state, caller ID), links the call's two RTP streams so that
// the terminal database can route their packets, and ends the call on a failure report or
// a Close Audio Stream.
// Threading: the packet thread of the capture device that owns the terminal database.
#include <cstdint>
#include <memory>
#include <span>

#include "capture/SIPCall.h"
#include "capture/Terminal.h"
#include "capture/UnistimPacket.h"

class CDualChannelPort;
class CUSBHost;
class TerminalManager;

// The caller ID a port shows: the last 32 characters of the number.
std::string CallerIDText(const std::string& number);

// Runs once per acting command and matched terminal. call may be null (none found under
// the command's call key); it is the call found before the first run for this command.
void UnistimCallHandler(TerminalManager& terminals, std::span<CDualChannelPort> ports,
                        const UnistimPacket& record, std::shared_ptr<SIPCall>& call,
                        const std::shared_ptr<Terminal>& terminal, bool phoneIsSource, int64_t packetTime,
                        CUSBHost* tapHost);
