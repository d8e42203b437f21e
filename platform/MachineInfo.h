#pragma once
// Processor and memory figures for the capture plug-in's banner and periodic log line,
// from sysconf, /proc/cpuinfo, /proc/meminfo and /sys/devices/system.
#include <cstdint>
#include <string>

namespace platform {

struct ProcessorTopology
{
    int numaNodes = 0;
    int packages = 0;
    int cores = 0;
    int logical = 0;
    int caches[3] = {0, 0, 0}; // level 1, 2, 3 (distinct cache instances)
};

int ProcessorCount();
// False when /sys does not describe the processors.
bool ReadProcessorTopology(ProcessorTopology& topology);
// The processor's brand text ("model name"); empty when unknown.
std::string CpuBrandString();
int64_t TotalMemoryMiB();
// Share of physical memory in use, 0..100 (MemTotal - MemAvailable).
int MemoryLoadPercent();

} // namespace platform
