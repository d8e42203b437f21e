#pragma once
// A call whose RTP stops on both sides for a while and then resumes, with no word from the
// signalling, made by the project's generator (an outgoing G.711 A-law call with tones of
// 440 Hz and 1000 Hz), and what a recording of it must hold: every 20 ms of the tones, and the
// gap as silence of its length where it came.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "recorder/tests/BackToBackCalls.h"

namespace rtpgap {

namespace fs = std::filesystem;

constexpr double kTalkSeconds = 3;

struct Gap
{
    double seconds;
    double at;          // seconds of talk before it
    const char* stamps; // what the phones' RTP time stamps do across it: running, held, restart
};

inline void PrintTo(const Gap& g, std::ostream* os)
{
    *os << g.seconds << " s at " << g.at << " s, time stamps " << g.stamps;
}

inline std::string Name(const Gap& g)
{
    return std::to_string(static_cast<int>(g.seconds * 1000)) + "ms_at" +
           std::to_string(static_cast<int>(g.at * 1000)) + "ms_" + g.stamps;
}

// Writes the capture (and its manifest beside it, ".json"); true when that worked.
inline bool Generate(const fs::path& capture, const Gap& gap)
{
    char args[160];
    std::snprintf(args, sizeof args, " --seconds %g --rtp-gap %g --rtp-gap-at %g --rtp-gap-stamps %s",
                  kTalkSeconds, gap.seconds, gap.at, gap.stamps);
    const std::string tool = std::string(ZYR_SOURCE_DIR) + "/tests/tools/unistim_capture.py";
    return std::system(("python3 '" + tool + "' outgoing --codec PCMA" + args + " --out '" +
                        capture.string() + "' >/dev/null")
                           .c_str()) == 0;
}

// What is wrong with an uncompressed recording of the call, told in 20 ms pieces (a piece
// off either way allowed); empty when nothing is.
inline std::string Check(const fs::path& recording, const Gap& gap)
{
    constexpr size_t kPiece = 160;
    const std::vector<int16_t> samples = backtoback::Samples(recording);
    std::vector<bool> sounding;
    for (size_t at = 0; at + kPiece <= samples.size(); at += kPiece) {
        const std::vector<int16_t> piece(samples.begin() + static_cast<long>(at),
                                         samples.begin() + static_cast<long>(at + kPiece));
        sounding.push_back(backtoback::TonePower(piece, 440) + backtoback::TonePower(piece, 1000) > 1e4);
    }
    const auto talk = static_cast<long>(kTalkSeconds * 50), before = static_cast<long>(gap.at * 50 + 0.5),
               silent = static_cast<long>(gap.seconds * 50 + 0.5);
    const long first = std::find(sounding.begin(), sounding.end(), true) - sounding.begin();
    const long gapStart = std::find(sounding.begin() + first, sounding.end(), false) - sounding.begin();
    const long gapEnd = std::find(sounding.begin() + gapStart, sounding.end(), true) - sounding.begin();
    const long heard = std::count(sounding.begin(), sounding.end(), true);
    std::string error;
    if (heard < talk - 2)
        error += "tones lost: " + std::to_string(heard) + " of " + std::to_string(talk) + " pieces; ";
    if (first > 1)
        error += "the tones begin " + std::to_string(first) + " pieces late; ";
    if (std::abs(gapStart - first - before) > 1)
        error += "the gap begins after " + std::to_string(gapStart - first) + " pieces, not " +
                 std::to_string(before) + "; ";
    if (std::abs(gapEnd - gapStart - silent) > 1)
        error += "the gap's silence is " + std::to_string(gapEnd - gapStart) + " pieces, not " +
                 std::to_string(silent) + "; ";
    return error;
}

} // namespace rtpgap
