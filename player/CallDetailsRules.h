#pragma once
// The rules of the recordings list that do not depend on a toolkit: which direction a
// header click asks for, which dropped paths are taken, which characters an in-place edit
// accepts.
#include <string>

namespace calldetails {

// Drop flags.
enum DropFlags : int { kDropFiles = 1, kDropFolders = 2, kDropExtensionOnly = 0x10 };

// The characters the in-place editor accepts (the design's list, "0" twice included).
constexpr const char* kValidCharacters =
    "01234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ -#~_&";
constexpr int kCallerIdEditLength = 80;
constexpr const char* kEmptyListText = "No recorded calls to display";

// A click on column `clicked`: ascending (true) only when it is the sort column and the order
// was descending; a first click on another column sorts descending.
bool NextDirection(int clicked, int sortColumn, bool ascending);

// Whether a dropped path is taken: it exists, and it is a folder that the flags allow, or a
// plain file that the flags allow with, under kDropExtensionOnly, the extension (from the
// last dot of its name, compared without regard to case).
bool AcceptDrop(const std::string& path, int flags, const std::string& extension);

} // namespace calldetails
