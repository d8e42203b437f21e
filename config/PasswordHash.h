#pragma once
// The administrator password is never stored: only a salted PBKDF2-HMAC-SHA256 hash whose
// value carries its own parameters, "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>",
// so the work factor can be raised later without breaking stored values.
#include <string>

namespace zyrconfig {

struct PasswordHash
{
    static constexpr int kIterations = 310000;
    static constexpr int kMaxIterations = 10000000; // a hand-edited value cannot hang the prompt
    static constexpr size_t kSaltBytes = 16;
    static constexpr size_t kHashBytes = 32;

    // A new value with a fresh random salt; empty when no random bytes could be had.
    static std::string Make(const std::string& password, int iterations = kIterations);
    // Compares in constant time. A value that does not parse matches nothing.
    static bool Verify(const std::string& password, const std::string& stored);
    static bool LooksLikeHash(const std::string& stored);
};

} // namespace zyrconfig
