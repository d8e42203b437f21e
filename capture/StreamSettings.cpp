#include "capture/StreamSettings.h"

#include <mutex>

#include "capture/PluginLog.h"

namespace {
DTMFSettings& Settings()
{
    static DTMFSettings settings;
    return settings;
}

std::mutex& ReaderLock()
{
    static std::mutex lock;
    return lock;
}

std::function<int()>& Reader()
{
    static std::function<int()> reader;
    return reader;
}

int Clamp(const char* key, int value, int maximum)
{
    const int clamped = value < 0 ? 0 : value > maximum ? maximum : value;
    if (clamped != value)
        PluginLog().Printf("### WARNING ### %s=%d is out of range, using %d.\n", key, value, clamped);
    return clamped;
}
}  // namespace

void SetDTMFSettings(const DTMFSettings& settings)
{
    Settings() = settings;
    if (settings.processDTMF < 0 || settings.processDTMF > 3) Settings().processDTMF = 0;
}

const DTMFSettings& GetDTMFSettings() { return Settings(); }

void SetPauseTimeoutReader(std::function<int()> reader)
{
    std::lock_guard guard(ReaderLock());
    Reader() = std::move(reader);
}

int ReadPauseTimeout()
{
    std::function<int()> reader;
    {
        std::lock_guard guard(ReaderLock());
        reader = Reader();
    }
    return reader ? ClampPauseTimeout(reader()) : 0;
}

int ClampPauseTimeout(int seconds) { return Clamp("DTMFPauseTimeout", seconds, kMaxPauseTimeout); }

int ClampJitterExtension(int samples) { return Clamp("RTPTimeOutExtension", samples, kMaxJitterExtension); }
