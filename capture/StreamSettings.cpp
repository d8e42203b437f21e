#include "capture/StreamSettings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "capture/PluginLog.h"

namespace {
int Clamp(const char* key, int value, int maximum)
{
    const int clamped = value < 0 ? 0 : value > maximum ? maximum : value;
    if (clamped != value)
        PluginLog().Printf("### WARNING ### %s=%d is out of range, using %d.\n", key, value, clamped);
    return clamped;
}
}  // namespace

namespace {
std::mutex g_lock;
std::optional<DTMFSettings> g_installed;
}  // namespace

DTMFSettings GetDTMFSettings()
{
    {
        std::lock_guard guard(g_lock);
        if (g_installed) return *g_installed;
    }
    return CSettings::Instance().DTMF();
}

void SetDTMFSettings(const DTMFSettings& settings)
{
    std::lock_guard guard(g_lock);
    g_installed = settings;
    if (settings.processDTMF < 0 || settings.processDTMF > 3) g_installed->processDTMF = 0;
}

int ReadPauseTimeout()
{
    return ClampPauseTimeout(std::atoi(CSettings::Instance().GetEntry("DTMFPauseTimeout").c_str()));
}

int ClampPauseTimeout(int seconds) { return Clamp("DTMFPauseTimeout", seconds, kMaxPauseTimeout); }

int ClampJitterExtension(int samples) { return Clamp("RTPTimeOutExtension", samples, kMaxJitterExtension); }
