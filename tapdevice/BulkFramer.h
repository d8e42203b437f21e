#pragma once
// Frames the bulk-in stream of a tap into messages. The pipe carries only channel data
// (classes 8 and 9); a transfer may end inside a message or hold several, and bytes that do
// not start a message are skipped by a search for a confirmed boundary.
#include <cstdint>
#include <functional>

#include "tapdevice/CommsMessage.h"

class TapLog;

class BulkFramer
{
public:
    static constexpr int kBufferSize = 2048;
    using Sink = std::function<void(CommsMessagePtr)>;

    BulkFramer(TapLog& log, int pipe, Sink sink) : log_(log), pipe_(pipe), sink_(std::move(sink)) {}

    // Room for the next transfer: min(2048 - fill, 1024) bytes at WriteArea().
    int Room() const;
    uint8_t* WriteArea() { return buffer_ + fill_; }
    // count bytes were written at WriteArea(): takes every message they complete.
    void Added(int count);
    int Fill() const { return fill_; }

private:
    bool Confirmed(int start, int length) const;
    int Search();
    void Take(int start, int length);

    TapLog& log_;
    int pipe_;
    Sink sink_;
    uint8_t buffer_[kBufferSize] = {};
    int fill_ = 0;
};

// The reading loop of the bulk-in pipe: reads transfers into the framer until stop is
// requested; a failed read gives up the time slice and reads again. Returns 0.
int FrameBulkStream(BulkFramer& framer, const std::function<bool(uint8_t*, int, int&)>& read,
                    const std::function<bool()>& stopRequested);
