#pragma once
// CAES: AES with 16-byte keys and blocks, each block enciphered on its own (electronic
// code book), as cloud.xml's password fields are stored. Failures throw TextException
// with the texts "Empty key", "Object not Initialized" and "Data not multiple of Block Size".
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyrconfig {

class CAES
{
public:
    static constexpr size_t kBlock = 16;

    // key: keyLength bytes (16); chain: the chain block, unused in code-book mode.
    void MakeKey(const uint8_t* key, const uint8_t* chain, size_t keyLength = 16, size_t blockSize = 16);
    void Encrypt(const uint8_t* in, uint8_t* out, size_t length) const;
    void Decrypt(const uint8_t* in, uint8_t* out, size_t length) const;

private:
    void Run(bool encrypt, const uint8_t* in, uint8_t* out, size_t length) const;

    std::vector<uint8_t> key_;
};

} // namespace zyrconfig
