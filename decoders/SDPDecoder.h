#pragma once
// SDP bodies into the audio session description of a SIP message: port, payload types and
// their codecs, packet time, connection address and direction. Addresses are taken as
// numbers only; nothing read from the wire leads to a name look-up.
#include <cstdint>
#include <string>

#include "decoders/SIPMessage.h"

struct StaticPayloadType
{
    const char* name;
    int codec;
    int clockRate;
};
inline constexpr int kStaticPayloadTypes = 19;
// The static RTP payload types 0 to 18.
const StaticPayloadType& StaticPayloadTypes(int payloadType);
// The codec identifier of an encoding name (whole name, ignoring case); -1 when unknown.
int CodecIdentifier(const std::string& name);

SIPMessage& Decode_SDP(SIPMessage& message, std::string& sdp, int64_t timeStamp);
void Decode_SDP_ATTRIBUTES(SIPMessage& message, const std::string& value);
void Decode_SDP_CONNECTION(SIPMessage& message, const std::string& value);
void Decode_SDP_MEDIA(SIPMessage& message, const std::string& value);
void ToUpper(std::string& text);
