#pragma once
// G.711 A-law tables: the encoder indexed by a 16-bit sample's bits (as unsigned) shifted
// right by 4, the decoder by the A-law byte. They serve the port's mixer, MP_ConvertData,
// the audio pump and the RTP decoders. Thread-safe: the tables are constant.
#include <cstdint>

uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t alaw);
void LinearToALaw(const int16_t* samples, uint8_t* out, int count);
void ALawToLinear(const uint8_t* bytes, int16_t* out, int count);
