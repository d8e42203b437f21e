// The catalogue file's records from untrusted bytes (the input is a whole ZyRCache.dat):
// read records until the end or the first bad one. Every record read is written again and
// must read back to what the format keeps of it at the same offset: all of it for a plain
// recording; state, flags, path, times and size for an encrypted one, whose header, chunk
// tags and scores stay out of the file by design. The one-pass header reader must agree
// with the property-tree reader on every header text it accepts.
#include <cstring>
#include <sstream>

#include "common/QVLogger.h"
#include "player/CacheRecordIO.h"
#include "player/HeaderText.h"
#include "player/ZyRCacheEntry.h"

namespace {

bool SameScores(const std::vector<ZyRCacheEntry::Score>& a, const std::vector<ZyRCacheEntry::Score>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].title != b[i].title || std::memcmp(&a[i].score, &b[i].score, sizeof(float)) != 0)
            return false;
    return true;
}

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void CheckRoundTrip(const ZyRCacheEntry& entry, uint64_t offset)
{
    CacheRecordWriter out(offset);
    entry.WriteRecord(out);
    std::istringstream in(out.Buffer());
    CacheRecordReader reader(in, offset + out.Buffer().size(), offset);
    ZyRCacheEntry back;
    back.ReadRecord(reader);
    Check(reader.AtEnd());
    const bool encrypted = entry.IsEncrypted();
    const uint32_t state = entry.GetState() & 0xFF;
    Check(back.IsEncrypted() == encrypted);
    Check(back.GetState() ==
          (encrypted && state == ZyRCacheEntry::kLoaded ? ZyRCacheEntry::kDecryptionError : state));
    Check(back.GetPath() == entry.GetPath());
    Check(back.GetCreated() == entry.GetCreated() && back.GetModified() == entry.GetModified() &&
          back.GetSize() == entry.GetSize());
    if (encrypted) {
        Check(back.GetChunks().empty() && back.GetScores().empty() && back.GetHeaderText().empty());
        return;
    }
    Check(back.GetChunks() == entry.GetChunks());
    Check(SameScores(back.GetScores(), entry.GetScores()));
    Check(back.GetHeaderText() == entry.GetHeaderText());
    Check(back.GetTime() == entry.GetTime() && back.GetCallerId() == entry.GetCallerId() &&
          back.GetComment() == entry.GetComment() && back.HasBookmarks() == entry.HasBookmarks());
}

// The header text of the record at offset, as ReadRecord sees it.
void CheckHeaderReaders(const ZyRCacheEntry& entry)
{
    const std::string text = entry.GetHeaderText();
    HeaderValues plain;
    if (!ReadPlainHeaderValues(text, plain))
        return;
    HeaderValues tree;
    try {
        tree = ValuesOfTree(ParseHeaderText(text));
    } catch (const std::exception&) {
        __builtin_trap(); // the one-pass reader took a text the tree reader refuses
    }
    Check(plain == tree);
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
        CheckHeaderReaders(entry);
        CheckRoundTrip(entry, offset);
    }
    return 0;
}
