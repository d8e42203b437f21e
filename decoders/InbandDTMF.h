#pragma once
// DTMF keys in a phone's A-law audio: 16 Goertzel filters (call progress tones, DTMF rows
// and columns, and the rows' second harmonics) over the newest 245 samples. A key needs
// exactly two strong filters, one row and one column, that hold most of the window's power,
// each within ±2.5 % of its tone (telephony asks for ±1.5 % taken, beyond ±3.5 % refused).
// Fixed coefficients, no allocation.
#include <cstdint>

inline constexpr int kDTMFWindow = 245;

// The key of 245 A-law samples, or 'E' for none.
char DetectDTMF(const uint8_t* alaw);
// The two implementations, which give the same result; DetectDTMF picks the vector one
// where the processor has SSE2.
char DetectDTMFScalar(const uint8_t* alaw);
char DetectDTMFVector(const uint8_t* alaw);
bool DTMFVectorAvailable();
