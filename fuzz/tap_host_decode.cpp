// The host's reading of a tap's bytes on arbitrary input: interrupt transfers walked whole
// (and searched for replies as the start-up waits do), or the bulk stream cut into transfers
// and framed first; every message goes to the host's handlers, tapped frames are parsed.
// Nothing may be read past a transfer, whatever its headers claim. The first input byte
// chooses the pipe and the transfer size; the rest is the tap's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzLog.h"
#include "tapdevice/BulkFramer.h"
#include "tapdevice/CommsMessage.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/host/KestraMkIICommsEngineHost.h"

namespace {

class FuzzHost : public KestraMkIICommsEngineHost
{
public:
    FuzzHost() : KestraMkIICommsEngineHost([](const std::string&) { return std::string(); })
    {
        SetFrameSink([](const CQVIP&, bool, bool) {});
    }
    bool SendMessage(const uint8_t*, int) override { return true; }
    bool QueueForSending(CommsMessagePtr) override { return true; }
};

class NullLog : public TapLog
{
protected:
    void Write(bool, const std::string&) override {}
};

// One interrupt transfer: decoded whole, and searched as the waits search it.
void Interrupt(FuzzHost& host, const uint8_t* data, size_t size)
{
    const CommsMessage transfer(data, static_cast<int>(size));
    host.Decode(transfer.data.data(), static_cast<int>(transfer.length));
    for (int cls : {0, 1, 2})
        FindMessage(transfer, cls, cls == 1 ? 4 : 0);
}

void Bulk(FuzzHost& host, const uint8_t* data, size_t size, size_t chunk)
{
    static NullLog log;
    BulkFramer framer(log, 0,
                      [&](CommsMessagePtr m) { host.Decode(m->data.data(), static_cast<int>(m->length)); });
    for (size_t at = 0; at < size;) {
        const size_t n = std::min({chunk, size - at, static_cast<size_t>(framer.Room())});
        std::copy(data + at, data + at + n, framer.WriteArea());
        framer.Added(static_cast<int>(n));
        at += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t* bytes = data + 1;
    const size_t n = std::min<size_t>(size - 1, 8192);
    // Transfers of 1 to 1024 bytes.
    const size_t chunk = (mode & 0x80) ? CommsMessage::kCapacity : static_cast<size_t>(mode & 0x7F) * 8 + 1;
    // One host for the process: making its eight ports costs more than reading the bytes.
    static FuzzHost host;
    WithLogOffAndOn(size, [&] {
        if (mode & 1) {
            for (size_t at = 0; at < n; at += chunk)
                Interrupt(host, bytes + at, std::min(chunk, n - at));
        } else {
            Bulk(host, bytes, n, chunk);
        }
    });
    return 0;
}
