/*
 * Reads a legacy recording, decodes its audio to 16-bit samples and writes them as a WAV file:
 * compressed by the requested codec when its encoder gives data, else as plain PCM. LoadAudio
 * finds the audio through the header. DecodeRecordingAudio picks a decoder by the header's format,
 * and Compress encodes again. WriteWhole puts the file in place by a temporary name, fsync and
 * rename. Every failure before encoding marks the recording unconvertible; write failures do not.
 */
#include "recorder/ConvertZyrToWav.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/CodecALaw.h"
#include "common/CodecGSM610.h"
#include "common/CodecIntelADPCM.h"
#include "common/CodecMuLaw.h"
#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "common/WavGsmExport.h"
#include "common/WavWriter.h"
#include "platform/FileIO.h"
#include "platform/RenameNoReplace.h"
#include "platform/UniqueFd.h"
#include "recorder/TransferCopy.h"

namespace {

std::unique_ptr<Codec> CodecFor(int format)
{
    // Only these four recorded formats decode. Any other value gives no codec, so the recording
    // counts as unconvertible.
    switch (format) {
    case kFormatALaw:
        return std::make_unique<CodecALaw>();
    case kFormatMuLaw:
        return std::make_unique<CodecMuLaw>();
    case kFormatImaAdpcm:
        return std::make_unique<CodecIntelADPCM>();
    case kFormatGsm610:
        return std::make_unique<CodecGSM610>();
    default:
        return nullptr;
    }
}

// Where the audio begins, from the header read through a duplicate of the descriptor;
// 0 when there is no readable plain header.
int AudioStart(int fd, int& format)
{
    // The header is read through a duplicate, so fclose closes only the copy and the caller's
    // descriptor stays open. A failed dup makes fdopen fail and gives 0.
    FILE* stream = fdopen(dup(fd), "rb");
    if (!stream)
        return 0;
    CQVRecordFileHdr header;
    const int start = header.Read(stream, "");
    fclose(stream);
    format = header.hdr.format;
    // An encrypted header or a negative read result gives 0, which LoadAudio takes as no header.
    return header.IsEncrypted() || start < 0 ? 0 : start;
}

// The compressed data, or nothing when the codec cannot be used.
std::vector<uint8_t> Compress(int codec, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> data;
    // Only GSM 6.10 and IMA ADPCM have encoders here. Any other codec leaves data empty and sends
    // the caller to PCM.
    if (codec == kFormatGsm610)
        ConvertToGsm610(samples.data(), samples.size(), data);
    else if (codec == kFormatImaAdpcm)
        CodecIntelADPCM::EncodeWav(samples.data(), samples.size(), data);
    return data;
}

bool WriteWhole(const std::string& destination, const std::vector<uint8_t>& header, const uint8_t* data,
                size_t size)
{
    std::string temp;
    platform::UniqueFd fd(CreateTempBeside(destination, temp));
    if (!fd) {
        AppLog().Printf("ConvertZyrToWav: *** ERROR *** Cannot open output file %s.\n",
                        LogName(destination).c_str());
        return false;
    }
    bool ok = WriteWav(fd.get(), header, data, size) && fsync(fd.get()) == 0;
    // close runs before ok is tested, so the descriptor is closed even after a failed write, and a
    // failing close alone fails the whole write.
    ok = fd.close() == 0 && ok;
    // The temporary lies beside the destination, so rename replaces any file there in one step and
    // the destination name never shows half a file.
    ok = ok && rename(temp.c_str(), destination.c_str()) == 0;
    if (!ok) {
        AppLog().Printf("ConvertZyrToWav: *** ERROR *** Cannot write output file %s (%s).\n",
                        LogName(destination).c_str(), strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    // Syncs the folder so the new name itself survives a crash.
    platform::SyncFolder(std::filesystem::path(destination).parent_path().string());
    return true;
}

bool LoadAudio(const std::string& source, int& format, std::vector<uint8_t>& audio)
{
    const platform::UniqueFd fd(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        AppLog().Printf("ConvertZyrToWav: *** ERROR *** Cannot open file %s.\n", LogName(source).c_str());
        return false;
    }
    const int start = AudioStart(fd.get(), format);
    // A 1000-byte file whose audio starts at 64 loads 936 bytes; a file exactly as long as its
    // header fails with a warning.
    bool ok = start > 0 && st.st_size >= start;
    if (!ok)
        AppLog().Printf("ConvertZyrToWav: *** ERROR *** Cannot load ZyR header for file %s.\n",
                        LogName(source).c_str());
    else if (st.st_size == start) {
        AppLog().Printf("ConvertZyrToWav: ### WARNING ### ZyR %s contains no wave data.\n",
                        LogName(source).c_str());
        ok = false;
    } else {
        audio.resize(static_cast<size_t>(st.st_size - start));
        ok = platform::ReadFullyAt(fd.get(), audio.data(), audio.size(), start);
        if (!ok)
            AppLog().Printf("ConvertZyrToWav: *** ERROR *** Cannot load ZyR contents for file %s.\n",
                            LogName(source).c_str());
    }
    return ok;
}

} // namespace

std::vector<int16_t> DecodeRecordingAudio(int format, const std::vector<uint8_t>& audio)
{
    std::unique_ptr<Codec> codec = CodecFor(format);
    if (!codec)
        return {};
    // A trailing partial block is dropped: with 65-byte blocks, 200 bytes give 3 blocks and 5
    // bytes go undecoded.
    const size_t blocks = audio.size() / codec->GetBlockSize();
    std::vector<int16_t> samples(blocks * codec->GetSamplesPerBlock());
    size_t bytes = blocks * codec->GetBlockSize(), count = samples.size();
    if (count == 0)
        return {};
    if (!codec->Decode(bytes, audio.data(), count, samples.data())) {
        AppLog().Printf("ConvertZyrToWav: *** ERROR *** Cannot decompress ZyR file.\n");
        return {};
    }
    samples.resize(count);
    return samples;
}

bool ConvertZyrToWav(const std::string& source, const std::string& destination, int codec,
                     bool* unconvertible)
{
    if (unconvertible)
        *unconvertible = false;
    int format = -1;
    std::vector<uint8_t> audio;
    std::vector<int16_t> samples;
    if (LoadAudio(source, format, audio))
        samples = DecodeRecordingAudio(format, audio);
    // Empty covers every failure so far: a file that cannot be opened or read, no header, no
    // audio, an unknown format, too few bytes for one block, or a failed decode.
    if (samples.empty()) {
        if (unconvertible)
            *unconvertible = true;
        return false;
    }
    const std::vector<uint8_t> data = Compress(codec, samples);
    if (!data.empty()) {
        const WavFormat& f = codec == kFormatGsm610 ? kWavGsm610 : kWavImaAdpcm;
        return WriteWhole(destination, CompressedWavHeader(f, static_cast<uint32_t>(data.size())),
                          data.data(), data.size());
    }
    AppLog().Printf(
        "ConvertZyrToWav: ### WARNING ### Could not compress recording, reverting to PCM. File: %s\n",
        LogName(destination).c_str());
    const size_t bytes = samples.size() * 2;
    // The RIFF size field holds 36 plus the data size in 32 bits, so PCM data beyond that fails.
    if (bytes + 36 > 0xFFFFFFFFull)
        return false;
    std::vector<uint8_t> pcm(bytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        // WAV samples are little-endian whatever the host: -2 (0xFFFE) becomes FE then FF.
        pcm[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>((samples[i] >> 8) & 0xFF);
    }
    return WriteWhole(destination, PcmWavHeader(static_cast<uint32_t>(bytes)), pcm.data(), pcm.size());
}
