#pragma once
// Ordering the Playback page's list of recordings by one of its nine columns, and inserting
// one recording at the place that order gives it.
//
// Every key is read once per entry, under the entry's lock, into a copy before the sort
// starts: the catalogue thread may reload an entry while the user interface sorts, and a
// key that changed between two comparisons would break the ordering the sort relies on.
// The order is on the key alone (no second key), so entries with equal keys end in no
// defined order.
#include <memory>
#include <vector>

#include "player/ZyRCacheEntry.h"

namespace recsort {

// Columns of the list.
enum Column : int {
    kEncrypted = 0,
    kImportant = 1,
    kUserId = 2,
    kCallerId = 3,
    kDateTime = 4,
    kDuration = 5,
    kFileName = 6,
    kBookmark = 7,
    kComment = 8,
    kColumnCount = 9
};

using EntryList = std::vector<std::shared_ptr<ZyRCacheEntry>>;

// Text orders of the list: A folds the ASCII letters of the UTF-8 bytes to lower case and
// compares the bytes unsigned; B does the same over UTF-16 code units.
int CompareTextA(const std::string& a, const std::string& b);
int CompareTextB(const std::u16string& a, const std::u16string& b);

// The file name of a path: after the last '/' (or '\'), trailing separators ignored.
std::string FileNameOf(const std::string& path);

} // namespace recsort

// Sorts the list in place; a column outside 0 to 8 leaves it unchanged.
void sortRecordings(int column, recsort::EntryList& list, bool ascending);
// Inserts the entry behind every entry whose key equals its own (the list must be in that
// order) and returns its index; -1 (nothing inserted) for a column outside 0 to 8.
int insertSorted(int column, bool ascending, const std::shared_ptr<ZyRCacheEntry>& entry,
                 recsort::EntryList& list);
