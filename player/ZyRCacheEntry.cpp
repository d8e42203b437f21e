/*
 * Keeps one catalogue entry's summary of a recording and moves it between three places: the
 * recording itself, light summaries and the catalogue file's binary records. Reload reads the
 * recording through ZyRFile, and TakeSummary or SetSummary take a summary found elsewhere. All
 * three fill the same fields: header text, packed header values, packed chunk tags, scores, state
 * and the encryption flag. WriteRecord and ReadRecord mirror each other field for field, in this
 * order: state byte, encrypted byte, UTF-16 path, created/modified/size, scrambled header text,
 * four-byte chunk tags, then scores. Public methods take the entry's recursive lock; the private
 * helpers TakeTree, SetChunks and HasChunkLocked expect their caller to hold it already.
 */
#include "player/ZyRCacheEntry.h"

#include <algorithm>
#include <boost/functional/hash.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstring>
#include <sstream>

#include "common/LittleEndian.h"
#include "common/QVSysUtils.h"
#include "common/ZyRFile.h"

namespace pt = boost::property_tree;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The text an empty tree turns into, built once. WriteRecord stores it when there is no header
// text to write, and ReadRecord compares against it so such a record leaves headerText_ empty
// again.
const std::string& EmptyHeaderText()
{
    static const std::string text = HeaderTextOf(ZyRCacheEntry::Tree());
    return text;
}

void WritePath(CacheRecordWriter& out, const std::string& path)
{
    const std::u16string wide = QVSysUtils::PathBytesToWide(path);
    // The length counts the UTF-16 units' bytes plus a two-byte terminator. For example, "abc" is
    // 3 units, so (3 + 1) * 2 = 8. Each unit is then written low byte first.
    out.U32(static_cast<uint32_t>((wide.size() + 1) * 2));
    for (char16_t c : wide) {
        out.U8(static_cast<uint8_t>(c & 0xFF));
        out.U8(static_cast<uint8_t>(c >> 8));
    }
    out.U8(0);
    out.U8(0);
}

// Chunk tags packed one after the other: a length byte and the tag's bytes; a tag of 255
// bytes or more has 255 and then its length in four bytes.
void AppendChunk(std::string& packed, std::string_view tag)
{
    // A short tag costs one length byte: "SCR1" packs as 4,'S','C','R','1', which is five bytes.
    // ReadRecord's reserve of tags * 5 relies on this size.
    if (tag.size() < 255) {
        packed.push_back(static_cast<char>(tag.size()));
    } else {
        uint8_t size[4];
        le::Put32(size, static_cast<uint32_t>(tag.size()));
        packed.push_back(static_cast<char>(255));
        packed.append(reinterpret_cast<const char*>(size), 4);
    }
    packed.append(tag);
}

// Calls each with views into packed, in stored order. The views stay valid only while the packed
// string is unchanged.
template <class F> void ForEachChunk(std::string_view packed, F&& each)
{
    while (!packed.empty()) {
        size_t size = static_cast<uint8_t>(packed[0]);
        packed.remove_prefix(1);
        if (size == 255) {
            size = le::Get32(reinterpret_cast<const uint8_t*>(packed.data()));
            packed.remove_prefix(4);
        }
        each(packed.substr(0, size));
        packed.remove_prefix(size);
    }
}

std::string ReadPath(CacheRecordReader& in)
{
    const uint32_t bytes = in.U32();
    // A zero byte count leaves no room for the terminator, and an odd count cannot hold whole
    // 16-bit units, so both are rejected.
    if (bytes == 0 || bytes % 2 != 0)
        throw CacheFormatError("string length error.");
    const std::string_view raw = in.View(bytes);
    const size_t count = bytes / 2;
    auto unit = [&raw](size_t i) {
        return static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                     (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    };
    // Most paths are ASCII: taken as they are, without a wide copy.
    std::string ascii;
    // count is at least 1 here, because bytes is an even number of at least 2.
    ascii.reserve(count - 1);
    for (size_t i = 0; i < count; ++i) {
        const char16_t c = unit(i);
        if (c == 0)
            break;
        if (c >= 0x80) {
            ascii.clear();
            break;
        }
        ascii.push_back(static_cast<char>(c));
    }
    // The ASCII copy is taken only when every unit before the last is below 0x80 and exactly the
    // last unit is zero. For example, 8 bytes "abc\0" give count 4, with ascii size 3 == 3. An
    // early zero leaves ascii short and falls through to the wide path.
    if (ascii.size() == count - 1 && unit(count - 1) == 0)
        return ascii;
    std::u16string wide(count, u'\0');
    for (size_t i = 0; i < count; ++i)
        wide[i] = unit(i);
    // The first zero unit must be the final one: a string with an embedded zero, or with no
    // terminator, is a format error.
    if (wide.find(u'\0') != wide.size() - 1)
        throw CacheFormatError("string length error.");
    wide.pop_back();
    return QVSysUtils::WideToPathBytes(wide);
}

} // namespace

size_t PassphraseKey(const std::string& passphrase)
{
    return boost::hash<std::string>()(passphrase);
}

std::vector<size_t> MakePassphraseKeyList()
{
    std::vector<size_t> keys;
    for (const auto& p : ZyRFile::GetPassphraseList())
        keys.push_back(PassphraseKey(p));
    return keys;
}

// The file info is set before Reload, so a failed read still leaves the listing's size and times
// in place. Reload's exceptions leave the constructor.
ZyRCacheEntry::ZyRCacheEntry(const std::string& path, const FileListing& listing) : path_(path, nullptr)
{
    SetFileInfo(listing);
    Reload();
}

std::string ZyRCacheEntry::GetPath() const
{
    Lock g(lock_);
    return path_.Str();
}

void ZyRCacheEntry::SetPath(const std::string& path)
{
    Lock g(lock_);
    path_.Assign(path, nullptr);
}

void ZyRCacheEntry::TakeTree(const Tree& header)
{
    // For an empty tree the header text stays empty instead of holding EmptyHeaderText. The values
    // are taken from the tree either way.
    headerText_.Assign(header.empty() ? std::string() : HeaderTextOf(header), nullptr);
    values_.Assign(ValuesOfTree(header), nullptr);
}

void ZyRCacheEntry::PackedValues::Assign(const HeaderValues& values, const std::shared_ptr<CacheArena>& arena)
{
    // The five texts are joined in enum order, and ends[i] records where text i stops. For
    // example, terminalId "T1", callerId "555" and three empty texts give joined "T1555" and ends
    // {2,5,5,5,5}.
    const std::string* parts[kTexts] = {&values.terminalId, &values.callerId, &values.calledParty,
                                        &values.comment, &values.direction};
    std::string joined;
    for (int i = 0; i < kTexts; ++i) {
        joined += *parts[i];
        ends[i] = static_cast<uint32_t>(joined.size());
    }
    texts.Assign(joined, arena);
    duration = values.duration;
    ringTime = values.ringTime;
    callType = values.callType;
    time = values.time;
    hasTime = values.hasTime;
    important = values.important;
    silenced = values.silenced;
    bookmarks = values.bookmarks;
}

std::string_view ZyRCacheEntry::PackedValues::Get(Text which) const
{
    // Text i runs from the end of text i-1 (0 for the first) to ends[i]. With the example above,
    // kCallerId gives substr(2, 3) = "555".
    const uint32_t begin = which == 0 ? 0 : ends[which - 1];
    return texts.View().substr(begin, ends[which] - begin);
}

#define ZYR_ENTRY_TEXT(Getter, which)                                                                        \
    std::string ZyRCacheEntry::Getter() const                                                                \
    {                                                                                                        \
        Lock g(lock_);                                                                                       \
        return std::string(values_.Get(PackedValues::which));                                                \
    }
// Each generated getter copies the view into a std::string while the lock is held, so the caller
// keeps nothing pointing into the entry's memory.
ZYR_ENTRY_TEXT(GetTerminalId, kTerminalId)
ZYR_ENTRY_TEXT(GetCallerId, kCallerId)
ZYR_ENTRY_TEXT(GetCalledParty, kCalledParty)
ZYR_ENTRY_TEXT(GetComment, kComment)
#undef ZYR_ENTRY_TEXT

#define ZYR_ENTRY_VALUE(Type, Getter, field)                                                                 \
    Type ZyRCacheEntry::Getter() const                                                                       \
    {                                                                                                        \
        Lock g(lock_);                                                                                       \
        return values_.field;                                                                                \
    }
ZYR_ENTRY_VALUE(int32_t, GetDuration, duration)
ZYR_ENTRY_VALUE(int32_t, GetRingTime, ringTime)
ZYR_ENTRY_VALUE(int32_t, GetCallType, callType)
ZYR_ENTRY_VALUE(bool, GetImportant, important)
ZYR_ENTRY_VALUE(bool, GetSilenced, silenced)
#undef ZYR_ENTRY_VALUE

int64_t ZyRCacheEntry::GetTime() const
{
    Lock g(lock_);
    // An encrypted recording whose header was never read still has a date.
    if (!values_.hasTime && encrypted_)
        return modified_;
    return values_.time;
}

bool ZyRCacheEntry::IsIncoming() const
{
    Lock g(lock_);
    // The comparison is exact: any other direction text makes both IsIncoming and IsOutgoing
    // false.
    return values_.Get(PackedValues::kDirection) == "incoming";
}

bool ZyRCacheEntry::IsOutgoing() const
{
    Lock g(lock_);
    return values_.Get(PackedValues::kDirection) == "outgoing";
}

bool ZyRCacheEntry::HasBookmarks() const
{
    Lock g(lock_);
    return values_.bookmarks;
}

bool ZyRCacheEntry::GetBookmarkNames(std::vector<std::string>& names) const
{
    names.clear();
    // The tree is parsed from the kept text on every call. The lock is taken only inside
    // GetHeaderText.
    const Tree header = GetHeader();
    const auto list = header.get_child_optional("Bookmarks");
    if (!list)
        return false;
    for (const auto& [key, mark] : *list) {
        // Children of the list other than Bookmark are skipped.
        if (key != "Bookmark")
            continue;
        const auto name = mark.get_optional<std::string>("<xmlattr>.name");
        if (!name)
            return false;
        // A missing start or end reads as -1, so a bookmark with neither bound is left out.
        if (mark.get<int>("<xmlattr>.start", -1) != mark.get<int>("<xmlattr>.end", -1))
            names.push_back(*name);
    }
    return true;
}

ZyRCacheEntry::Tree ZyRCacheEntry::GetHeader() const
{
    const std::string text = GetHeaderText();
    if (text.empty())
        return Tree();
    try {
        return ParseHeaderText(text);
    } catch (const std::exception&) {
        return Tree(); // the text was read from the catalogue file, which checked it
    }
}

std::string ZyRCacheEntry::GetHeaderText() const
{
    Lock g(lock_);
    return headerText_.Str();
}

std::vector<std::string> ZyRCacheEntry::GetChunks() const
{
    Lock g(lock_);
    std::vector<std::string> chunks;
    ForEachChunk(chunks_, [&](std::string_view tag) { chunks.emplace_back(tag); });
    return chunks;
}

bool ZyRCacheEntry::HasChunk(const std::string& tag) const
{
    Lock g(lock_);
    return HasChunkLocked(tag);
}

bool ZyRCacheEntry::HasChunkLocked(const std::string& tag) const
{
    bool found = false;
    // Scans every tag without stopping early. The caller must already hold lock_.
    ForEachChunk(chunks_, [&](std::string_view t) { found = found || t == tag; });
    return found;
}

void ZyRCacheEntry::SetChunks(const std::vector<std::string>& chunks)
{
    // Rebuilds the packed string in the given order; duplicate tags are kept as they are.
    chunks_.clear();
    for (const auto& tag : chunks)
        AppendChunk(chunks_, tag);
}

std::vector<ZyRCacheEntry::Score> ZyRCacheEntry::GetScores() const
{
    Lock g(lock_);
    return scores_;
}

void ZyRCacheEntry::Reload()
{
    Lock g(lock_);
    ZyRFile file;
    std::string error;
    if (!file.Open(path_.Str(), &error)) {
        // The in-use check comes first: a locked recording stays kNotRead, and its encrypted_ is
        // left as it was.
        if (file.IsInUse()) {
            state_ = kNotRead;
            throw InUseError();
        }
        encrypted_ = file.IsEncrypted();
        // The state is set before throwing, so the catalogue sees the outcome of this attempt even
        // though Reload fails.
        state_ = encrypted_ ? kDecryptionError : kLoadError;
        if (encrypted_)
            throw DecryptionError();
        throw LoadErrorException(error);
    }
    TakeTree(file.GetHeaderTree());
    std::vector<std::string> chunks;
    file.GetChunkNames(chunks);
    SetChunks(chunks);
    // The scores are cleared first, so a recording without an SCR1 chunk, or whose forms fail to
    // read, ends with no scores.
    scores_.clear();
    std::vector<std::shared_ptr<ZyRScoreForm>> forms;
    if (HasChunkLocked("SCR1") && file.GetScoreForms(forms))
        for (const auto& form : forms)
            scores_.push_back({form->GetTitle(), form->GetWeightedScore()});
    state_ = kLoaded;
    encrypted_ = file.IsEncrypted();
    // A key is stored only for an encrypted recording, and only its hash is kept.
    if (encrypted_)
        passphraseKey_ = PassphraseKey(file.GetPassphrase());
    file.Close(false);
}

void ZyRCacheEntry::TakeSummary(RecordingSummary&& summary)
{
    Lock g(lock_);
    headerText_.Assign(summary.headerText, nullptr);
    values_.Assign(summary.values, nullptr);
    SetChunks(summary.chunks);
    // Scores are always cleared here, because a summary carries none.
    scores_.clear();
    state_ = kLoaded;
    encrypted_ = summary.encrypted;
    if (encrypted_)
        passphraseKey_ = PassphraseKey(summary.passphrase);
}

bool ZyRCacheEntry::CanDecrypt(const std::vector<size_t>& passphraseKeys)
{
    Lock g(lock_);
    // The checks run in this order: a file error means false; a plain recording means true; a
    // known key means true only if it is among the given keys. Without a key, a full Reload
    // decides, and an empty key list skips that read.
    if (state_ == kLoadError)
        return false;
    if (!encrypted_)
        return true;
    if (passphraseKey_ != 0)
        return std::find(passphraseKeys.begin(), passphraseKeys.end(), passphraseKey_) !=
               passphraseKeys.end();
    if (passphraseKeys.empty())
        return false;
    try {
        // Reload may change state_ and encrypted_ even when it throws; any exception counts as not
        // decryptable.
        Reload();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ZyRCacheEntry::WriteRecord(CacheRecordWriter& out) const
{
    Lock g(lock_);
    // What a passphrase protects stays out of the file; the entry is read again once a
    // known passphrase opens it.
    const bool withSummary = !encrypted_;
    const std::string_view text =
        withSummary && !headerText_.Empty() ? headerText_.View() : EmptyHeaderText();
    // An encrypted entry that was read is saved as kDecryptionError with no key. After the next
    // load CanDecrypt therefore finds key 0 and reads the recording again.
    const uint32_t state = encrypted_ && state_ == kLoaded ? kDecryptionError : state_;
    out.U8(static_cast<uint8_t>(state));
    out.U8(encrypted_ ? 1 : 0);
    WritePath(out, std::string(path_.View()));
    out.I64(created_);
    out.I64(modified_);
    out.I64(size_);
    out.U32(static_cast<uint32_t>(text.size()));
    std::string scrambled(text);
    // The writer's position is fed into the scrambling, so ReadRecord's HeaderText must decode at
    // the same offset in the file.
    ScrambleHeaderText(scrambled, static_cast<uint32_t>(out.Position()));
    out.Write(scrambled.data(), scrambled.size());
    const std::string& chunks = withSummary ? chunks_ : std::string();
    uint32_t tags = 0;
    // The tags are counted first, because their count is written before them.
    ForEachChunk(chunks, [&](std::string_view) { ++tags; });
    out.U32(tags);
    ForEachChunk(chunks, [&](std::string_view tag) {
        char four[4] = {};
        // Each tag takes exactly four bytes: a shorter one is zero-padded and a longer one is cut.
        // For example, "AB" is written as 'A','B',0,0 and comes back as "AB" through strnlen.
        std::copy_n(tag.begin(), std::min<size_t>(tag.size(), 4), four);
        out.Write(four, 4);
    });
    // An encrypted entry writes zero tags and zero scores.
    const auto& scores = withSummary ? scores_ : std::vector<Score>();
    out.U32(static_cast<uint32_t>(scores.size()));
    for (const auto& s : scores) {
        out.U32(static_cast<uint32_t>(s.title.size()));
        out.Write(s.title.data(), s.title.size());
        out.F32(s.score);
    }
}

void ZyRCacheEntry::ReadRecord(CacheRecordReader& in, const std::shared_ptr<CacheArena>& arena)
{
    Lock g(lock_);
    state_ = in.U8();
    encrypted_ = in.U8() != 0;
    path_.Assign(ReadPath(in), arena);
    created_ = in.I64();
    modified_ = in.I64();
    size_ = in.I64();
    const std::string_view text = in.HeaderText(in.U32());
    // The values are taken from the text even when it is the empty-header text, which yields empty
    // and zero values.
    values_.Assign(ReadHeaderValues(text), arena);
    headerText_.Assign(text == EmptyHeaderText() ? std::string_view() : text, arena);
    const uint32_t tags = in.U32();
    // The count is checked against the bytes left, four per tag, before anything is reserved.
    in.Need(tags, 4, "chunk tags");
    chunks_.clear();
    chunks_.reserve(size_t(tags) * 5);
    for (uint32_t i = 0; i < tags; ++i) {
        char tag[4] = {};
        in.Read(tag, 4);
        AppendChunk(chunks_, std::string_view(tag, strnlen(tag, 4)));
    }
    const uint32_t count = in.U32();
    // Each score takes at least eight bytes: a four-byte title length and a four-byte float.
    in.Need(count, 8, "scores");
    scores_.clear();
    scores_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Score s;
        s.title = in.Bytes(in.U32());
        s.score = in.F32();
        scores_.push_back(std::move(s));
    }
}

uint32_t ZyRCacheEntry::GetState() const
{
    Lock g(lock_);
    return state_;
}
void ZyRCacheEntry::SetState(uint32_t state)
{
    Lock g(lock_);
    state_ = state;
}
bool ZyRCacheEntry::IsEncrypted() const
{
    Lock g(lock_);
    return encrypted_;
}
void ZyRCacheEntry::SetEncrypted(bool encrypted)
{
    Lock g(lock_);
    encrypted_ = encrypted;
}
bool ZyRCacheEntry::IsSeen() const
{
    Lock g(lock_);
    return seen_;
}
void ZyRCacheEntry::SetSeen(bool seen)
{
    Lock g(lock_);
    seen_ = seen;
}
size_t ZyRCacheEntry::GetPassphraseKey() const
{
    Lock g(lock_);
    return passphraseKey_;
}
bool ZyRCacheEntry::SameFile(const FileListing& listing) const
{
    Lock g(lock_);
    // All three values must match; a change in any one of them marks the file as another one.
    return listing.size == size_ && listing.modified == modified_ && listing.created == created_;
}
void ZyRCacheEntry::SetFileInfo(const FileListing& listing)
{
    Lock g(lock_);
    created_ = listing.created;
    modified_ = listing.modified;
    size_ = listing.size;
}
int64_t ZyRCacheEntry::GetCreated() const
{
    Lock g(lock_);
    return created_;
}
int64_t ZyRCacheEntry::GetModified() const
{
    Lock g(lock_);
    return modified_;
}
int64_t ZyRCacheEntry::GetSize() const
{
    Lock g(lock_);
    return size_;
}

void ZyRCacheEntry::SetSummary(const Tree& header, const std::vector<std::string>& chunks,
                               const std::vector<Score>& scores)
{
    // Sets only the header, chunk tags and scores; state_, encrypted_ and the passphrase key are
    // left unchanged.
    Lock g(lock_);
    TakeTree(header);
    SetChunks(chunks);
    scores_ = scores;
}
