#include "common/WavGsmExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/GsmState.h"
#include "common/LittleEndian.h"
#include "common/QVFile.h"

namespace {

constexpr size_t kHeaderSize = 48;

std::array<uint8_t, kHeaderSize> WavHeader(uint32_t dataLength)
{
    std::array<uint8_t, kHeaderSize> h{};
    std::memcpy(&h[0], "RIFF", 4);
    le::Put32(&h[4], dataLength + 40);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    le::Put32(&h[16], 20);
    le::Put16(&h[20], 49);   // GSM 6.10
    le::Put16(&h[22], 1);    // channels
    le::Put32(&h[24], 8000); // samples per second
    le::Put32(&h[28], 1625); // bytes per second
    le::Put16(&h[32], GsmState::kBlockBytes);
    le::Put16(&h[34], 0); // bits per sample
    le::Put16(&h[36], 2); // extension size
    le::Put16(&h[38], GsmState::kBlockSamples);
    std::memcpy(&h[40], "data", 4);
    le::Put32(&h[44], dataLength);
    return h;
}

} // namespace

bool ConvertToGsm610(const int16_t* samples, size_t count, std::vector<uint8_t>& data)
{
    data.clear();
    GsmState gsm(true);
    if (!gsm.Valid() || count == 0 || !samples)
        return false;
    const size_t blocks = (count + GsmState::kBlockSamples - 1) / GsmState::kBlockSamples;
    if (blocks * GsmState::kBlockBytes + 40 > 0xFFFFFFFFull)
        return false; // RIFF sizes are 32-bit
    data.resize(blocks * GsmState::kBlockBytes);
    std::array<int16_t, GsmState::kBlockSamples> block{};
    for (size_t b = 0; b < blocks; ++b) {
        const size_t first = b * GsmState::kBlockSamples;
        const size_t n = std::min<size_t>(GsmState::kBlockSamples, count - first);
        block.fill(0);
        std::copy(samples + first, samples + first + n, block.begin());
        gsm.EncodeBlock(block.data(), data.data() + b * GsmState::kBlockBytes);
    }
    return true;
}

bool ExportWavGsm(size_t count, const std::string& fileName, const int16_t* samples)
{
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    std::vector<uint8_t> data;
    bool ok = count == 0 || ConvertToGsm610(samples, count, data);
    if (ok) {
        const auto header = WavHeader(static_cast<uint32_t>(data.size()));
        ok = WriteFully(fd, header.data(), header.size()) && WriteFully(fd, data.data(), data.size());
    }
    return ::close(fd) == 0 && ok;
}
