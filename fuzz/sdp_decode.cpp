// SDP text of any bytes through the session-media decoder and every record parser.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "decoders/SDPDecoder.h"
#include "decoders/SDPRecords.h"
#include "fuzz/FuzzLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WithLogOffAndOn(size, [&] {
        // The bytes become a string of exactly size characters, zero bytes included, so every
        // parser below reads the whole input.
        const std::string text(reinterpret_cast<const char*>(data), size);
        SIPMessage m;
        // Decode_SDP gets its own copy, so whatever it does to its string, the parsers below still
        // read the input as it came.
        std::string copy = text;
        Decode_SDP(m, copy, 0);
        unsigned version = 0;
        ParseSDPVersion(text, version);
        std::list<SDPConnection> connections;
        ParseSDPConnections(text, connections);
        std::list<SDPAttribute> attributes;
        ParseSDPAttributes(text, attributes);
        std::list<SDPRtpMap> maps;
        ParseSDPRtpMaps(text, maps);
        std::list<SDPMedia> media;
        ParseSDPMedia(text, media);
    });
    return 0;
}
