/*
 * Makes and checks password hashes with OpenSSL's PBKDF2-HMAC-SHA256. Make draws a random salt,
 * derives the hash and joins the scheme, iterations, salt and hash with '$'. Verify and
 * LooksLikeHash both go through Parse, which rejects any value not in exactly that shape. Verify
 * then derives again with the stored salt and iteration count and compares the results.
 */
#include "config/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

namespace zyrconfig {

namespace {

const char kScheme[] = "pbkdf2-sha256";

// Lowercase, two digits per byte, high nibble first: 0xAB becomes "ab".
std::string Hex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::optional<std::vector<unsigned char>> FromHex(const std::string& text)
{
    // Empty or odd-length text is refused, so an empty salt or hash never parses.
    if (text.empty() || text.size() % 2)
        return std::nullopt;
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        // Both characters are tested with isxdigit because %x alone would also accept a sign or a
        // single digit followed by another character, such as "+f" or "f ".
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1 || !isxdigit(text[i]) ||
            !isxdigit(text[i + 1]))
            return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

std::optional<std::vector<unsigned char>>
Derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations, size_t length)
{
    std::vector<unsigned char> out(length);
    // PKCS5_PBKDF2_HMAC returns 1 on success; any other result gives nothing.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(length),
                          out.data()) != 1)
        return std::nullopt;
    return out;
}

struct Parsed
{
    int iterations = 0;
    std::vector<unsigned char> salt, hash;
};

std::optional<Parsed> Parse(const std::string& stored)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at every '$' and keeps empty parts: "a$$b" gives "a", "", "b".
    for (size_t pos; (pos = stored.find('$', start)) != std::string::npos; start = pos + 1)
        parts.push_back(stored.substr(start, pos - start));
    parts.push_back(stored.substr(start));
    if (parts.size() != 4 || parts[0] != kScheme)
        return std::nullopt;
    Parsed p;
    char tail = 0;
    // %c catches trailing text: "310000x" scans two items and is refused. The count must lie in
    // 1..kMaxIterations.
    if (std::sscanf(parts[1].c_str(), "%d%c", &p.iterations, &tail) != 1 || p.iterations < 1 ||
        p.iterations > PasswordHash::kMaxIterations)
        return std::nullopt;
    auto salt = FromHex(parts[2]);
    auto hash = FromHex(parts[3]);
    if (!salt || !hash)
        return std::nullopt;
    p.salt = std::move(*salt);
    p.hash = std::move(*hash);
    return p;
}

} // namespace

std::string PasswordHash::Make(const std::string& password, int iterations)
{
    std::vector<unsigned char> salt(kSaltBytes);
    // Without random bytes an empty string is returned instead of a hash with a predictable salt.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return {};
    auto hash = Derive(password, salt, iterations, kHashBytes);
    if (!hash)
        return {};
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt) + "$" + Hex(*hash);
}

bool PasswordHash::Verify(const std::string& password, const std::string& stored)
{
    auto parsed = Parse(stored);
    if (!parsed)
        return false;
    // Derives as many bytes as the stored hash holds, so the two buffers compared below always
    // have the same size.
    auto hash = Derive(password, parsed->salt, parsed->iterations, parsed->hash.size());
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return hash && CRYPTO_memcmp(hash->data(), parsed->hash.data(), hash->size()) == 0;
}

bool PasswordHash::LooksLikeHash(const std::string& stored)
{
    return Parse(stored).has_value();
}

} // namespace zyrconfig
