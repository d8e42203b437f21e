#pragma once
// DTMF keys in a phone's A-law audio: 16 Goertzel filters (call progress tones, DTMF rows
// and columns, and the rows' second harmonics) over a window of 245 samples. A key needs
// exactly two strong filters, one row and one column. Fixed coefficients, no allocation.
#include <cstdint>

inline constexpr int kDTMFWindow = 245;

// The key of 245 A-law samples, or 'E' for none.
char DetectDTMF(const uint8_t* alaw);
// The two implementations, which give the same result; DetectDTMF picks the vector one
// where the processor has SSE2.
char DetectDTMFScalar(const uint8_t* alaw);
char DetectDTMFVector(const uint8_t* alaw);
bool DTMFVectorAvailable();
