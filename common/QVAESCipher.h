#pragma once
// Passphrase cipher of the recording files. MakeKey turns a passphrase into a 32-character
// key string (the MD5 digest in hexadecimal, each byte's letter case chosen by a fixed
// pseudo-random pattern); Encrypt and Decrypt run AES-CBC with a zero IV under the key
// string's own characters, restarting the chain for every piece of kPieceSize bytes.
// A final partial block is padded before encryption and only its first bytes are kept, so
// the output is exactly as long as the input; Decrypt leaves such a tail untouched.
// These are file formats: every detail is fixed for every program.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CQVAESCipher
{
public:
    static constexpr size_t kPieceSize = 66560;
    static constexpr int kNoCipher = -1;
    // Seed of the key string's letter-case pattern; recordings made under another seed
    // cannot be opened.
    static constexpr uint32_t kKeyPatternSeed = 0x2F6B3A1D;

    CQVAESCipher();
    virtual ~CQVAESCipher();
    CQVAESCipher(const CQVAESCipher&) = delete;
    CQVAESCipher& operator=(const CQVAESCipher&) = delete;

    // Uses no shared state: any number of objects may make keys on any threads at once.
    std::string MakeKey(const std::string& passphrase);

    // Selector -1 copies, 0/1/2 use AES-128/192/256 (first 16/24/32 key characters).
    // Returns the bytes written: the length, or 0 for an unknown selector.
    size_t Encrypt(const std::string& key, int selector, const uint8_t* in, size_t length, uint8_t* out);
    // Returns the whole blocks decrypted; 0 for selector -1, an unknown one or no buffers.
    size_t Decrypt(const std::string& key, int selector, const uint8_t* in, size_t length, uint8_t* out);

    static size_t KeyLength(int selector); // 16, 24, 32, or 0 when unknown

private:
    std::mutex lock_;
};

// The Windows runtime's rand(), reproduced on a private state so that the key pattern does
// not depend on (or disturb) any other user of a process-wide generator.
class MsvcRandom
{
public:
    explicit MsvcRandom(uint32_t seed) : state_(seed) {}
    int Next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

private:
    uint32_t state_;
};
