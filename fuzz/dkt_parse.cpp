// A station's byte stream of any bytes, both directions, raw and as hexadecimal text; the
// parser keeps its state across the chunks of one input as it does across a call.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decoders/DKTParser.h"
#include "fuzz/FuzzLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WithLogOffAndOn(size, [&] {
        DKTParser p;
        const size_t half = size / 2;
        p.ParseDownstream(half, data);
        p.ParseUpstream(size - half, data + half);
        p.ParseDownstream(size, data);
        p.ParseDownstreamHex(std::string(reinterpret_cast<const char*>(data), size));
        p.ParseUpstreamHex(std::string(reinterpret_cast<const char*>(data), size));
        if (p.display.size() > DKTParser::kMaxDisplay)
            __builtin_trap();
    });
    return 0;
}
