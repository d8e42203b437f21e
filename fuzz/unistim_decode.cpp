// The UNISTIM decoder on arbitrary UDP payloads: no read outside the payload, and every
// command consumes bytes, so no payload can keep the loop going.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "capture/PluginLog.h"
#include "capture/UnistimDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PluginLog().SetEnabled(false);
    UnistimPacket record;
    ByteReader in(std::span<const uint8_t>(data, size));
    if (!UnistimDecodeHeader(record, in))
        return 0;
    size_t commands = 0;
    while (!in.Empty()) {
        size_t before = in.Remaining();
        UnistimDecodeCommand(record, in);
        if (in.Remaining() >= before || ++commands > size)
            abort();
    }
    return 0;
}
