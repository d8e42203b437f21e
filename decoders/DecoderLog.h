#pragma once
// Logging and settings shared by the further signalling decoders. Every line goes to the
// plug-in's log with captured text passed as an argument, never as a format. The decoders
// sit below the plug-in: it hands them its log and its settings when its library loads;
// programs without it (tests, fuzzers) get a log of the decoders' own and empty settings. Key digits a
// user presses during a call may be PINs or card numbers: they are written as 'x' unless
// the setting DecoderDebugLevel is 2 or more.
// Threading: the settings are read once, at the first SIPMessage, on the decoding thread.
#include <cstdint>
#include <functional>
#include <string>

#include "common/QVLogger.h"

// Settings of the decoders, read once per process.
struct DecoderSettings
{
    bool cid2did = false;    // CID2DID: "true" ignoring case
    int callerIdLcdLine = 0; // CallerID_LCDLine (atoi); read as 3 when 0
    int debugLevel = 0;      // DecoderDebugLevel (atoi)

    int CallerIDLine() const { return callerIdLcdLine == 0 ? 3 : callerIdLcdLine; }
};

// The cached settings; loaded on first use.
const DecoderSettings& GetDecoderSettings();
// Where settings come from (the store below by default); tests set their own.
// Setting a source drops the cache, so the next use reads again.
void SetDecoderSettingSource(std::function<std::string(const std::string&)> source);
// The settings read while no source is set: the plug-in's; until it sets them, every
// setting is empty. Drops the cache as well.
void SetDecoderSettingStore(std::function<std::string(const std::string&)> store);
// One setting as the source gives it now (no cache).
std::string DecoderSetting(const std::string& key);

// The log the decoders write into: the plug-in's once it has set it, else the decoders'
// own (made as the plug-in makes its log, under the name "Decoders").
CQVLogger& DecoderLogger();
void SetDecoderLogger(CQVLogger& (*logger)());

// The plug-in's log. Passwords and keys never reach it (LogSecrets.h).
void DecoderLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Hexadecimal dump into the plug-in's log, passwords and keys shown as '*'.
void DecoderDump(const char* title, const void* data, int count, int bytesPerLine);

// Key digits as the log may show them: 0-9, A-D, '*' and '#' become 'x' unless the debug
// level asks for them.
char LogDigit(char digit);
std::string LogDigits(const std::string& text);

// The blank set of the SIP and SDP decoders.
inline constexpr const char* kBlanks = " \t\r\n\v\f";
// The text without leading and trailing characters of the set.
std::string TrimChars(const char* set, const std::string& text);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);
bool EqualsNoCase(const std::string& a, const std::string& b);
