/*
 * Encodes 16-bit samples into fixed-size GSM 6.10 blocks with a fresh encoder for each call. The
 * blocks are then written after a compressed WAV header that is sized from the encoded length. The
 * file is opened and truncated before any encoding, so a conversion failure leaves it existing but
 * empty.
 */
#include "common/WavGsmExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "common/GsmState.h"
#include "common/WavWriter.h"
#include "platform/UniqueFd.h"

bool ConvertToGsm610(const int16_t* samples, size_t count, std::vector<uint8_t>& data)
{
    data.clear();
    GsmState gsm(true);
    if (!gsm.Valid() || count == 0 || !samples)
        return false;
    // Rounds up to whole blocks: 321 samples take 2 blocks and 130 bytes.
    const size_t blocks = (count + GsmState::kBlockSamples - 1) / GsmState::kBlockSamples;
    // The 40 is the header bytes that the RIFF size field counts on top of the data.
    if (blocks * GsmState::kBlockBytes + 40 > 0xFFFFFFFFull)
        return false; // RIFF sizes are 32-bit
    data.resize(blocks * GsmState::kBlockBytes);
    std::array<int16_t, GsmState::kBlockSamples> block{};
    for (size_t b = 0; b < blocks; ++b) {
        const size_t first = b * GsmState::kBlockSamples;
        const size_t n = std::min<size_t>(GsmState::kBlockSamples, count - first);
        // The block is cleared each time, so the tail of a short last block is silence instead of
        // samples left from the previous block.
        block.fill(0);
        std::copy(samples + first, samples + first + n, block.begin());
        gsm.EncodeBlock(block.data(), data.data() + b * GsmState::kBlockBytes);
    }
    return true;
}

bool ExportWavGsm(size_t count, const std::string& fileName, const int16_t* samples)
{
    platform::UniqueFd fd(
        ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!fd)
        return false;
    std::vector<uint8_t> data;
    // Zero samples still give a valid file: a header with a data length of 0.
    bool ok = count == 0 || ConvertToGsm610(samples, count, data);
    if (ok) {
        ok = WriteWav(fd.get(), CompressedWavHeader(kWavGsm610, static_cast<uint32_t>(data.size())),
                      data.data(), data.size());
    }
    // The close result is checked because close can report a write error that was deferred.
    return fd.close() == 0 && ok;
}
