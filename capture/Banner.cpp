/*
 * Writes a multi-line banner to the plug-in log: the module version with the caller's word, the
 * operating system, the processor count and topology, the CPU brand, and the physical memory
 * figures.
 */
#include "capture/Banner.h"

#include "capture/PluginLog.h"
#include "common/QVSysUtils.h"
#include "platform/MachineInfo.h"

namespace {

void LogProcessorInfo(CQVLogger& log)
{
    platform::ProcessorTopology t;
    // When the topology cannot be read, a single line says so and the per-item counts are left
    // out.
    if (!platform::ReadProcessorTopology(t)) {
        log.Printf("GetProccessorInfo: GetLogicalProcessorInformation is not supported.\n");
        return;
    }
    log.Printf("GetProccessorInfo results:\n");
    log.Printf("\tNumber of NUMA nodes: %d\n", t.numaNodes);
    log.Printf("\tNumber of physical processor packages: %d\n", t.packages);
    log.Printf("\tNumber of processor cores: %d\n", t.cores);
    log.Printf("\tNumber of logical processors: %d\n", t.logical);
    log.Printf("\tNumber of processor L1/L2/L3 caches: %d/%d/%d\n", t.caches[0], t.caches[1], t.caches[2]);
}

} // namespace

void LogBanner(const char* word)
{
    CQVLogger& log = PluginLog();
    std::string version = QVSysUtils::GetModuleVersion();
    log.Printf("\n");
    log.Printf("\n");
    log.Printf("*** MultiZyR.dll Version %s %s ***\n", version.c_str(), word);
    // This line has no newline, so the operating-system description printed next finishes it.
    log.Printf("*** DLL version: %s", version.c_str());
    log.Printf("%s\n", QVSysUtils::GetOSDescription().c_str());
    log.Printf("No Processors = %d\n", platform::ProcessorCount());
    LogProcessorInfo(log);
    std::string brand = platform::CpuBrandString();
    // An empty brand string is logged as unsupported rather than shown as empty quotes.
    if (brand.empty())
        log.Printf("CPU Brand String Unsupported\n");
    else
        log.Printf("CPU Brand String='%s'\n", brand.c_str());
    log.Printf("%lld total MB of physical memory.\n", static_cast<long long>(platform::TotalMemoryMiB()));
    log.Printf("%d%% memory in use.\n", platform::MemoryLoadPercent());
}
