#pragma once
// SCCP (Skinny) messages of Cisco phones, one per TCP payload: line and call, hook
// changes, keys, call states, call information numbers and media channel parameters.
// Every field is read only when it lies inside the message; a number text ends at its NUL,
// at the end of its field or at the end of the message. A process-wide map keeps the call connected at each
// station address. One capture thread decodes; no locks.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "decoders/SessionMedia.h"

struct SCCPMessage
{
    int messageId = -1;
    int dataLength = 0;
    int headerVersion = 0;
    uint32_t callId = 0;
    int callType = 0; // 0 none, 1 inbound, 2 outbound, 3 forward
    std::string number;
    uint32_t lineId = 0;
    int callState = 0;
    uint32_t partyId = 0;
    int msPerPacket = 0;
    int payload = 0; // RTP payload type
    int echoCancel = 0;
    int g723BitRate = 0;
    std::array<int, 4> remoteIp{};
    std::string remoteIpv6; // the remote address as text when it is IPv6 (remoteIp all 0)
    int remotePort = 0;
    int precedence = 0;
    int silenceSuppression = 0;
    int maxFramesPerPacket = 0;
    int status = 0;
    std::array<int, 4> localIp{};
    std::string localIpv6; // the local address as text when it is IPv6 (localIp all 0)
    int localPort = 0;
    int key = 0;
    std::array<int, 4> stationAddress{}; // set by the caller
    uint16_t srcPort = 0, dstPort = 0;   // set by the caller
    uint16_t vlanId = 0;                 // set by the caller
    std::string srcIpText, dstIpText;    // set by the caller
    std::string callKey;
    std::string partyIdText;
    std::string callingNumber;
    std::string keys;
    int hookEvent = 0; // 0 none, 1 on hook, 2 off hook
    int softKey = -1;
    SessionMedia media;
};

// Decodes one message; false only when the payload is shorter than its length field says.
bool Decode_SCCP(SCCPMessage& message, const uint8_t* payload, uint32_t count);

// Station address (first octet in the low byte) to the call connected there.
std::map<uint32_t, uint32_t>& SCCPCallMap();

// Names for the trace; "Unknown" outside the tables.
const char* SCCPMessageName(int id);
bool SCCPMessageKnown(int id);
const char* SCCPCallStateName(int state);
const char* SCCPSoftKeyName(int key);
const char* SCCPCallTypeName(int type);
const char* SCCPG723Name(int rate);
const char* SCCPCapabilityName(int capability);
// The codec identifier a payload capability stands for.
int SCCPCapabilityCodec(int capability);
