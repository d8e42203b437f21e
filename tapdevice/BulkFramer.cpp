/*
 * Cuts a byte stream into whole messages in a 2048-byte buffer: FrameBulkStream reads each
 * transfer into WriteArea(), and Added() grows fill_ and hands leading messages to the sink one by
 * one. A message at offset 0 is taken only if it ends exactly at fill_ or is followed by a
 * plausible data header. Otherwise Search() skips ahead to the first offset that passes the same
 * test. Take() then shifts the remaining bytes to the front.
 */
#include "tapdevice/BulkFramer.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "tapdevice/TapLog.h"
#include "tapdevice/Tq4MkIIMessage.h"

namespace {

bool DataClass(const uint8_t* h)
{
    // The class is the low six bits of header byte 0.
    const int cls = h[0] & 0x3F;
    return cls == 8 || cls == 9;
}

// A following header that looks like channel data: class 8 or 9, longer than a header,
// a channel below 8.
bool PlausibleData(const uint8_t* h)
{
    return DataClass(h) && Tq4MkII::HeaderLength(h) > 3 && (h[2] & 0x3F) < 8;
}

} // namespace

int BulkFramer::Room() const
{
    // At fill 1500 this is min(548, 1024) = 548, so a transfer stays inside the buffer.
    return std::min(kBufferSize - fill_, CommsMessage::kCapacity);
}

bool BulkFramer::Confirmed(int start, int length) const
{
    // With fill 10 and length 6 at offset 0, fill exceeds 8, so the bytes from offset 6 on must
    // start a class 8 or 9 header that names more than three bytes and a channel below 8.
    if (start + length == fill_)
        return true;
    return fill_ > start + length + 2 && DataClass(buffer_ + start) &&
           PlausibleData(buffer_ + start + length);
}

// Looks for a new message start after offset 0: its offset, or -1 after keeping the last
// three bytes.
int BulkFramer::Search()
{
    int i = 1;
    for (; i + 3 <= fill_; ++i) {
        const int length = Tq4MkII::HeaderLength(buffer_ + i);
        // Each offset gets the same test that Confirmed applies at offset 0.
        if (i + length == fill_ ||
            (DataClass(buffer_ + i) && fill_ > i + length + 2 && PlausibleData(buffer_ + i + length)))
            break;
    }
    const bool found = i + 3 <= fill_;
    log_.Printf("Sync: Resync of messages applied: Pipe=%d offset=%d, len=%d, sync=%d\n", pipe_, i, fill_,
                found ? 1 : 0);
    if (found)
        return i;
    // Offsets past fill - 3 hold too few bytes for a header, so the tail waits for the next
    // transfer.
    const int keep = std::min(fill_, 3);
    std::memmove(buffer_, buffer_ + fill_ - keep, static_cast<size_t>(keep));
    fill_ = keep;
    return -1;
}

void BulkFramer::Take(int start, int length)
{
    sink_(std::make_shared<CommsMessage>(buffer_ + start, length));
    const int rest = fill_ - (start + length);
    if (rest > 0) {
        log_.Printf("Sync: More than one message in buffer.\n");
        std::memmove(buffer_, buffer_ + start + length, static_cast<size_t>(rest));
    }
    fill_ = std::max(rest, 0);
    // Either bound empties the buffer, dropping every byte not yet taken.
    if (start >= 1024) {
        log_.Printf("*** ERROR *** Sync: invalid next pointer %d.\n", start);
        fill_ = 0;
    } else if (fill_ >= 1023) {
        log_.Printf("*** ERROR *** Sync: invalid start pointer %d.\n", fill_);
        fill_ = 0;
    }
}

void BulkFramer::Added(int count)
{
    // A negative count adds nothing, and a count above Room() is cut to it.
    fill_ += std::clamp(count, 0, Room());
    while (fill_ >= 3) {
        int start = 0;
        int length = Tq4MkII::HeaderLength(buffer_);
        if (length > fill_)
            return; // read more
        if (!Confirmed(0, length)) {
            start = Search();
            if (start < 0)
                return;
            length = Tq4MkII::HeaderLength(buffer_ + start);
        }
        Take(start, length);
    }
}

int FrameBulkStream(BulkFramer& framer, const std::function<bool(uint8_t*, int, int&)>& read,
                    const std::function<bool()>& stopRequested)
{
    while (!stopRequested()) {
        int count = 0;
        if (!read(framer.WriteArea(), framer.Room(), count)) {
            std::this_thread::yield();
            continue;
        }
        framer.Added(count);
    }
    return 0;
}
