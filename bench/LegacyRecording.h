#pragma once
// For the player benchmarks: a small legacy recording (one second of A-law silence behind a
// version-4 header) of the kind the recorder writes, many of which make a recordings folder.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/QVRecordFileHdr.h"

inline void WriteLegacyRecording(const std::filesystem::path& path, int32_t startTime)
{
    CQVRecordFileHdr h;
    h.hdr.format = 6;
    h.hdr.duration = 65;
    h.hdr.startTime = startTime;
    h.hdr.callType = 3;
    LegacyHeader::SetText(h.hdr.callerId, "<0123456789");
    LegacyHeader::SetText(h.hdr.terminalId, "alice");
    FILE* f = std::fopen(path.c_str(), "w+b");
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
    h.Write(f);
    const std::vector<uint8_t> audio(8000, 0xD5);
    std::fwrite(audio.data(), 1, audio.size(), f);
    std::fclose(f);
}

// A folder of count recordings in folders subfolders "f<n>", named "r<i>.zyr": one written
// file per subfolder, linked under every other name there (a file takes only so many links).
template <typename Write>
void FillRecordingsFolder(const std::filesystem::path& calls, int count, int folders, Write write)
{
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path folder = calls / ("f" + std::to_string(i % folders));
        const std::filesystem::path p = folder / ("r" + std::to_string(i) + ".zyr");
        if (i < folders) {
            std::filesystem::create_directories(folder);
            write(p);
        } else {
            std::filesystem::create_hard_link(folder / ("r" + std::to_string(i % folders) + ".zyr"), p);
        }
    }
}
