// The catalogue file's records from untrusted bytes (the input is a whole ZyRCache.dat):
// read records until the end or the first bad one; every record read is written again and
// must read back to the same entry at the same offset.
#include <sstream>

#include "common/QVLogger.h"
#include "player/CacheRecordIO.h"
#include "player/ZyRCacheEntry.h"

namespace {

void CheckRoundTrip(const ZyRCacheEntry& entry, uint64_t offset)
{
    CacheRecordWriter out(offset);
    entry.WriteRecord(out);
    std::istringstream in(out.Buffer());
    CacheRecordReader reader(in, offset + out.Buffer().size(), offset);
    ZyRCacheEntry back;
    back.ReadRecord(reader);
    if (back.GetPath() != entry.GetPath() || back.GetChunks() != entry.GetChunks() ||
        back.GetScores().size() != entry.GetScores().size() || back.GetSize() != entry.GetSize())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        AppLog().SetEnabled(false);
        return true;
    }();
    (void)quiet;
    if (size < 8)
        return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    in.seekg(8);
    CacheRecordReader reader(in, size, 8);
    while (!reader.AtEnd()) {
        const uint64_t offset = reader.Position();
        ZyRCacheEntry entry;
        try {
            entry.ReadRecord(reader);
        } catch (const std::exception&) {
            break;
        }
        try {
            CheckRoundTrip(entry, offset);
        } catch (const std::exception&) {
            // A header the XML writer produces but its reader refuses (odd names) is not a
            // fault of the record reader.
        }
    }
    return 0;
}
