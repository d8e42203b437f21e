/*
 * Reads processor and memory figures from Linux's virtual files. ReadProcessorTopology walks the
 * cpuN folders under /sys/devices/system/cpu and counts distinct packages, cores (package plus
 * core id) and cache instances per level (type plus shared CPU list), so a cache shared by several
 * processors counts once. NUMA nodes are counted from the node folders. Memory figures come from
 * /proc/meminfo in KiB, and a missing file reads as an empty line.
 */
#include "platform/MachineInfo.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {

namespace {

std::string ReadLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

int64_t MemInfoKiB(const std::string& key)
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the prefix, so a key cannot match a longer key that begins with it.
        if (line.rfind(key + ":", 0) != 0)
            continue;
        std::istringstream fields(line.substr(key.size() + 1));
        int64_t value = -1;
        fields >> value;
        return value;
    }
    return -1;
}

void CountCaches(const std::filesystem::path& cpu, std::set<std::string> (&seen)[3])
{
    std::error_code ec;
    for (const auto& index : std::filesystem::directory_iterator(cpu / "cache", ec)) {
        std::string level = ReadLine(index.path() / "level");
        if (level != "1" && level != "2" && level != "3")
            continue;
        std::string key = ReadLine(index.path() / "type") + ":" + ReadLine(index.path() / "shared_cpu_list");
        // The level here is "1" to "3", so this index is 0 to 2. An L3 listed under cpu0 to cpu7
        // with shared_cpu_list 0-7 gives one key and counts once.
        seen[level[0] - '1'].insert(key);
    }
}

} // namespace

int ProcessorCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell, and then one processor is reported.
    return n > 0 ? static_cast<int>(n) : 1;
}

bool ReadProcessorTopology(ProcessorTopology& topology)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::set<std::string> packages, cores, caches[3];
    for (const auto& entry : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
        std::string name = entry.path().filename().string();
        // Only "cpu" followed by a digit is taken, so folders such as cpufreq or cpuidle are
        // skipped.
        if (name.rfind("cpu", 0) != 0 || name.size() < 4 ||
            !std::isdigit(static_cast<unsigned char>(name[3])))
            continue;
        std::string package = ReadLine(entry.path() / "topology/physical_package_id");
        if (package.empty())
            continue;
        // Counts add to what topology already holds.
        ++topology.logical;
        packages.insert(package);
        cores.insert(package + ":" + ReadLine(entry.path() / "topology/core_id"));
        CountCaches(entry.path(), caches);
    }
    for (const auto& entry : fs::directory_iterator("/sys/devices/system/node", ec))
        if (entry.path().filename().string().rfind("node", 0) == 0)
            ++topology.numaNodes;
    topology.packages = static_cast<int>(packages.size());
    topology.cores = static_cast<int>(cores.size());
    for (int i = 0; i < 3; ++i)
        topology.caches[i] = static_cast<int>(caches[i].size());
    // The result is false when no processor had a package id.
    return topology.logical > 0;
}

std::string CpuBrandString()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0)
            continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return {};
        size_t start = line.find_first_not_of(" \t", colon + 1);
        // Only the first "model name" line counts, and spaces and tabs after its colon are
        // dropped.
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

int64_t TotalMemoryMiB()
{
    int64_t kib = MemInfoKiB("MemTotal");
    // This truncates, so 16383 KiB gives 15 MiB. An unknown total gives 0.
    return kib > 0 ? kib / 1024 : 0;
}

int MemoryLoadPercent()
{
    int64_t total = MemInfoKiB("MemTotal");
    int64_t available = MemInfoKiB("MemAvailable");
    if (total <= 0 || available < 0)
        return 0;
    // For example, MemTotal 16000000 and MemAvailable 4000000 give 12000000 * 100 / 16000000 = 75.
    return static_cast<int>((total - available) * 100 / total);
}

} // namespace platform
