#pragma once
// The version-6 container of a recording: "ZYR6", a zero word, then chunks of {4-char
// tag, uint32 length, data padded to 16 bytes}. These functions work on one ZyRFile's
// chunk table, header, passphrases and file, under that object's lock.
//
// Reading trusts no size: every chunk must lie inside the file (64-bit arithmetic); only a
// final "WAVE" chunk that runs past the end (a recording cut short by a crash) is clamped
// to the bytes present. Writing is whole-file: every change except a same-size header
// rewrite builds a complete new file beside the old one and renames it over.
#include <cstdint>
#include <string>
#include <vector>

#include "common/TextException.h"
#include "common/ZyRFile.h"

class ZyRFileV6
{
public:
    struct Exception : TextException
    {
        using TextException::TextException;
    };
    struct DecryptionException : TextException
    {
        using TextException::TextException;
    };

    static constexpr size_t kPieceSize = 4096;
    static constexpr size_t kMaxXmlDepth = 200;

    // Readers.
    static void LoadChunkInfo(ZyRFile& zf);
    static void LoadChunk(ZyRFile& zf, const std::string& tag, std::vector<uint8_t>& out);
    static void LoadHeader(ZyRFile& zf, const std::string& passphrase);
    static void LoadHeader(ZyRFile& zf);

    // Writers.
    static void Save(ZyRFile& zf);
    static void WriteHeader(ZyRFile& zf);
    static void WriteChunk(ZyRFile& zf, const std::string& tag, const std::vector<uint8_t>& data);
    static void AppendChunkData(ZyRFile& zf, const std::string& tag, const uint8_t* data, size_t count);
    static void DeleteChunk(ZyRFile& zf, const std::string& tag);
    static bool IsLastChunk(ZyRFile& zf, const std::string& tag);

    static uint64_t Padded(uint64_t n) { return (n + 15) & ~uint64_t{15}; }
    // The padded data, encrypted piece by piece.
    static std::vector<uint8_t> EncryptChunkData(const std::string& passphrase, int selector,
                                                 const std::vector<uint8_t>& data);
    static void DecryptChunkData(const std::string& passphrase, int selector, std::vector<uint8_t>& data);
    // Parses header or score text, refusing documents nested deeper than kMaxXmlDepth.
    static bool ParseXml(const std::string& text, ZyRFile::Tree& out);

private:
    static bool SkipDamagedChunk(ZyRFile& zf, const std::string& tag, uint64_t at, uint64_t size,
                                 uint64_t& pos);
    static void ConvertLegacy(ZyRFile& zf);
    static void AlignEncryption(ZyRFile& zf);
    static void Commit(ZyRFile& zf, bool layoutChanged);
    static bool CanWriteInPlace(ZyRFile& zf);
    static std::vector<uint8_t> ChunkBytes(ZyRFile& zf, const ZyRFile::Chunk& chunk);
    static void Rewrite(ZyRFile& zf);
    static bool EncryptsChunk(ZyRFile& zf, const std::string& tag);
};
