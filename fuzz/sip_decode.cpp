// SIP messages of any bytes, with every kind of body: the decoder must stay inside the
// payload and its own copies whatever the headers and boundaries claim, log on or off.
#include <cstddef>
#include <cstdint>

#include "decoders/SIPMessage.h"
#include "fuzz/FuzzLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WithLogOffAndOn(size, [&] {
        SIPMessage m;
        Decode_SIP(m, data, static_cast<int>(size > 9000 ? 9000 : size), 1);
    });
    return 0;
}
