#include "capture/PluginLog.h"

#include <string>

#include "capture/LibraryObjects.h"
#include "capture/Settings.h"
#include "common/HexDump.h"
#include "common/QVSysUtils.h"
#include "decoders/DecoderLog.h"

namespace {
std::atomic<CQVLogger*> g_log{nullptr};
}

CQVLogger& PluginLog()
{
    // Not left to static destruction (threads of the library may still log then); the
    // library's unload releases it once every plug-in thread has ended.
    return LazyInstance(g_log, [] {
        auto* l = new CQVLogger();
        // The library's copy of the folder names has no product: the maker-level Log folder.
        l->SetFolder(QVSysUtils::GetLogFolder());
        l->SetName("VOIP");
        l->SetSizeLimit(0x1400000);
        return l;
    });
}

void ReleasePluginLog()
{
    ReleaseInstance(g_log);
}

void Dump(const char* title, int count, const void* data, int bytesPerLine)
{
    CQVLogger& log = PluginLog();
    if (!log.IsEnabled())
        return;
    log.Print(FormatHexDump(title, count, data, bytesPerLine));
}

namespace {
// The further decoders write into this log and read the plug-in's settings from the moment
// the library is loaded (every caller of the decoders uses this log, so this file is linked).
[[maybe_unused]] const bool g_decodersHooked = [] {
    SetDecoderLogger(PluginLog);
    SetDecoderSettingStore(
        [](const std::string& key) { return capture::CSettings::Instance().GetEntry(key); });
    return true;
}();
} // namespace
