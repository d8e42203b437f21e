// Skinny messages of any bytes: every field read must lie inside the message, whatever its
// length, header version and message id say, log on or off. One record across inputs, as a capture reuses it.
#include <cstddef>
#include <cstdint>

#include "decoders/SCCPMessage.h"
#include "fuzz/FuzzLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SCCPMessage m;
    m.srcPort = size > 0 && data[0] & 1 ? 2000 : 51000;
    m.srcIpText = "10.0.0.5";
    m.dstIpText = "10.0.0.1";
    WithLogOffAndOn(size, [&] { Decode_SCCP(m, size ? data : nullptr, static_cast<uint32_t>(size)); });
    if (SCCPCallMap().size() > 1000)
        SCCPCallMap().clear();
    if (m.keys.size() > 1000)
        m.keys.clear();
    return 0;
}
