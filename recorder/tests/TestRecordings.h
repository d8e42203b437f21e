/*
 * Writes a recording file whose legacy header has caller, comment, terminal, importance, start
 * time and duration filled in, followed by a short run of text as its audio. A second helper reads
 * that header back. Both report failure through gtest expectations instead of return codes.
 */
#pragma once
// Recordings with a legacy header as the engine writes them, for the window tests, and
// their header read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/QVRecordFileHdr.h"

constexpr int32_t kTestStartTime = 1700000000;
constexpr int32_t kTestDuration = 61;

inline std::string WriteTestRecording(const std::string& path, const std::string& caller,
                                      const std::string& comment, int important = 0)
{
    CQVRecordFileHdr header;
    LegacyHeader::SetText(header.hdr.callerId, caller);
    LegacyHeader::SetText(header.hdr.comment, comment);
    LegacyHeader::SetText(header.hdr.terminalId, "terminal 7");
    header.hdr.important = important;
    header.hdr.startTime = kTestStartTime;
    header.hdr.duration = kTestDuration;
    EXPECT_TRUE(header.Save(path));
    // The bytes are appended after Save, so data follows the header as it would in a recording.
    if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fputs("audio bytes", f);
        std::fclose(f);
    }
    return path;
}

inline LegacyHeader ReadTestHeader(const std::string& path)
{
    CQVRecordFileHdr header;
    // The header is returned even when Load fails; only the expectation records that failure.
    EXPECT_GT(header.Load(path, ""), 0);
    return header.hdr;
}
