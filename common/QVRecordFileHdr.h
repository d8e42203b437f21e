#pragma once
// The legacy recording header on buffered streams. The recorder writes version 4 (a
// 1440-byte header followed by the audio) through Write/Save; every version 1 to 5 reads.
// Version 5 (an encrypted header behind a 48-byte prefix) is read only: Write refuses an
// encrypted header rather than move the audio behind it. No exceptions: results and the
// texts "ERROR!", "n/a" and "Load failed" in the fields report failures.
#include <cstdio>
#include <string>

#include "common/LegacyHeader.h"
#include "common/QVAESCipher.h"

class CQVRecordFileHdr
{
public:
    // Added (mod 256) to every byte of a version-5 prefix's key text.
    static constexpr uint8_t kKeyTextOffset = 0x37;

    CQVRecordFileHdr();
    virtual ~CQVRecordFileHdr();

    // Reads the header at position 0. Returns where the audio begins (1176, 1440, or a
    // larger stored size of versions 2 to 4; 1440 for version 5), -1 for an unknown version,
    // 0 when the header cannot be read.
    virtual int Read(FILE* stream, const std::string& keyText);
    // Reads the file once; later calls return the first call's result.
    virtual int Load(const std::string& path, const std::string& keyText);
    // Writes at position 0: version 1 as it is, every other version as 4. Returns 1 on
    // success, 0 on failure (and for an encrypted header, which is never written).
    virtual int Write(FILE* stream);
    // Writes the header into the file (created when missing), leaving the audio alone.
    virtual bool Save(const std::string& path);
    // Version 5: reads the prefix and, when the key text matches, decrypts the header.
    // Returns 1440 or 0.
    virtual int ReadEncrypted(FILE* stream, const std::string& keyText);

    // The start time, moved by the local zone's offset for the three sources that stored
    // local time.
    int64_t CorrectedStartTime() const;
    // Seconds of audio estimated from the size of the audio behind the header.
    static int32_t EstimateDuration(int32_t format, int64_t audioBytes);

    bool IsEncrypted() const { return encrypted_; }
    int KeySelector() const { return selector_; }
    const std::string& KeyText() const { return keyText_; }

    LegacyHeader hdr; // the fields, read and written directly by the programs

private:
    void ReadFailed();
    static int64_t StreamSize(FILE* stream);

    CQVAESCipher cipher_;
    int selector_ = -1;
    std::string keyText_;
    bool encrypted_ = false;
    bool loaded_ = false;
    int loadResult_ = 0;
};
