// Random RTP packets into a stream of each payload type: the first byte picks the type,
// the second the DTMF handling and side; then length-prefixed packets (2 bytes, big-endian)
// follow. No read outside a packet, no write outside a buffer, whatever the bytes say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/CallAudioPump.h"
#include "capture/DualChannelPort.h"
#include "capture/PluginLog.h"
#include "capture/RTPStream.h"
#include "fuzz/FuzzFolders.h"

namespace {
constexpr int kTypes[] = {0, 3, 4, 8, 9, 18, 13, 101, 111, 102, 5};

std::shared_ptr<RTPStream> MakeStream(CDualChannelPort& port, uint8_t flags)
{
    const DTMFSettings settings{flags & 3, '*', '#', 1 + ((flags >> 2) & 1), (flags >> 3) & 3};
    auto stream = std::make_shared<RTPStream>(&port, settings, flags >> 7);
    stream->SetLocal((flags & 0x20) == 0);
    stream->Media().packetTime = 20;
    stream->Media().payloads[101] = SessionRecord{101, 8000, "telephone-event", ID_AUDIO_TE, "", 20};
    stream->Media().payloads[111] = SessionRecord{111, 48000, "opus", ID_AUDIO_OPUS, "", 20};
    stream->Media().payloads[102] = SessionRecord{102, 8000, "red", ID_AUDIO_RED, "", 20};
    return stream;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        PrivateFolders(); // the settings each stream reads
        PluginLog().SetEnabled(false);
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;
    const int type = kTypes[data[0] % std::size(kTypes)];
    const uint8_t flags = data[1];
    CDualChannelPort port;
    port.SetAudioMonitor(1);
    port.SetCallState(3);
    RTPStreamMap streams{{"s", MakeStream(port, flags)}};
    RTPStream& stream = *streams["s"];
    size_t pos = 2;
    while (pos + 2 <= size) {
        const size_t length = std::min<size_t>(size_t(data[pos]) << 8 | data[pos + 1], size - pos - 2);
        pos += 2;
        // A copy of exactly the packet's bytes, so that any over-read is caught.
        std::vector<uint8_t> packet(data + pos, data + pos + length);
        if (packet.size() >= 2 && (flags & 0x40) == 0)
            packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | type);
        stream.Decode_RTP(packet.data(), packet.size());
        if (stream.BufferedAhead() >= 16000)
            CallAudioPump(streams, 8000, port);
        pos += length;
    }
    CallAudioPump(streams, 0, port);
    return 0;
}
