// A layer under the store's files for the tests: state files that cannot be written (a full or
// read-only disk) while the page files still take frames, and a power cut that drops every write
// to a page file since that file's last sync.
#pragma once
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace storetest {

class FileLayer : public dvr::FileLayer {
 public:
  FileLayer() { dvr::SetFileLayer(this); }
  ~FileLayer() override { dvr::SetFileLayer(nullptr); }
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;

  // From now on every change of a file whose path holds one of the parts fails with err (0: none).
  void RefuseState(int err, std::vector<std::string> parts) {
    std::lock_guard<std::mutex> guard(lock_);
    refuseErr_ = err;
    refused_ = std::move(parts);
  }

  // From now on every flush of a file or folder whose path ends in one of the tails fails with err.
  void RefuseSyncs(int err, std::vector<std::string> tails) {
    std::lock_guard<std::mutex> guard(lock_);
    syncErr_ = err;
    syncRefused_ = std::move(tails);
  }

  // Which page files a power cut takes back to their last sync.
  enum Drop { kData = 1, kIndex = 2, kBoth = 3 };
  // Puts back what each page file held at its last sync (or when the layer came in); the store
  // must be gone.
  void CutPower(int drop) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [path, changes] : journal_) {
      if (!(drop & KindOf(path))) continue;
      for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        dvr::File f;
        if (!f.OpenExisting(path, true)) continue;
        // Straight to the file: the layer must not see its own repair.
        ::pwrite(f.Descriptor(), it->before.data(), it->before.size(), static_cast<off_t>(it->offset));
      }
    }
    journal_.clear();
  }

  int Refuse(const std::string& path) override {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& part : refused_)
      if (path.find(part) != std::string::npos) return refuseErr_;
    return 0;
  }
  int RefuseSync(const std::string& path) override {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& tail : syncRefused_)
      if (EndsWith(path, tail.c_str())) return syncErr_;
    return 0;
  }
  void Changing(const dvr::File& file, uint64_t offset, uint64_t size) override {
    if (!KindOf(file.Path())) return;
    Change c;
    c.offset = offset;
    const int64_t end = file.Size();
    // What lies past the file's end is not put back (the page files never grow in these tests).
    const uint64_t have = end > static_cast<int64_t>(offset) ? std::min<uint64_t>(size, end - offset) : 0;
    c.before.resize(have);
    if (have > 0) ::pread(file.Descriptor(), c.before.data(), have, static_cast<off_t>(offset));
    std::lock_guard<std::mutex> guard(lock_);
    journal_[file.Path()].push_back(std::move(c));
  }
  void Synced(const dvr::File& file) override {
    std::lock_guard<std::mutex> guard(lock_);
    journal_.erase(file.Path());
  }

 private:
  struct Change {
    uint64_t offset = 0;
    std::vector<char> before;
  };
  static bool EndsWith(const std::string& s, const char* tail) {
    const std::string t = tail;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
  }
  // kData or kIndex for a page file, 0 for any other.
  static int KindOf(const std::string& path) {
    if (path.find("/vtd") == std::string::npos) return 0;
    return EndsWith(path, ".vd") ? kData : EndsWith(path, ".idx") ? kIndex : 0;
  }

  std::mutex lock_;
  int refuseErr_ = 0;
  std::vector<std::string> refused_;
  int syncErr_ = 0;
  std::vector<std::string> syncRefused_;
  std::map<std::string, std::vector<Change>> journal_;
};

}  // namespace storetest
