// The tap model on arbitrary bytes from a host: the input is walked as a stream of messages,
// each decoded against the bytes that are left, so no message may be read past the input
// whatever its header claims; answers are composed and dropped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tapdevice/KestraMkIICommsEngine.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/Tq4MkIIMessage.h"

namespace {

class NullLog : public TapLog
{
protected:
    void Write(bool, const std::string&) override {}
};

class SilentModel : public Tq4MkII::KestraMkIICommsEngine
{
public:
    using KestraMkIICommsEngine::KestraMkIICommsEngine;
    bool SendMessage(const uint8_t* m, int n) override
    {
        volatile uint8_t sink = n > 0 ? m[n - 1] : 0;
        (void)sink;
        return true;
    }
    int ReceiveMessage(uint8_t*, int, int) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NullLog log;
    SilentModel model(log);
    size_t offset = 0;
    while (size - offset >= 3) {
        const int left = static_cast<int>(size - offset);
        model.DecodeMessage(data + offset, left);
        const int length = Tq4MkII::HeaderLength(data + offset);
        offset += static_cast<size_t>(length < 3 ? 3 : length);
        if (offset > size)
            break;
    }
    return 0;
}
