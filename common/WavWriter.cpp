/*
 * Builds RIFF/WAVE headers byte by byte in little-endian order at fixed offsets, then writes the
 * header and audio to a descriptor in order.
 */
#include "common/WavWriter.h"

#include <cstring>

#include "common/LittleEndian.h"
#include "platform/FileIO.h"

namespace {

void PutTag(std::vector<uint8_t>& h, size_t at, const char* tag)
{
    std::memcpy(&h[at], tag, 4);
}

} // namespace

std::vector<uint8_t> CompressedWavHeader(const WavFormat& f, uint32_t dataLength)
{
    // The 48 bytes are 12 for RIFF/WAVE, 8 + 20 for the fmt chunk and 8 for the data chunk header.
    // The RIFF size is the file length minus 8, which is dataLength + 40.
    std::vector<uint8_t> h(48);
    PutTag(h, 0, "RIFF");
    le::Put32(&h[4], dataLength + 40);
    PutTag(h, 8, "WAVE");
    PutTag(h, 12, "fmt ");
    le::Put32(&h[16], 20);
    le::Put16(&h[20], f.tag);
    le::Put16(&h[22], 1); // channels
    // The sample rate is always 8000, whatever the format.
    le::Put32(&h[24], 8000);
    le::Put32(&h[28], f.bytesPerSecond);
    le::Put16(&h[32], f.blockAlign);
    le::Put16(&h[34], f.bitsPerSample);
    le::Put16(&h[36], 2); // extension size
    le::Put16(&h[38], f.samplesPerBlock);
    PutTag(h, 40, "data");
    le::Put32(&h[44], dataLength);
    return h;
}

std::vector<uint8_t> PcmWavHeader(uint32_t dataLength)
{
    std::vector<uint8_t> h(44);
    PutTag(h, 0, "RIFF");
    // 44 − 8 = 36 bytes of header are counted in the RIFF size.
    le::Put32(&h[4], dataLength + 36);
    PutTag(h, 8, "WAVE");
    PutTag(h, 12, "fmt ");
    le::Put32(&h[16], 16);
    le::Put16(&h[20], 1); // PCM
    le::Put16(&h[22], 1);
    le::Put32(&h[24], 8000);
    // 8000 samples per second × 2 bytes per sample gives 16000 bytes per second, with a block
    // align of 2.
    le::Put32(&h[28], 16000);
    le::Put16(&h[32], 2);
    le::Put16(&h[34], 16);
    PutTag(h, 36, "data");
    le::Put32(&h[40], dataLength);
    return h;
}

bool WriteWav(int fd, const std::vector<uint8_t>& header, const uint8_t* data, size_t size)
{
    // Because of &&, the data is not written once the header write has failed.
    return platform::WriteFully(fd, header.data(), header.size()) && platform::WriteFully(fd, data, size);
}
