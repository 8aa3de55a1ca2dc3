/*
 * Turns a password into the stored text form and checks a password against it, using PBKDF2 with
 * HMAC-SHA256 from OpenSSL. HashPassword draws a random salt, derives the digest, and joins
 * prefix, count, salt and digest. IsPasswordHash and VerifyPassword both go through Parse, which
 * accepts only one exact spelling. VerifyPassword then derives again with the stored salt and
 * count and compares. Derived digests are wiped once used.
 */
#include "platform/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstring>

namespace dvr {
namespace {

constexpr std::string_view kPrefix = "$pbkdf2-sha256$";

std::string Base64(const unsigned char* data, size_t size) {
  // Four characters per three bytes rounded up: a 16-byte salt gives 24, a 32-byte digest 44.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  // A negative return from the encoder leaves an empty string.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Decodes canonical base64 of exactly want bytes: the re-encoding must give the same text, so
// padding and trailing bits are fixed and each digest has one spelling.
bool DecodeExact(std::string_view text, unsigned char* out, size_t want) {
  // The length alone already rules out most bad text: exactly 24 characters for the salt, 44 for
  // the digest.
  if (text.size() != 4 * ((want + 2) / 3)) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '=';
    if (!ok) return false;
  }
  unsigned char buf[64];
  // Keeps the decoded size within buf: 44 characters decode to 33 bytes.
  if (text.size() / 4 * 3 > sizeof buf) return false;
  int n = EVP_DecodeBlock(buf, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // The decoder counts padded positions too, so 44 characters give 33 bytes for a 32-byte want,
  // and that last byte must be zero.
  if (n < static_cast<int>(want)) return false;
  // EVP_DecodeBlock keeps the bytes that padding stands for; only their absence is checked here.
  for (size_t i = want; i < static_cast<size_t>(n); ++i)
    if (buf[i] != 0) return false;
  // Re-encoding rejects '=' in the middle and non-zero unused bits, which decode without
  // complaint.
  if (Base64(buf, want) != text) return false;
  std::memcpy(out, buf, want);
  return true;
}

struct Parsed {
  uint32_t iterations = 0;
  unsigned char salt[kPasswordSaltBytes] = {};
  unsigned char hash[kPasswordHashBytes] = {};
};

bool Parse(std::string_view text, Parsed& p) {
  if (text.substr(0, kPrefix.size()) != kPrefix) return false;
  text.remove_prefix(kPrefix.size());
  size_t d1 = text.find('$');
  if (d1 == std::string_view::npos) return false;
  std::string_view iter = text.substr(0, d1);
  text.remove_prefix(d1 + 1);
  size_t d2 = text.find('$');
  if (d2 == std::string_view::npos) return false;
  std::string_view salt = text.substr(0, d2);
  std::string_view hash = text.substr(d2 + 1);
  // Ten digits at most keeps the number within uint64 before the bounds check; a leading zero, as
  // in "0150000", is refused so each count has one spelling.
  if (iter.empty() || iter.size() > 10 || iter[0] == '0') return false;
  for (char c : iter)
    if (c < '0' || c > '9') return false;
  uint64_t count = 0;
  auto r = std::from_chars(iter.data(), iter.data() + iter.size(), count);
  if (r.ec != std::errc() || r.ptr != iter.data() + iter.size()) return false;
  // The bounds also keep the count within what the casts to uint32 and to int in Digest hold.
  if (count < kPasswordMinIterations || count > kPasswordMaxIterations) return false;
  p.iterations = static_cast<uint32_t>(count);
  return DecodeExact(salt, p.salt, sizeof p.salt) && DecodeExact(hash, p.hash, sizeof p.hash);
}

bool Digest(std::string_view clear, const unsigned char* salt, uint32_t iterations, unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(clear.data(), static_cast<int>(clear.size()), salt, static_cast<int>(kPasswordSaltBytes),
                           static_cast<int>(iterations), EVP_sha256(), static_cast<int>(kPasswordHashBytes), out) == 1;
}

}  // namespace

bool IsPasswordHash(std::string_view text) {
  Parsed p;
  return Parse(text, p);
}

std::string HashPassword(std::string_view clear, uint32_t iterations) {
  if (iterations < kPasswordMinIterations || iterations > kPasswordMaxIterations) return {};
  unsigned char salt[kPasswordSaltBytes];
  unsigned char hash[kPasswordHashBytes];
  // Without random bytes no hash is made rather than one with a guessable salt.
  if (RAND_bytes(salt, sizeof salt) != 1) return {};
  if (!Digest(clear, salt, iterations, hash)) {
    OPENSSL_cleanse(hash, sizeof hash);
    return {};
  }
  char count[16];
  // Sixteen characters hold any uint32 count, at most ten digits.
  auto r = std::to_chars(count, count + sizeof count, iterations);
  std::string out(kPrefix);
  out.append(count, r.ptr);
  out += '$';
  out += Base64(salt, sizeof salt);
  out += '$';
  out += Base64(hash, sizeof hash);
  OPENSSL_cleanse(hash, sizeof hash);
  return out;
}

bool VerifyPassword(std::string_view clear, std::string_view stored) {
  Parsed p;
  if (!Parse(stored, p)) return false;
  unsigned char got[kPasswordHashBytes];
  // A failed derivation counts as a mismatch.
  bool ok = Digest(clear, p.salt, p.iterations, got) && CRYPTO_memcmp(got, p.hash, sizeof got) == 0;
  OPENSSL_cleanse(got, sizeof got);
  return ok;
}

}  // namespace dvr
