/*
 * Sorts the list of recording entries by one column, or finds where one new entry goes, by first
 * copying each entry's key for that column into a side vector and then ordering or searching that
 * vector instead of the entries. Dispatch turns the runtime column number into a compile-time one
 * and picks the matching SortOp or InsertOp instantiation. Each column therefore gets its own key
 * type: bool, time, int64_t, folded 8-bit text or a folded UTF-16 file name. The public text
 * comparisons and FileNameOf follow the same folding and name rules as the keys.
 */
#include "player/RecordingSort.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/QVSysUtils.h"

namespace recsort {
namespace {

// Only 'A' to 'Z' change; every other value passes unchanged, including bytes or code units at or
// above 0x80.
template <class C> C FoldAscii(C c)
{
    return (c >= 'A' && c <= 'Z') ? C(c - 'A' + 'a') : c;
}

// Three-way order over folded units compared unsigned, so a byte 0xC3 sorts after 'z'; on a shared
// prefix the shorter text comes first. Example: "Abc" against "abd" folds to "abc" and "abd",
// differs at index 2, and gives -1.
template <class S> int CompareFolded(const S& a, const S& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        using U = std::make_unsigned_t<typename S::value_type>;
        const U x = FoldAscii(U(a[i])), y = FoldAscii(U(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The file name of a path as UTF-16, without an intermediate copy for plain ASCII names
// (the common case, and a sort of a long list takes one key per entry).
std::u16string FileNameKey(const std::string& path)
{
    const std::string name = FileNameOf(path);
    // Only a byte at 0x80 or above can start a multi-byte UTF-8 sequence, so only then is the name
    // converted; otherwise each byte widens to one code unit of the same value.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return QVSysUtils::Utf8ToWide(name);
    return std::u16string(name.begin(), name.end());
}

// Keys are folded once when taken; comparing folded texts unsigned is then the same order
// as comparing with folding each time.
template <class S> S Folded(S text)
{
    for (auto& c : text)
        c = FoldAscii(c);
    return text;
}
struct TextA
{
    explicit TextA(const std::string& t) : text(Folded(t)) {}
    std::string text;
    bool operator<(const TextA& o) const { return text < o.text; }
};
struct TextB
{
    explicit TextB(const std::u16string& t) : text(Folded(t)) {}
    std::u16string text;
    bool operator<(const TextB& o) const { return text < o.text; }
};

// The key of one column, read once under the entry's lock.
template <int C> auto KeyOf(const ZyRCacheEntry& e)
{
    if constexpr (C == kEncrypted)
        return e.IsEncrypted();
    else if constexpr (C == kImportant)
        return e.GetImportant();
    else if constexpr (C == kUserId)
        return TextA{e.GetTerminalId()};
    else if constexpr (C == kCallerId)
        return TextA{e.GetCallerId()};
    // The column shows the header's time, so it sorts by that time too.
    else if constexpr (C == kDateTime)
        return e.GetTime();
    else if constexpr (C == kDuration)
        return int64_t(e.GetDuration());
    else if constexpr (C == kFileName)
        return TextB{FileNameKey(e.GetPath())};
    else if constexpr (C == kBookmark)
        return e.HasBookmarks();
    else
        return TextA{e.GetComment()};
}

template <int C> using Key = decltype(KeyOf<C>(std::declval<const ZyRCacheEntry&>()));

template <int C> struct Decorated
{
    Key<C> key;
    std::shared_ptr<ZyRCacheEntry> entry;
};

template <int C> std::vector<Decorated<C>> Decorate(const EntryList& list)
{
    std::vector<Decorated<C>> out;
    out.reserve(list.size() + 1);
    for (const auto& e : list)
        out.push_back({KeyOf<C>(*e), e});
    return out;
}

template <int C> auto Order(bool ascending)
{
    // Descending swaps the operands rather than negating the result, keeping the strict weak order
    // std::sort and std::upper_bound need; equal keys compare false both ways.
    return [ascending](const Key<C>& x, const Key<C>& y) { return ascending ? x < y : y < x; };
}

template <int C> void Sort(EntryList& list, bool ascending)
{
    auto keyed = Decorate<C>(list);
    const auto before = Order<C>(ascending);
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return before(a.key, b.key); });
    // keyed holds exactly one element per list slot, so every slot is overwritten with its entry
    // in key order.
    for (size_t i = 0; i < keyed.size(); ++i)
        list[i] = std::move(keyed[i].entry);
}

template <int C> int Insert(const std::shared_ptr<ZyRCacheEntry>& entry, EntryList& list, bool ascending)
{
    const auto keyed = Decorate<C>(list);
    const auto before = Order<C>(ascending);
    const Key<C> key = KeyOf<C>(*entry);
    // With the new key as the comparator's first operand, upper_bound finds the first element
    // whose key comes strictly after it, which is past every equal key. Example: ascending
    // durations 10, 20, 20, 30 and a new 20 give index 3; an empty list gives 0.
    const auto at =
        std::upper_bound(keyed.begin(), keyed.end(), key,
                         [&](const Key<C>& k, const Decorated<C>& d) { return before(k, d.key); });
    const auto index = at - keyed.begin();
    list.insert(list.begin() + index, entry);
    return int(index);
}

// Both callers reject columns outside 0 to 8, so the default case is reached only for kComment.
template <template <int> class F, class... A> auto Dispatch(int column, A&&... args)
{
    switch (column) {
    case kEncrypted:
        return F<kEncrypted>::Run(args...);
    case kImportant:
        return F<kImportant>::Run(args...);
    case kUserId:
        return F<kUserId>::Run(args...);
    case kCallerId:
        return F<kCallerId>::Run(args...);
    case kDateTime:
        return F<kDateTime>::Run(args...);
    case kDuration:
        return F<kDuration>::Run(args...);
    case kFileName:
        return F<kFileName>::Run(args...);
    case kBookmark:
        return F<kBookmark>::Run(args...);
    default:
        return F<kComment>::Run(args...);
    }
}

template <int C> struct SortOp
{
    static int Run(EntryList& list, bool ascending) { return Sort<C>(list, ascending), 0; }
};
template <int C> struct InsertOp
{
    static int Run(const std::shared_ptr<ZyRCacheEntry>& e, EntryList& list, bool ascending)
    {
        return Insert<C>(e, list, ascending);
    }
};

} // namespace

int CompareTextA(const std::string& a, const std::string& b)
{
    return CompareFolded(a, b);
}
int CompareTextB(const std::u16string& a, const std::u16string& b)
{
    return CompareFolded(a, b);
}

// Trailing separators are skipped first, then the last separator before them ends the directory
// part. Examples: "a/b/" gives "b", "c:\x\y.zyr" gives "y.zyr", "name" gives "name", and "///" or
// "" gives an empty name.
std::string FileNameOf(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\'))
        --end;
    const size_t slash = path.find_last_of("/\\", end == 0 ? 0 : end - 1);
    const size_t begin = (slash == std::string::npos || end == 0) ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

} // namespace recsort

void sortRecordings(int column, recsort::EntryList& list, bool ascending)
{
    // A list of zero or one entry is already in order.
    if (column < 0 || column >= recsort::kColumnCount || list.size() < 2)
        return;
    recsort::Dispatch<recsort::SortOp>(column, list, ascending);
}

int insertSorted(int column, bool ascending, const std::shared_ptr<ZyRCacheEntry>& entry,
                 recsort::EntryList& list)
{
    // A null entry is refused like a bad column, since Insert dereferences it to take its key.
    if (column < 0 || column >= recsort::kColumnCount || !entry)
        return -1;
    return recsort::Dispatch<recsort::InsertOp>(column, entry, list, ascending);
}
