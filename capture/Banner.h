#pragma once
// The library's banner in the plug-in log: version, system, processors and memory. Logged
// with "Loading" when the library is loaded and "Running" when the day changes.
void LogBanner(const char* word);
