#pragma once
// Bodies of SIP messages: dispatch by content type, MIME multipart parts, DTMF bodies, the
// NEC 2MLV1 key/value body (digits, hook, tone, ringer, SDP kind, caller ID from the
// display lines) and the Cisco keyset-info body. Malformed lines are logged and skipped.
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/SIPMessage.h"

enum SIPContentType {
    kContentUnknown = 0,
    kContentSDP = 1,
    kContentNEC2MLV1 = 2,
    kContentMultipart = 3,
    kContentTelephoneEvent = 4,
    kContentTone = 5,
    kContentDTMFRelay = 6,
    kContentDTMF = 7,
    kContentKeysetInfo = 8,
};

// The first content-type name the value begins with, ignoring case; 0 for none.
int ContentTypeIndex(const std::string& value);
// The line at pos up to "\n" (or the end), cut at its first "\r"; pos moves past the "\n".
std::string NextContentLine(const std::string& text, size_t& pos);
// A parameter of a media type value (RFC 2045): found tells whether it is there at all.
std::string MediaTypeParameter(const std::string& value, const char* name, bool& found);

void Decode_SIP_CONTENT(SIPMessage& message, int contentType, std::string& body, int64_t timeStamp);
void Decode_SIP_CONTENT_MULTIPART(SIPMessage& message, std::string& body, int64_t timeStamp);
void Decode_SIP_CONTENT_DTMF_RELAY(SIPMessage& message, std::string& body, int64_t timeStamp);
void Decode_SIP_CONTENT_DTMF(SIPMessage& message, const std::string& body, int64_t timeStamp);
void Decode_SIP_CONTENT_NEC_2MLV1(SIPMessage& message, const std::string& body, int64_t timeStamp);
void Decode_SIP_CONTENT_KEYSET_INFO_XML(SIPMessage& message, const std::string& body, int64_t timeStamp);

// Position of the first record from start whose label (trailing digits cut when cutDigits)
// equals label; necRecords.size() when there is none.
size_t FindNECRecord(const SIPMessage& message, const std::string& label, size_t start, bool cutDigits);

// System user names that are no real party ("anonymous", "necsipuser", ...).
bool IsNonPartyName(const std::string& name);
const std::vector<std::string>& ParkPositionNames();
