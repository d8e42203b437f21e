#pragma once
// The decoders' targets read every input twice: with the decoders' log off, as most captures
// run, and on, so that the trace, hex dump and key masking code sees the same bytes. The log
// goes to a folder in memory (/dev/shm unless TMPDIR names another) and rotates at 1 MiB.
// On the second pass the decoders' debug level shows the keys for every third input, so
// both the masked and the plain trace run.
#include <cstddef>
#include <string>

#include "common/QVLogger.h"
#include "decoders/DecoderLog.h"
#include "fuzz/FuzzTempFile.h"

inline void FuzzLogOn(size_t size)
{
    static const bool ready = [] {
        static const FuzzFolder folder;
        DecoderLogger().SetFolder(folder.folder.empty() ? std::string("/tmp") : folder.folder);
        DecoderLogger().SetSizeLimit(1u << 20);
        return true;
    }();
    (void)ready;
    const bool plainKeys = size % 3 == 0;
    SetDecoderSettingSource([plainKeys](const std::string& key) {
        return key == "DecoderDebugLevel" && plainKeys ? std::string("2") : std::string();
    });
    DecoderLogger().SetEnabled(true);
}

inline void FuzzLogOff()
{
    SetDecoderSettingSource([](const std::string&) { return std::string(); });
    DecoderLogger().SetEnabled(false);
}

// Runs `decode` with the log off, then on.
template <class Decode> void WithLogOffAndOn(size_t size, Decode&& decode)
{
    FuzzLogOff();
    decode();
    FuzzLogOn(size);
    decode();
}
