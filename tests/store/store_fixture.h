// A store in a temporary drive root: sparse page files with the real sizes, state files written
// byte by byte, frames with a checkable pattern.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/drive_path.h"
#include "store/file_system.h"
#include "tests/store/frame_pattern.h"
#include "tests/support/test_support.h"

namespace storetest {

inline void MakeSparse(const std::string& path, uint64_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

inline void WriteAt(const std::string& path, uint64_t offset, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, data, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
  ::close(fd);
}

class StoreDir {
 public:
  StoreDir() {
    root_ = dir_.path() + "/drives";
    ::setenv("DVR_DRIVES", root_.c_str(), 1);
  }
  ~StoreDir() { ::unsetenv("DVR_DRIVES"); }

  const std::string& root() const { return root_; }
  std::string Path(const std::string& systemName) const { return dvr::MapDrivePath(systemName); }
  std::string DriveList() const { return Path(kDriveListPath); }

  // Drives with sparse page files of the real sizes; writes the drive list.
  void MakeDrives(const std::vector<std::pair<char, int>>& drives) {
    std::string text;
    for (auto [letter, pages] : drives) {
      for (int p = 0; p < pages; ++p) {
        MakeSparse(Path(PageIndexFileName(letter, p)), kPageIndexFileSize);
        MakeSparse(Path(PageDataFileName(letter, p)), kPageDataFileSize);
      }
      text += std::string(1, letter) + "\n" + std::to_string(pages) + "\n";
    }
    dvrtest::WriteFile(DriveList(), text + "###\n");
  }

  void WritePosition(int drive, int page, uint32_t frame, uint32_t offset) {
    dvrWritePosition w;
    w.position = {static_cast<uint8_t>(drive), 0, static_cast<uint16_t>(page), frame};
    w.dataOffset = offset;
    uint8_t b[kPositionFileSize];
    EncodePositionFile(w, b);
    dvrtest::WriteFile(Path(kPositionPath), std::string(reinterpret_cast<char*>(b), sizeof b));
  }

  void WriteCounters(char letter, const std::vector<uint32_t>& first) {
    uint32_t c[kMaxPagesPerDrive] = {};
    for (size_t i = 0; i < first.size(); ++i) c[i] = first[i];
    uint8_t b[kMasterFileSize];
    EncodeMasterFile(c, b);
    dvrtest::WriteFile(Path(MasterFileName(letter)), std::string(reinterpret_cast<char*>(b), sizeof b));
  }

  // Writes frames straight into a page's files, chained from `offset`; returns the end offset.
  uint32_t CraftFrames(char letter, int page, uint32_t firstFrame, uint32_t offset,
                       const std::vector<dvrIndexRecord>& records, uint32_t length = 300, uint64_t serial = 0) {
    for (size_t i = 0; i < records.size(); ++i) {
      auto payload = MakePayload(length, serial + i);
      uint8_t l[4];
      PutU32(l, length);
      WriteAt(Path(PageDataFileName(letter, page)), offset, l, 4);
      WriteAt(Path(PageDataFileName(letter, page)), offset + 4, payload.data(), payload.size());
      dvrIndexRecord r = records[i];
      r.dataOffset = offset;
      uint8_t b[kIndexRecordSize];
      EncodeIndexRecord(r, b);
      WriteAt(Path(PageIndexFileName(letter, page)), (firstFrame + i) * uint64_t{kIndexRecordSize}, b, sizeof b);
      offset += 4 + length;
    }
    return offset;
  }

  // Page `page` holds n one-byte frames (5-byte blocks from offset 0), `perSecond` a second.
  void CraftTinyFrames(char letter, int page, uint32_t n, uint32_t perSecond) {
    std::string index(static_cast<size_t>(n) * kIndexRecordSize, '\0'), data(static_cast<size_t>(n) * 5, '\0');
    for (uint32_t k = 0; k < n; ++k) {
      dvrIndexRecord r = RecordAt(k / perSecond);
      r.dataOffset = k * 5;
      EncodeIndexRecord(r, reinterpret_cast<uint8_t*>(&index[static_cast<size_t>(k) * kIndexRecordSize]));
      PutU32(reinterpret_cast<uint8_t*>(&data[static_cast<size_t>(k) * 5]), 1);
    }
    WriteAt(Path(PageIndexFileName(letter, page)), 0, index.data(), index.size());
    WriteAt(Path(PageDataFileName(letter, page)), 0, data.data(), data.size());
  }

  // A day as a day load reads it: `perPage` records in each of pages 0..pages-1 of drive `letter`,
  // spread evenly over the day of RecordAt(day) from 00:00, camera inputs 0..inputs-1 in turn
  // ("cam1", "cam2", ...), with chained blocks of 16 zero bytes. One write per file; the counters
  // and the write position (end of the last page) are set.
  void CraftIndexDay(char letter, int pages, uint32_t perPage, long day, int inputs) {
    constexpr uint32_t kBlock = 4 + 16;
    const uint64_t total = uint64_t{perPage} * static_cast<uint64_t>(pages);
    std::vector<uint8_t> index(static_cast<size_t>(perPage) * kIndexRecordSize);
    std::vector<uint8_t> data(static_cast<size_t>(perPage) * kBlock);
    for (uint32_t k = 0; k < perPage; ++k) PutU32(&data[static_cast<size_t>(k) * kBlock], kBlock - 4);
    std::vector<uint32_t> counters(static_cast<size_t>(pages), perPage);
    for (int p = 0; p < pages; ++p) {
      for (uint32_t k = 0; k < perPage; ++k) {
        const uint64_t i = uint64_t{perPage} * static_cast<uint64_t>(p) + k;
        const int input = static_cast<int>(i % static_cast<uint64_t>(inputs));
        const std::string id = "cam" + std::to_string(input + 1);
        dvrIndexRecord r = RecordAt(day + static_cast<long>(i * 86399 / total), input, id.c_str());
        r.dataOffset = k * kBlock;
        EncodeIndexRecord(r, &index[static_cast<size_t>(k) * kIndexRecordSize]);
      }
      WriteAt(Path(PageIndexFileName(letter, p)), 0, index.data(), index.size());
      WriteAt(Path(PageDataFileName(letter, p)), 0, data.data(), data.size());
    }
    WriteCounters(letter, counters);
    WritePosition(0, pages - 1, perPage, perPage * kBlock);
  }

  std::unique_ptr<dvrFileSystem> Open(bool writer = true) {
    return std::make_unique<dvrFileSystem>(DriveList(), writer);
  }

  std::string ReadState(const char* systemName) const { return dvrtest::ReadFile(Path(systemName)); }
  bool Exists(const std::string& systemName) const { return std::filesystem::exists(Path(systemName)); }

 private:
  dvrtest::TempDir dir_;
  std::string root_;
};

// A full disk: files of this process cannot grow past `bytes` while it lives (the signal is ignored, so the
// write fails with EFBIG instead of ending the process).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before_;
    limited.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() { Lift(); }
  bool Set() const { return set_; }
  void Lift() {
    if (!set_) return;
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, oldHandler_);
    set_ = false;
  }

 private:
  struct rlimit before_ {};
  void (*oldHandler_)(int) = nullptr;
  bool set_ = false;
};

// Pages of the stores opened meanwhile end after `bytes` of blocks.
class SmallPages {
 public:
  explicit SmallPages(uint32_t bytes) { ::setenv("DVR_STORE_PAGE_LIMIT", std::to_string(bytes).c_str(), 1); }
  ~SmallPages() { ::unsetenv("DVR_STORE_PAGE_LIMIT"); }
  SmallPages(const SmallPages&) = delete;
  SmallPages& operator=(const SmallPages&) = delete;
};

// Queues one frame the way the capture path does: retried while the store answers 2.
inline int Queue(dvrFileSystem& fs, const dvrIndexRecord& r, uint32_t length, uint64_t serial) {
  auto payload = MakePayload(length, serial);
  for (;;) {
    int a = fs.QueueFrame(payload.data(), r, length);
    if (a != 2) return a;
    dvr::SleepMs(1);
  }
}

// Reads frame k of a page back and returns its serial (or ~0 when it is not a valid frame).
inline uint64_t SerialAt(const dvrFileSystem& fs, int drive, int page, uint32_t k) {
  dvrIndexRecord r;
  if (!fs.ReadIndexRecord(r, drive, page, k)) return ~uint64_t{0};
  std::vector<uint8_t> buf(kFrameBufferSize);
  uint32_t length = 0;
  if (!fs.ReadFrameData(buf.data(), length, drive, page, r.dataOffset)) return ~uint64_t{0};
  uint64_t s = 0;
  return CheckPayload(buf.data(), length, &s) ? s : ~uint64_t{0};
}

inline std::vector<std::string> Days(const dvrFileSystem& fs) {
  dvrDateSlot days[kDayListCapacity];
  int n = fs.ListRecordedDays(days);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(std::to_string(1900 + days[i].date.year) + "-" + std::to_string(days[i].date.month + 1) + "-" +
                  std::to_string(days[i].date.day));
  return out;
}

}  // namespace storetest
