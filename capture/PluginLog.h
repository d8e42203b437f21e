#pragma once
// The plug-in's own log: VOIP.txt (and VOIP-old.txt) in the maker-level log folder,
// 20 MiB limit, no callback. One object for the whole library, created on first use.
#include <cstdint>

#include "common/HexDump.h"
#include "common/QVLogger.h"

CQVLogger& PluginLog();
// Frees the log object (library unload, after every plug-in thread has ended).
void ReleasePluginLog();

// Hexadecimal dump of a byte block into the plug-in's log as one entry.
void Dump(const char* title, int count, const void* data, int bytesPerLine);
