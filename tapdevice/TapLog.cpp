/*
 * Printf and PrintfRaw format their text once and pass it to the virtual Write with or without a
 * time prefix. LoggerTapLog passes the choice to CQVLogger's own Printf or PrintfRaw. StreamTapLog
 * adds the prefix itself and writes each entry whole under a lock.
 */
#include "tapdevice/TapLog.h"

#include <sys/time.h>

#include <cstdarg>
#include <ctime>

#include "common/HexDump.h"
#include "common/QVLogger.h"

void TapLog::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The va_list is used once, and formatting finishes before va_end.
    std::string text = VFormatText(format, args);
    va_end(args);
    Write(true, text);
}

void TapLog::PrintfRaw(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormatText(format, args);
    va_end(args);
    Write(false, text);
}

void TapLog::Dump(const char* title, const void* data, int count, int bytesPerLine)
{
    Write(true, FormatHexDump(title, count, data, bytesPerLine));
}

void LoggerTapLog::Write(bool timePrefix, const std::string& text)
{
    // The logger adds its own prefix in Printf, so only the text is passed here.
    if (timePrefix)
        logger_.Printf("%s", text.c_str());
    else
        logger_.PrintfRaw("%s", text.c_str());
}

void StreamTapLog::Write(bool timePrefix, const std::string& text)
{
    std::string entry;
    if (timePrefix) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        std::tm tm{};
        localtime_r(&tv.tv_sec, &tm);
        // For example, 13:05:09 with tv_usec 42817 gives "13:05:09.042 : ", since the microseconds
        // are cut down to milliseconds.
        entry = FormatText("%02d:%02d:%02d.%03d : ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                           static_cast<int>(tv.tv_usec / 1000));
    }
    entry += text;
    // Only the write takes the lock, so entries from different threads never mix. Each entry is
    // flushed right away.
    std::lock_guard<std::mutex> g(lock_);
    std::fwrite(entry.data(), 1, entry.size(), stream_);
    std::fflush(stream_);
}

TapLog& ProgramTapLog()
{
    // A function-local static is built on the first call and shared after that.
    static LoggerTapLog log(AppLog());
    return log;
}

std::string EscapeTapText(std::string_view text, bool keepLineFeeds)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A tab becomes \x09 and byte 0xC3 becomes \xc3. 0x7F is escaped too. '\n' stays only when
        // keepLineFeeds is set.
        if ((c < 0x20 && !(keepLineFeeds && c == '\n')) || c >= 0x7F)
            out += FormatText("\\x%02x", c);
        else
            out += ch;
    }
    return out;
}
