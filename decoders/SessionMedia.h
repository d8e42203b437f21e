#pragma once
// The media description of one RTP session: where its packets go and which payload formats
// it may carry. Call tracking fills one per stream; the stream keeps its own copy and picks
// its decoder by each packet's payload type through the payload map.
#include <array>
#include <map>
#include <string>

// One payload format of a session.
struct SessionRecord
{
    int payloadType = -1;
    int clockRate = 8000;
    std::string encodingName;
    int decoderId = -1; // the codec id of the RTP decoder selection
    std::string formatParameters;
    int packetTime = 20; // milliseconds
};

struct SessionMedia
{
    int port = 0; // low 16 bits used
    int payloadType = -1;
    std::map<int, SessionRecord> payloads;              // payload type -> format
    int packetTime = 20;                                // milliseconds
    int extra1 = 0, extra2 = 0, extra3 = 0, extra4 = 0; // carried along, unused on this path
    std::array<int, 4> address{}; // IPv4: one octet per int; IPv6: the 16 bytes in network order
    int addressFamily = 0;        // 0 none, 1 IPv4, 2 IPv6
    int direction = 0;            // 0 send and receive, 1 receive only, 2 send only, 3 inactive

    // This description from an SDP text (the SDP decoder of the signalling decoders).
    void FromSDP(const std::string& sdp);
};
