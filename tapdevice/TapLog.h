#pragma once
// Where the tap link's classes write their log lines: the program's log in the plug-in and
// the tests, standard error in the command-line tools. Lines keep the texts of the log.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

class CQVLogger;

class TapLog
{
public:
    virtual ~TapLog() = default;
    // One entry with the time prefix; PrintfRaw without it.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintfRaw(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A hexadecimal dump of the bytes as one entry.
    void Dump(const char* title, const void* data, int count, int bytesPerLine);

protected:
    virtual void Write(bool timePrefix, const std::string& text) = 0;
};

// Entries go to a CQVLogger (its file, its limit, its callback).
class LoggerTapLog : public TapLog
{
public:
    explicit LoggerTapLog(CQVLogger& logger) : logger_(logger) {}

protected:
    void Write(bool timePrefix, const std::string& text) override;

private:
    CQVLogger& logger_;
};

// Entries go to a stdio stream, each written whole.
class StreamTapLog : public TapLog
{
public:
    explicit StreamTapLog(FILE* stream) : stream_(stream) {}

protected:
    void Write(bool timePrefix, const std::string& text) override;

private:
    FILE* stream_;
    std::mutex lock_;
};

// The program's log (AppLog) seen as a TapLog.
TapLog& ProgramTapLog();

// Text from a tap as it goes into a log: control characters and bytes 0x80 to 0xFF (which no
// tap text holds, and which would reach the log as broken UTF-8) are written as \xNN. Line
// feeds stay when keepLineFeeds is set.
std::string EscapeTapText(std::string_view text, bool keepLineFeeds = false);
