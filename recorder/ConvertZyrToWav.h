#pragma once
// Conversion of a legacy recording (fixed header, then audio) to a RIFF/WAVE file: the
// audio is decoded to 8 kHz samples and compressed again to GSM 6.10 (codec 49) or IMA
// ADPCM (codec 17); when that is impossible the file carries plain 16-bit samples. The
// file is written under a temporary name beside the destination, synced and renamed
// over it, so a full disk or a crash never leaves half a WAV file under its name.
#include <cstdint>
#include <string>
#include <vector>

// True when a WAV file was written (compressed or plain); the source is never changed.
// unconvertible, when given, says whether a failure lay in the recording itself (no header,
// no audio, audio that does not decode), which trying again cannot mend until it changes.
bool ConvertZyrToWav(const std::string& source, const std::string& destination, int codec,
                     bool* unconvertible = nullptr);

// The recording's audio as samples (formats 6, 7, 17, 49); empty for anything else or a
// decoder failure (which is logged).
std::vector<int16_t> DecodeRecordingAudio(int format, const std::vector<uint8_t>& audio);
