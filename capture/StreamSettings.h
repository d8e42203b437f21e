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
// Read from the files for every stream made, except within a PauseTimeoutBatch.
constexpr int kMaxPauseTimeout = 86400;
int ReadPauseTimeout();

// While one lives on a thread, that thread's streams share one read of DTMFPauseTimeout:
// the device worker opens one around each drained batch (a few milliseconds), whose calls
// can make hundreds of streams at once, each of which would otherwise check the settings
// file and the registry key. A change of the settings is seen by the next batch's streams.
class PauseTimeoutBatch
{
public:
    PauseTimeoutBatch();
    ~PauseTimeoutBatch();
    PauseTimeoutBatch(const PauseTimeoutBatch&) = delete;
    PauseTimeoutBatch& operator=(const PauseTimeoutBatch&) = delete;
};
int ClampPauseTimeout(int seconds);

// RTPTimeOutExtension in samples, clamped to 0 ... kMaxJitterExtension (10 s): beyond it
// a stream's buffer outgrows what the port can hold between two pumps.
constexpr int kMaxJitterExtension = 80000;
int ClampJitterExtension(int samples);
