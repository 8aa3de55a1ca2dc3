/*
 * Keeps one random 32-byte key per installation in a file and uses it to seal secrets with
 * AES-256-GCM. LoadSecretKey runs under a process-wide mutex, creates the file only when lstat
 * finds nothing at the path, and then always validates and reads it through ReadKeyFile.
 * EncodeSecret and DecodeSecret each load the key afresh, run the cipher and wipe their copy of
 * the key before returning. The stored form is the prefix followed by base64 of nonce, ciphertext
 * and tag, in that order.
 */
#include "platform/secret_key.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/drive_path.h"

namespace dvr {
namespace {

// Nonce length (12) and tag length (16) in bytes, so a blob is nonce | ciphertext | tag and the
// ciphertext length is the blob size minus 28.
constexpr size_t kNonce = 12, kTag = 16;
// Serializes LoadSecretKey within this process, so two threads cannot both find the file missing
// and race to create it; between processes, link() in MakeKeyFile settles the race.
std::mutex g_keyMutex;

bool ReadKeyFile(const std::string& file, SecretKey& key, std::string& why) {
  // O_NOFOLLOW makes open fail on a symbolic link, so the key is only ever read from a file at
  // exactly this path.
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot open the key file: ") + strerror(errno);
    return false;
  }
  struct stat st {};
  // fstat on the open descriptor checks the very file that is read below, not whatever the path
  // may name later.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) why = "the key file is not a regular file";
  // Any group or other permission bit (mask 077) refuses the key; modes 0600 and 0400 both pass.
  if (ok && (st.st_mode & 077) != 0) {
    why = "the key file may be read by others (its mode must be 0600)";
    ok = false;
  }
  // The size must be exactly kSecretKeySize (32); a truncated or padded file is refused rather
  // than partly used.
  if (ok && st.st_size != static_cast<off_t>(kSecretKeySize)) {
    why = "the key file has the wrong size";
    ok = false;
  }
  if (ok) {
    ssize_t n = read(fd, key.data(), key.size());
    ok = n == static_cast<ssize_t>(key.size());
    if (!ok) why = "the key file cannot be read";
  }
  close(fd);
  return ok;
}

bool MakeKeyFile(const std::string& file, std::string& why) {
  std::error_code ec;
  const std::filesystem::path p(file);
  // Errors are ignored here; a directory that is still missing makes the open below fail with its
  // reason.
  std::filesystem::create_directories(p.parent_path(), ec);
  SecretKey fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
    why = "no random bytes for a key";
    return false;
  }
  // The pid in the temporary name keeps concurrent processes on separate files, and O_EXCL refuses
  // to reuse a leftover one.
  const std::string temp = file + ".new." + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = std::string("cannot create the key file: ") + strerror(errno);
    return false;
  }
  // fsync comes before the link, so the file that appears under the final name already has its
  // bytes on disk.
  bool ok = write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && fsync(fd) == 0;
  close(fd);
  OPENSSL_cleanse(fresh.data(), fresh.size());
  // link() never replaces: a key another process made meanwhile wins and is read back.
  if (ok && link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) ok = false;
  if (!ok) why = std::string("cannot write the key file: ") + strerror(errno);
  // The temporary name is removed in every case; after a successful link the data stays reachable
  // under the final name.
  unlink(temp.c_str());
  if (ok) {
    // Syncing the directory makes the new entry durable; an empty parent path means the current
    // directory.
    const int dir = open(p.parent_path().empty() ? "." : p.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  return ok;
}

bool Base64Encode(const std::vector<uint8_t>& in, std::string& out) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes; 40 bytes give 4*14+1 = 57, n is 56 and the resize drops the NUL.
  out.assign(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

bool Base64Decode(std::string_view in, std::vector<uint8_t>& out) {
  // Only padded input made of whole 4-character groups, at most 4096 characters (3072 decoded
  // bytes), is accepted; an empty string is refused.
  if (in.empty() || in.size() % 4 != 0 || in.size() > 4096) return false;
  out.assign(in.size() / 4 * 3, 0);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t pad = 0;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing '=' removes one byte:
  // "QUI=" decodes to n 3 with pad 1, leaving 2 bytes.
  if (in.back() == '=') ++pad;
  if (in.size() >= 2 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

}  // namespace

bool LoadSecretKey(SecretKey& key, std::string& why, std::string_view path) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  const std::string file = MapDrivePath(path);
  struct stat st {};
  // lstat does not follow links, so a link at the path counts as present and reaches ReadKeyFile,
  // which refuses it.
  if (lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      why = std::string("cannot reach the key file: ") + strerror(errno);
      return false;
    }
    // A key is created only when the path is absent (ENOENT); any other error, such as a denied
    // search, is reported and never replaced by a new key.
    if (!MakeKeyFile(file, why)) return false;
  }
  // The key is always read back from disk, so when another process linked its file first, that key
  // is the one used.
  return ReadKeyFile(file, key, why);
}

// A value shorter than the prefix yields a shorter substring, which compares unequal.
bool IsEncodedSecret(std::string_view value) { return value.substr(0, strlen(kSecretPrefix)) == kSecretPrefix; }

bool EncodeSecret(std::string_view clear, std::string& out, std::string& why, std::string_view path) {
  SecretKey key{};
  if (!LoadSecretKey(key, why, path)) return false;
  // GCM adds no padding, so a 10-byte password makes a 38-byte blob and 52 base64 characters.
  std::vector<uint8_t> blob(kNonce + clear.size() + kTag);
  // A fresh random nonce for each call makes the same clear text encode differently every time.
  bool ok = RAND_bytes(blob.data(), kNonce) == 1;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  // The chain stops at the first failing step; for GCM the final step writes no bytes, so the tag
  // goes right after the ciphertext at kNonce + clear.size().
  ok = ok && ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1 &&
       EVP_EncryptUpdate(ctx, blob.data() + kNonce, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                         static_cast<int>(clear.size())) == 1 &&
       EVP_EncryptFinal_ex(ctx, blob.data() + kNonce + len, &fin) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, blob.data() + kNonce + clear.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key.data(), key.size());
  std::string b64;
  if (!ok || !Base64Encode(blob, b64)) {
    why = "the secret cannot be encrypted";
    return false;
  }
  out = std::string(kSecretPrefix) + b64;
  return true;
}

bool DecodeSecret(std::string_view encoded, std::string& clear, std::string& why, std::string_view path) {
  if (!IsEncodedSecret(encoded)) {
    why = "the value is not an encoded secret";
    return false;
  }
  std::vector<uint8_t> blob;
  // A blob shorter than 28 bytes cannot hold a nonce and a tag, while an empty secret gives
  // exactly 28. Decoding before loading means a malformed value never leads to a key file being
  // created.
  if (!Base64Decode(encoded.substr(strlen(kSecretPrefix)), blob) || blob.size() < kNonce + kTag) {
    why = "the encoded secret is damaged";
    return false;
  }
  SecretKey key{};
  if (!LoadSecretKey(key, why, path)) return false;
  const size_t n = blob.size() - kNonce - kTag;
  std::string text(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  // The tag must be set before DecryptFinal, which checks it; a changed nonce, ciphertext or tag,
  // or a different key, makes that step return 0.
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(text.data()), &len, blob.data() + kNonce,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, blob.data() + kNonce + n) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(text.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    // The bytes decrypted before the check failed are wiped, so text that was never authenticated
    // is not left in memory.
    OPENSSL_cleanse(text.data(), text.size());
    why = "the secret was encoded with another installation's key, or is damaged";
    return false;
  }
  clear = std::move(text);
  return true;
}

}  // namespace dvr
