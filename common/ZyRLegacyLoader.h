#pragma once
// Reads a legacy recording (versions 1 to 5) into its recording-file object: converts the
// fixed header into the header tree and builds a chunk table whose "WAVE" record points at
// the audio behind the header. Sizes and texts from the file are bounded by the file and
// by their fields.
#include <cstdint>
#include <string>
#include <vector>

#include "common/LegacyHeader.h"

class ZyRFile;

class ZyRLegacyLoader
{
public:
    // The error of a file whose head is no legacy header at all.
    static constexpr const char* kUnsupportedFormat = "FixHeaderLength - unsupported header format";

    explicit ZyRLegacyLoader(ZyRFile& owner);

    void Load();
    void LoadLegacyAudio(std::vector<uint8_t>& out);
    // True when the file has a valid version-5 prefix (and keeps it); throws otherwise.
    void LoadEncryptHeader();
    void Clear();

    const std::string& KeyText() const { return keyText_; }
    int Selector() const { return selector_; }

private:
    void ReadLegacyHeader();
    void CheckPassword();
    void DecryptHeader();
    void LoadHeaderFromFile();
    void FixHeaderLength();
    void ConvertToXml();
    void ConvertComment(const std::string& comment);

    ZyRFile& owner_;
    int selector_ = 0;
    std::string keyText_;
    LegacyHeader header_ = LegacyHeader::Zeroed();
    int64_t audioOffset_ = 0;
};
