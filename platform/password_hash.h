// Salted password hashes: "$pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace dvr {

// Chosen so that one check takes about 40 ms on the recorder's reference machine.
constexpr uint32_t kPasswordIterations = 150000;
constexpr uint32_t kPasswordMinIterations = 1;
constexpr uint32_t kPasswordMaxIterations = 10000000;
constexpr size_t kPasswordSaltBytes = 16;
constexpr size_t kPasswordHashBytes = 32;

// True only when text matches the stored form exactly: the prefix, an iteration count without
// leading zeros within the bounds, canonical base64 of a 16-byte salt and of a 32-byte digest.
bool IsPasswordHash(std::string_view text);

// The stored form of the password with a fresh random salt; empty when no random salt could be
// had or the digest failed.
std::string HashPassword(std::string_view clear, uint32_t iterations = kPasswordIterations);

// True when stored is a well-formed hash of clear; the digests are compared in constant time.
bool VerifyPassword(std::string_view clear, std::string_view stored);

}  // namespace dvr
