#pragma once
// Two calls of one phone, the second beginning a moment after the first ended, made by the
// project's generator ("back-to-back"): an outgoing call to 4711 with tones of 440 Hz (the
// phone) and 1000 Hz (the far end), then an incoming call from 5551234 with 660 Hz and
// 1500 Hz. What the recorder kept of them is read with zyr-recordings, as a user reads it,
// and each recording's audio is told by its tones.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/CodecG711.h"
#include "common/QVRecordFileHdr.h"
#include "tests/support/TempTree.h"
#include "tests/support/ToneSamples.h"

namespace backtoback {

namespace fs = std::filesystem;

constexpr const char* kFirstCaller = "4711";
constexpr const char* kSecondCaller = "5551234";

// Writes the capture (and its manifest beside it, ".json"): calls of `seconds` each, the
// second call's audio stream opened `gap` seconds after the first one's was closed.
inline bool Generate(const fs::path& capture, double gap, double seconds)
{
    const std::string tool = std::string(ZYR_SOURCE_DIR) + "/tests/tools/unistim_capture.py";
    char args[96];
    std::snprintf(args, sizeof args, " --gap %.4f --seconds %.2f", gap, seconds);
    return std::system(("python3 '" + tool + "' back-to-back --codec PCMA" + args + " --out '" +
                        capture.string() + "' >/dev/null")
                           .c_str()) == 0;
}

// One line of zyr-recordings: a kept recording's caller ID, direction and duration text.
struct Listed
{
    fs::path path;
    std::string caller;
    std::string direction;
};

// The kept recordings of a folder in the order they were made (their names hold their
// start), as zyr-recordings lists them; `ok` false when the tool failed.
inline std::vector<Listed> ListRecordings(const fs::path& folder, bool& ok)
{
    std::vector<Listed> out;
    const std::string command = "'" ZYR_RECORDINGS_EXE "' '" + folder.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ok = pipe != nullptr;
    if (!pipe)
        return out;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    ok = pclose(pipe) == 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t caller = line.find("  caller ID: "), direction = line.find("  direction: "),
                     duration = line.find("  duration: ");
        if (caller == std::string::npos || direction == std::string::npos || duration == std::string::npos)
            continue;
        out.push_back({line.substr(0, caller), line.substr(caller + 13, direction - caller - 13),
                       line.substr(direction + 13, duration - direction - 13)});
    }
    return out;
}

// The power of one frequency in 8 kHz samples (Goertzel's filter), per sample.
using ::TonePower;

// A recording's audio as 8 kHz samples (uncompressed: A-law after its header).
inline std::vector<int16_t> Samples(const fs::path& recording)
{
    const std::string bytes = TempTree::ReadAll(recording);
    if (bytes.size() <= LegacyHeader::kSize)
        return {};
    std::vector<int16_t> samples(bytes.size() - LegacyHeader::kSize);
    ALawToLinear(reinterpret_cast<const uint8_t*>(bytes.data()) + LegacyHeader::kSize, samples.data(),
                 static_cast<int>(samples.size()));
    return samples;
}

// Which call's tones an uncompressed recording holds: 1 when the first call's are many times
// stronger than the second's, 2 for the reverse, 0 when neither (silence, or the two calls
// mixed).
inline int WhoseTones(const fs::path& recording)
{
    const std::vector<int16_t> samples = Samples(recording);
    const double first = TonePower(samples, 440) + TonePower(samples, 1000);
    const double second = TonePower(samples, 660) + TonePower(samples, 1500);
    if (first > 20 * second)
        return 1;
    if (second > 20 * first)
        return 2;
    return 0;
}

// How many seconds of a recording carry the tones of call `call` (1 or 2), counted in 20 ms
// pieces: a call whose start or end was lost holds fewer than it lasted.
inline double ToneSeconds(const fs::path& recording, int call)
{
    const std::vector<int16_t> samples = Samples(recording);
    const double f1 = call == 1 ? 440 : 660, f2 = call == 1 ? 1000 : 1500;
    constexpr size_t kPiece = 160;
    int pieces = 0;
    for (size_t at = 0; at + kPiece <= samples.size(); at += kPiece) {
        const std::vector<int16_t> piece(samples.begin() + at, samples.begin() + at + kPiece);
        if (TonePower(piece, f1) + TonePower(piece, f2) > 1e5)
            ++pieces;
    }
    return pieces * 0.02;
}

// The call type a recording's header keeps (the call state of its call: 2 incoming, 3
// outgoing), -1 when it does not load. (zyr-recordings shows the direction that the numbers
// rule reads from the caller ID, which takes a seven-digit number for one dialled out.)
inline int CallType(const fs::path& recording)
{
    CQVRecordFileHdr header;
    return header.Load(recording.string(), "") == LegacyHeader::kSize ? header.hdr.callType : -1;
}

// What is wrong with two recordings of the back-to-back calls (empty when nothing): each
// call its own recording, with its caller ID, its call type and its own audio only.
// With `seconds`, each call's audio must be there whole (a tenth of a second may go at its
// ends).
inline std::string CheckTwoCalls(const fs::path& folder, double seconds = 0)
{
    bool ok = false;
    const std::vector<Listed> kept = ListRecordings(folder, ok);
    if (!ok)
        return "zyr-recordings failed on " + folder.string();
    std::string why;
    if (kept.size() < 2)
        why = std::to_string(kept.size()) + " recording(s) for two calls;";
    // A name holds the second its recording was opened, and the second of two opened within
    // one second is numbered ("-1"), which lists before the plain name: on a loaded machine
    // the first call's start can reach the recorder that late. The calls are then told by
    // their caller IDs; their call types and audio must still be each one's own.
    std::vector<Listed> ordered = kept;
    if (ordered.size() == 2 && ordered[0].caller == kSecondCaller && ordered[1].caller == kFirstCaller)
        std::swap(ordered[0], ordered[1]);
    const struct
    {
        const char* caller;
        int callType;
        int tones;
    } expected[] = {{kFirstCaller, 3, 1}, {kSecondCaller, 2, 2}};
    for (size_t i = 0; i < ordered.size() && i < 2; ++i) {
        const Listed& r = ordered[i];
        const int callType = CallType(r.path);
        if (r.caller != expected[i].caller || callType != expected[i].callType)
            why += " call " + std::to_string(i + 1) + " kept as caller '" + r.caller + "', call type " +
                   std::to_string(callType) + " (" + r.path.filename().string() + ");";
        if (const int tones = WhoseTones(r.path); tones != expected[i].tones)
            why += " call " + std::to_string(i + 1) + " holds " +
                   (tones == 0 ? std::string("no call's or both calls' audio")
                               : "call " + std::to_string(tones) + "'s audio") +
                   ";";
        if (const double heard = ToneSeconds(r.path, int(i) + 1); seconds > 0 && heard < seconds - 0.1)
            why += " call " + std::to_string(i + 1) + " holds " + std::to_string(heard) + " s of its " +
                   std::to_string(seconds) + " s;";
    }
    return why;
}

} // namespace backtoback
