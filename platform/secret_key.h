// Secrets this recorder must give back in clear (the password a network client board logs in
// with): kept as "enc1:" + base64(12-byte nonce, AES-256-GCM ciphertext, 16-byte tag) under a key
// made once per installation.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dvr {

inline constexpr const char* kSecretKeyPath = "c:/vantor/secret.key";
inline constexpr const char* kSecretPrefix = "enc1:";
inline constexpr size_t kSecretKeySize = 32;
using SecretKey = std::array<uint8_t, kSecretKeySize>;

// The installation's key at path (a drive path). Made on first need (random, mode 0600, written
// atomically and never over an existing file); an existing file of another size or readable by
// others is refused with the reason, never replaced.
bool LoadSecretKey(SecretKey& key, std::string& why, std::string_view path = kSecretKeyPath);

bool IsEncodedSecret(std::string_view value);
// "enc1:..." of the clear text; false (why) without a key.
bool EncodeSecret(std::string_view clear, std::string& out, std::string& why, std::string_view path = kSecretKeyPath);
// The clear text of an "enc1:" value; false when the key is missing or is not the one it was
// made with, or the value is damaged.
bool DecodeSecret(std::string_view encoded, std::string& clear, std::string& why,
                  std::string_view path = kSecretKeyPath);

}  // namespace dvr
