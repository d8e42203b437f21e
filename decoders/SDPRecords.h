#pragma once
// SDP as data: strict parsers that read a whole SDP text into lists of records, each field
// checked (addresses numeric only). They stop at the first bad field and return false,
// keeping the records read so far.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

struct SDPConnection
{
    std::string networkType, addressType, address;
    unsigned ttl = 0, multicastRange = 0;
};

struct SDPAttribute
{
    std::string name, value;
};

struct SDPRtpMap
{
    unsigned payloadType = 0;
    std::string encodingName;
    unsigned clockRate = 0;
    unsigned channels = 1;
};

struct SDPMedia
{
    std::string media, transport;
    uint16_t port = 0, portCount = 1;
    std::list<int> formats;
};

// A line of the letter from position on: CR, LF and CRLF each end a line; the value must end
// with one.
bool FindSDPLine(const std::string& text, size_t& position, char letter, std::string& value);
void SDPTrim(std::string& value);
void SplitTokens(std::string text, std::vector<std::string>& out, const char* delimiters);

bool ParseSDPVersion(const std::string& sdp, unsigned& version);
bool ParseSDPConnections(const std::string& sdp, std::list<SDPConnection>& out);
bool ParseSDPAttributes(const std::string& sdp, std::list<SDPAttribute>& out);
bool ParseSDPRtpMaps(const std::string& sdp, std::list<SDPRtpMap>& out);
bool ParseSDPMedia(const std::string& sdp, std::list<SDPMedia>& out);
