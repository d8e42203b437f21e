#pragma once
// The per-call audio pump: reads the same number of samples from every stream of a call,
// mixes the local streams into the first side and the remote streams into the second
// with the port's gain of each side, converts both to A-law and writes them to the port.
// Runs on the capture thread that decodes the call; the port's buffer has its own lock.
#include "capture/RTPStream.h"

class CDualChannelPort;

// Pumps count samples (0: everything the fullest stream holds) of the call's streams.
void CallAudioPump(const RTPStreamMap& streams, int count, CDualChannelPort& port);

// One sample mixed into a side: the stream's sample scaled by its side's gain (256 is
// unity), then blended with the value already there; both steps saturate to 16 bits.
int16_t MixSample(int16_t existing, int16_t sample, int gain);
