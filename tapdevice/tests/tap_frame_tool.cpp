// Test tool: feeds the bulk framer with transfers read from standard input (each a 16-bit
// little-endian size and its bytes; a transfer larger than the framer's room is split there)
// and prints each framed message in hexadecimal, one a line.
#include <cstdio>
#include <cstring>
#include <vector>

#include "tapdevice/BulkFramer.h"
#include "tapdevice/TapLog.h"

namespace {
class NullLog : public TapLog
{
protected:
    void Write(bool, const std::string&) override {}
};
} // namespace

int main()
{
    NullLog log;
    BulkFramer framer(log, 0, [](CommsMessagePtr m) {
        for (uint32_t i = 0; i < m->length; ++i)
            std::printf("%02x", m->data[i]);
        std::printf("\n");
    });
    unsigned char size[2];
    std::vector<unsigned char> transfer;
    while (std::fread(size, 1, 2, stdin) == 2) {
        transfer.resize(static_cast<size_t>(size[0] | size[1] << 8));
        if (std::fread(transfer.data(), 1, transfer.size(), stdin) != transfer.size())
            return 1;
        size_t done = 0;
        while (done < transfer.size()) {
            const size_t n = std::min(transfer.size() - done, static_cast<size_t>(framer.Room()));
            std::memcpy(framer.WriteArea(), transfer.data() + done, n);
            framer.Added(static_cast<int>(n));
            done += n;
        }
    }
    return 0;
}
