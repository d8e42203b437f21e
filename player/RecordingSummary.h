#pragma once
// What the catalogue keeps of one recording, read the light way for a scan: one read of the
// file's first few KB (more only where the header or the chunk table lies further on), the
// header kept as its XML text, no header tree and no recording-file object.
//
// It vouches only for what it knows the recording-file code would make of the file: a
// version-6 container without scores, plain or encrypted (its header tried under the shared
// passphrases in the same order), or a plain legacy recording (versions 1 to 4) in a known
// audio format; and, as broken, a legacy file cut inside its header or a file that is no
// recording at all. Everything else (encrypted legacy or scored recordings, damaged or cut
// chunk tables, files that cannot be opened) is left to the recording-file code, which reads
// the file whole and says what is wrong with it.
#include <string>
#include <vector>

#include "player/HeaderText.h"

struct RecordingSummary
{
    enum class Outcome {
        kRead,   // the fields below hold the recording's summary
        kBroken, // no recording the recording-file code can open: error says why
        kLocked, // an encrypted recording that no known passphrase opens
        kAskFull // the recording-file code decides
    };

    std::string headerText; // as HeaderTextOf writes it; empty for an empty header
    HeaderValues values;
    std::vector<std::string> chunks; // in the order of their tags
    bool encrypted = false;
    std::string passphrase; // the one that opened an encrypted recording
    std::string error;      // for kBroken, in the recording-file code's words
};

RecordingSummary::Outcome ReadRecordingSummary(const std::string& path, RecordingSummary& out);

// Whether a header text is exactly what the header writer (HeaderTextOf) makes of the tree the
// property-tree reader reads from it, so that it can be kept as it stands. Exposed for tests.
bool IsWrittenHeaderText(std::string_view text);
