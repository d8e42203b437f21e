// The IP layer on arbitrary frames: parsing, the payload view and the address texts must
// stay inside the frame whatever its bytes claim.
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/PluginLog.h"
#include "capture/QVIP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PluginLog().SetEnabled(false);
    CQVIP packet;
    if (packet.Parse(data, size)) {
        volatile uint32_t sum = packet.SourcePort() + packet.DestPort() + packet.GetVLANId();
        for (uint8_t b : packet.UDPPayload())
            sum = sum + b;
        (void)packet.SourceAddressText(false);
        (void)packet.DestAddressText(true);
        CQVIP copy(packet);
        (void)copy;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    uint8_t out[16];
    CQVIP::inet_pton(CQVIP::kAfInet6, text.c_str(), out);
    CQVIP::inet_pton(CQVIP::kAfInet, text.c_str(), out);
    (void)CQVIP::MACTextToValue(text);
    return 0;
}
