/*
 * Supplies the process's DTMF settings, preferring ones installed by SetDTMFSettings over what
 * CSettings read, and reads DTMFPauseTimeout for each stream, sharing one read per thread while
 * any PauseTimeoutBatch is open.
 */
#include "capture/StreamSettings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "capture/PluginLog.h"

namespace {
int Clamp(const char* key, int value, int maximum)
{
    // Example: DTMFPauseTimeout 90000 becomes 86400 and -5 becomes 0, each with a warning line.
    const int clamped = value < 0 ? 0 : value > maximum ? maximum : value;
    if (clamped != value)
        PluginLog().Printf("### WARNING ### %s=%d is out of range, using %d.\n", key, value, clamped);
    return clamped;
}
} // namespace

namespace {
std::mutex g_lock;
std::optional<DTMFSettings> g_installed;
} // namespace

DTMFSettings GetDTMFSettings()
{
    {
        std::lock_guard guard(g_lock);
        if (g_installed)
            return *g_installed;
    }
    return capture::CSettings::Instance().DTMF();
}

void SetDTMFSettings(const DTMFSettings& settings)
{
    std::lock_guard guard(g_lock);
    g_installed = settings;
    if (settings.processDTMF < 0 || settings.processDTMF > 3)
        g_installed->processDTMF = 0;
}

namespace {
struct PauseTimeoutOfBatch
{
    int depth = 0;
    std::optional<int> value;
};
thread_local PauseTimeoutOfBatch t_batch;
} // namespace

PauseTimeoutBatch::PauseTimeoutBatch()
{
    ++t_batch.depth;
}

PauseTimeoutBatch::~PauseTimeoutBatch()
{
    // Batches nest: the shared value is dropped only when the outermost batch ends.
    if (--t_batch.depth == 0)
        t_batch.value.reset();
}

int ReadPauseTimeout()
{
    if (t_batch.value)
        return *t_batch.value;
    // An absent entry reads as 0 through atoi, which means no time-out.
    const int value =
        ClampPauseTimeout(std::atoi(capture::CSettings::Instance().GetEntry("DTMFPauseTimeout").c_str()));
    // Outside a batch nothing is cached, so each call reads the settings again.
    if (t_batch.depth > 0)
        t_batch.value = value;
    return value;
}

int ClampPauseTimeout(int seconds)
{
    return Clamp("DTMFPauseTimeout", seconds, kMaxPauseTimeout);
}

int ClampJitterExtension(int samples)
{
    return Clamp("RTPTimeOutExtension", samples, kMaxJitterExtension);
}
