#pragma once
// SIP messages as carried in one UDP payload: the start line, the headers that name the
// call and its parties, CSeq, content type and length; the body goes to the content
// decoders (SIPContent.h), which use the SDP decoder (SDPDecoder.h).
// Error style: bad input gives log lines and false, never an exception. No locks.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decoders/SessionMedia.h"

struct SIPMessage
{
    SIPMessage(); // reads the decoder settings once per process

    int type = 0; // index into SIPMessageName: 0 none, 1-6 reply classes, 7-20 requests
    int replyCode = 0;
    std::string reason;
    std::string toName, toUri, toUser, toHost;
    std::string fromName, fromUri, fromUser, fromHost;
    std::string paiName, paiUri, paiUser, paiHost;
    std::string rpidName, rpidUri, rpidUser, rpidHost;
    std::string referToName, referToUri, referToUser, referToHost;
    std::string callId;
    std::string callerId;
    std::string dialledDigits;
    std::string did;
    int hookState = 0; // 0 not reported, 1 on hook, 2 off hook
    int64_t cseqNumber = 0;
    int cseqMethod = 0;
    int contentType = 0;
    int contentLength = 0;
    std::string boundary;    // "--" + boundary
    std::string endBoundary; // boundary + "--"
    SessionMedia media;
    int ringer = 0; // 0 not reported, 1 on, 2 off
    int tone = 0;   // 0 not reported, 1 dial, 2 other, 3 none
    std::vector<std::pair<std::string, std::string>> necRecords;
    bool isRequest = false;
    bool hasAudio = false;
    bool useSDP = false;
};

struct SIPAddress
{
    std::string name, scheme, user, host;
    std::string parameters; // of a tel URI's number (";phone-context=..."); sip URIs drop theirs
};

inline constexpr int kSIPMessageNames = 21;
inline constexpr int kSIPFirstMethod = 7;
// The message name of a type; "UNKNOWN" for any value outside the table.
const char* SIPMessageName(int type);

// Decodes one payload of 1 to 8192 bytes; true when its start line was SIP.
bool Decode_SIP(SIPMessage& message, const uint8_t* data, int length, int64_t timeStamp);

SIPAddress ParseSIPAddress(std::string value);
void Decode_SIP_TO(SIPMessage& message, const std::string& value);
void Decode_SIP_FROM(SIPMessage& message, const std::string& value);
void Decode_SIP_PAI(SIPMessage& message, const std::string& value);
void Decode_SIP_RPID(SIPMessage& message, const std::string& value);
void Decode_SIP_REFER_TO(SIPMessage& message, const std::string& value);
void Decode_SIP_CSEQ(SIPMessage& message, const std::string& value);
void Decode_SIP_CONTENT_TYPE(SIPMessage& message, const std::string& value);
void Decode_SIP_CONTENT_LENGTH(SIPMessage& message, const std::string& value);
