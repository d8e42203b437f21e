/*
 * Runs AES-CBC over the caller's buffers in pieces of kPieceSize bytes, each piece restarting from
 * a zero IV, with a raw key taken from the key string's own bytes. Encrypt keeps the output as
 * long as the input by encrypting a padded final partial block and keeping only its first bytes.
 * Decrypt handles whole blocks only, so such a tail is never written to out. MakeKey hashes with
 * MD5 and takes each hex letter's case from MsvcRandom seeded with kKeyPatternSeed.
 */
#include "common/QVAESCipher.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct CtxFree
{
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const EVP_CIPHER* CipherFor(int selector)
{
    switch (selector) {
    case 0:
        return EVP_aes_128_cbc();
    case 1:
        return EVP_aes_192_cbc();
    case 2:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

// The first 32 characters of the key, zero-filled when shorter; the cipher reads only the first
// 16, 24 or 32 of them.
std::array<uint8_t, 32> KeyBytes(const std::string& key)
{
    std::array<uint8_t, 32> bytes{};
    std::memcpy(bytes.data(), key.data(), std::min(key.size(), bytes.size()));
    return bytes;
}

// One piece, chained from the zero vector. A trailing partial block is completed with
// 16 - r bytes of value 16 - r and only its first r bytes are kept.
bool EncryptPiece(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* in,
                  size_t length, uint8_t* out)
{
    static const uint8_t kZeroIv[16] = {};
    if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key, kZeroIv) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // Length rounded down to a multiple of 16: a length of 20 gives 16, leaving r = 4.
    const size_t whole = length & ~size_t{15};
    int n = 0;
    if (whole && EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(whole)) != 1)
        return false;
    const size_t r = length - whole;
    if (r == 0)
        return true;
    uint8_t block[16], enc[16];
    // With padding off, the context carries the CBC chain on from the whole blocks. For r = 4 the
    // block holds the 4 tail bytes, then 12 bytes of value 12.
    std::memset(block, static_cast<int>(16 - r), sizeof block);
    std::memcpy(block, in + whole, r);
    if (EVP_EncryptUpdate(ctx, enc, &n, block, 16) != 1)
        return false;
    std::memcpy(out + whole, enc, r);
    return true;
}

bool DecryptPiece(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* in,
                  size_t whole, uint8_t* out)
{
    static const uint8_t kZeroIv[16] = {};
    if (EVP_DecryptInit_ex(ctx, cipher, nullptr, key, kZeroIv) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    return whole == 0 || EVP_DecryptUpdate(ctx, out, &n, in, static_cast<int>(whole)) == 1;
}

} // namespace

CQVAESCipher::CQVAESCipher() = default;
CQVAESCipher::~CQVAESCipher() = default;

size_t CQVAESCipher::KeyLength(int selector)
{
    // Selectors 0, 1 and 2 give 16, 24 and 32.
    return selector >= 0 && selector <= 2 ? 16 + 8 * static_cast<size_t>(selector) : 0;
}

std::string CQVAESCipher::MakeKey(const std::string& passphrase)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(passphrase.data(), passphrase.size(), digest, &size, EVP_md5(), nullptr);
    MsvcRandom random(kKeyPatternSeed);
    std::string key;
    char two[3];
    for (unsigned i = 0; i < size; ++i) {
        // Each digest byte becomes two hex digits whose case follows the low bit of the next
        // number; a fresh generator per call repeats one pattern for every passphrase.
        std::snprintf(two, sizeof two, (random.Next() & 1) ? "%02x" : "%02X", digest[i]);
        key += two;
    }
    return key;
}

size_t CQVAESCipher::Encrypt(const std::string& key, int selector, const uint8_t* in, size_t length,
                             uint8_t* out)
{
    std::lock_guard<std::mutex> g(lock_);
    // kNoCipher copies with memmove, so in and out may overlap.
    if (selector == kNoCipher) {
        if (length)
            std::memmove(out, in, length);
        return length;
    }
    const EVP_CIPHER* cipher = CipherFor(selector);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx || (length && (!in || !out)))
        return 0;
    const auto keyBytes = KeyBytes(key);
    // kPieceSize is 4160 blocks of 16, so only the last piece can end in a partial block.
    for (size_t pos = 0; pos < length; pos += kPieceSize) {
        const size_t piece = std::min(kPieceSize, length - pos);
        if (!EncryptPiece(ctx.get(), cipher, keyBytes.data(), in + pos, piece, out + pos))
            return 0;
    }
    return length;
}

size_t CQVAESCipher::Decrypt(const std::string& key, int selector, const uint8_t* in, size_t length,
                             uint8_t* out)
{
    std::lock_guard<std::mutex> g(lock_);
    const EVP_CIPHER* cipher = CipherFor(selector);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx || !in || !out)
        return 0;
    const auto keyBytes = KeyBytes(key);
    // A tail of length % 16 bytes is left unwritten: 20 bytes yield 16. Pieces start where
    // Encrypt's did, so each chain restarts at the same offset.
    const size_t whole = length & ~size_t{15};
    for (size_t pos = 0; pos < whole; pos += kPieceSize) {
        const size_t piece = std::min(kPieceSize, whole - pos);
        if (!DecryptPiece(ctx.get(), cipher, keyBytes.data(), in + pos, piece, out + pos))
            return 0;
    }
    return whole;
}
