#pragma once
// Legacy recordings for the Playback page's tests: A-law audio with a tick every 40 samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/QVRecordFileHdr.h"

namespace pagetest {

struct Rec
{
    std::string name, terminal, caller;
    int64_t time = 0;
    int duration = 0;      // header seconds
    int audioSeconds = 60; // A-law samples written
};

inline void WriteRec(const std::filesystem::path& path, const Rec& r)
{
    std::filesystem::create_directories(path.parent_path());
    CQVRecordFileHdr h;
    h.hdr.format = 6;
    h.hdr.duration = r.duration;
    h.hdr.startTime = static_cast<int32_t>(r.time);
    h.hdr.callType = 3;
    LegacyHeader::SetText(h.hdr.callerId, r.caller);
    LegacyHeader::SetText(h.hdr.terminalId, r.terminal);
    FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_TRUE(f);
    ASSERT_EQ(h.Write(f), 1);
    std::vector<uint8_t> audio(size_t(r.audioSeconds) * 8000, 0xD5);
    for (size_t i = 0; i < audio.size(); i += 40)
        audio[i] = 0x55; // something to see
    std::fwrite(audio.data(), 1, audio.size(), f);
    std::fclose(f);
}

} // namespace pagetest
