#pragma once
// Settings of the RTP streams. The DTMF keys and the G.722 mode are read once while the
// plug-in loads (SetDTMFSettings, before any capture thread runs) and only read afterwards;
// the pause time-out is read afresh for every new stream through the reader the plug-in
// installs. Values from the settings file are brought into sane ranges here, with a log line.
#include <functional>

struct DTMFSettings {
    int processDTMF = 0;  // 0 none, 1 remove keys from the audio, 2 caller ID, 3 pause/restart
    char stopKey = 0;
    char restartKey = 0;
    int method = 0;  // 1 RFC 2833 events, 2 in-band tones
    int forceG722Mode = 0;
};

// Installs the settings of the process; ProcessDTMF outside 0 ... 3 is taken as 0.
void SetDTMFSettings(const DTMFSettings& settings);
const DTMFSettings& GetDTMFSettings();

// DTMFPauseTimeout in seconds, clamped to 0 ... kMaxPauseTimeout (0 = no time-out).
constexpr int kMaxPauseTimeout = 86400;
void SetPauseTimeoutReader(std::function<int()> reader);
int ReadPauseTimeout();
int ClampPauseTimeout(int seconds);

// RTPTimeOutExtension in samples, clamped to 0 ... kMaxJitterExtension (10 s): beyond it
// a stream's buffer outgrows what the port can hold between two pumps.
constexpr int kMaxJitterExtension = 80000;
int ClampJitterExtension(int samples);
