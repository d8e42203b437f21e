#pragma once
// Settings of the RTP streams beyond the DTMF keys (those are read once at library load,
// CSettings::DTMF()): the pause time-out, read afresh for every new stream, and the jitter
// extension of the terminal database. Values from the settings file are brought into sane
// ranges here, with a log line.
#include "capture/Settings.h"

// The DTMF settings of the process: what the library read when it was loaded, unless
// SetDTMFSettings installed others (ProcessDTMF outside 0 ... 3 is taken as 0).
DTMFSettings GetDTMFSettings();
void SetDTMFSettings(const DTMFSettings& settings);

// DTMFPauseTimeout in seconds, clamped to 0 ... kMaxPauseTimeout (0 = no time-out).
constexpr int kMaxPauseTimeout = 86400;
int ReadPauseTimeout();
int ClampPauseTimeout(int seconds);

// RTPTimeOutExtension in samples, clamped to 0 ... kMaxJitterExtension (10 s): beyond it
// a stream's buffer outgrows what the port can hold between two pumps.
constexpr int kMaxJitterExtension = 80000;
int ClampJitterExtension(int samples);
