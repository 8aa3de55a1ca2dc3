// A data directory with its own drive root: drives are folders "drives/<letter>", the recorder's
// folder is drives/c/vantor, page files are made small unless a test asks for real ones.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/support/test_support.h"

namespace dptest {

class DataDir {
 public:
  DataDir() {
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    const char* env = std::getenv("DVR_DRIVES");
    if (env) oldDrives_ = env, hadDrives_ = true;
    setenv("DVR_DRIVES", (dir_.path() + "/drives").c_str(), 1);
    if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "chdir";
    std::filesystem::create_directories(dir_.path() + "/drives");
  }
  ~DataDir() {
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    if (hadDrives_)
      setenv("DVR_DRIVES", oldDrives_.c_str(), 1);
    else
      unsetenv("DVR_DRIVES");
  }
  std::string Path(const std::string& rel) const { return dir_.path() + "/" + rel; }
  std::string Drive(char letter) const { return Path(std::string("drives/") + letter); }
  void AddDrive(char letter) const { std::filesystem::create_directories(Drive(letter)); }
  void AddRecorderFolder() const { std::filesystem::create_directories(Path("drives/c/vantor")); }
  std::string DriveListPath() const { return Path("drives/c/vantor/vantor.drv"); }
  void WriteDriveList(const std::string& text) const { dvrtest::WriteFile(DriveListPath(), text); }
  std::string ReadDriveList() const { return dvrtest::ReadFile(DriveListPath()); }
  std::string IndexFile(char letter, int page) const {
    char name[32];
    std::snprintf(name, sizeof name, "vtd%04d.idx", page);
    return Drive(letter) + "/capture/" + name;
  }
  std::string DataFile(char letter, int page) const {
    char name[32];
    std::snprintf(name, sizeof name, "vtd%04d.vd", page);
    return Drive(letter) + "/capture/" + name;
  }
  // An existing page as the tool would have made it, sparse so it costs nothing.
  void MakePage(char letter, int page) const {
    std::filesystem::create_directories(Drive(letter) + "/capture");
    Sparse(IndexFile(letter, page), kPageIndexFileSize);
    Sparse(DataFile(letter, page), kPageDataFileSize);
  }
  // n recorded frames of one byte each in an existing page, chained from offset 0 (the store counts
  // only frames its records and blocks hold).
  void WriteFrames(char letter, int page, uint32_t n) const {
    std::string index(n * kIndexRecordSize, '\0'), data(n * 5, '\0');
    for (uint32_t k = 0; k < n; ++k) {
      dvrIndexRecord r;
      r.date = {124, 2, 15};
      r.hour = static_cast<uint8_t>(k / 3600 % 24);
      r.minute = static_cast<uint8_t>(k / 60 % 60);
      r.second = static_cast<uint8_t>(k % 60);
      r.tick = static_cast<uint16_t>(k * 1000);
      r.dataOffset = k * 5;
      EncodeIndexRecord(r, reinterpret_cast<uint8_t*>(&index[k * kIndexRecordSize]));
      PutU32(reinterpret_cast<uint8_t*>(&data[k * 5]), 1);
    }
    Overwrite(IndexFile(letter, page), index);
    Overwrite(DataFile(letter, page), data);
  }
  static void Overwrite(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ADD_FAILURE() << "write " << path;
    if (f) std::fclose(f);
  }
  static void Sparse(const std::string& path, uint64_t size) {
    dvrtest::WriteFile(path, "");
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) ADD_FAILURE() << "truncate " << path;
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }
  // Page numbers present on a drive (either file).
  std::vector<int> PageNumbers(char letter) const {
    std::vector<int> out;
    for (int k = 0; k < kMaxPagesPerDrive; ++k)
      if (Exists(IndexFile(letter, k)) || Exists(DataFile(letter, k))) out.push_back(k);
    return out;
  }

 private:
  dvrtest::TempDir dir_;
  std::string old_;
  std::string oldDrives_;
  bool hadDrives_ = false;
};

}  // namespace dptest
