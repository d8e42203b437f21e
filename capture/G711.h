#pragma once
// G.711 A-law for the port's mixer, MP_ConvertData, the audio pump and the RTP decoders:
// the shared constant tables of the recording codecs, plus block forms. Thread-safe.
#include <cstdint>
#include <span>
#include <vector>

#include "common/CodecG711.h"

std::vector<int16_t> ALawToLinear(std::span<const uint8_t> alaw);
std::vector<uint8_t> LinearToALaw(std::span<const int16_t> samples);
