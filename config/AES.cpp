/*
 * Wraps OpenSSL's AES-128 in ECB mode with padding turned off, for whole 16-byte blocks only.
 * MakeKey must run first: it keeps a copy of the key. Encrypt and Decrypt both go through Run,
 * which builds a fresh cipher context for each call. Every failure is thrown as a TextException.
 */
#include "config/AES.h"

#include <openssl/evp.h>

#include <memory>

#include "common/TextException.h"

namespace zyrconfig {

// The chain argument is ignored, and any size other than a 16-byte key with kBlock blocks is
// refused.
void CAES::MakeKey(const uint8_t* key, const uint8_t* /*chain*/, size_t keyLength, size_t blockSize)
{
    if (!key || keyLength == 0)
        throw TextException("Empty key");
    if (keyLength != 16 || blockSize != kBlock)
        throw TextException("Only 16-byte keys and blocks");
    // Copies the key, so the caller's buffer may go away after this call.
    key_.assign(key, key + keyLength);
}

void CAES::Encrypt(const uint8_t* in, uint8_t* out, size_t length) const
{
    Run(true, in, out, length);
}

void CAES::Decrypt(const uint8_t* in, uint8_t* out, size_t length) const
{
    Run(false, in, out, length);
}

void CAES::Run(bool encrypt, const uint8_t* in, uint8_t* out, size_t length) const
{
    if (key_.empty())
        throw TextException("Object not Initialized");
    // Padding is off, so a length of 0 or anything that is not a whole number of blocks is refused
    // here rather than left to OpenSSL. For example, 32 bytes pass and 33 bytes throw.
    if (length == 0 || length % kBlock)
        throw TextException("Data not multiple of Block Size");
    // The unique_ptr frees the context on every exit, including the throw below.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int n = 0;
    // With padding off and whole blocks in, one update writes all length bytes, so no final call
    // is made. The n check turns a short output into a failure.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key_.data(), nullptr, encrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(length)) != 1 ||
        static_cast<size_t>(n) != length)
        throw TextException("AES failed");
}

} // namespace zyrconfig
