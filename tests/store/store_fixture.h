// A store in a temporary drive root: sparse page files with the real sizes, state files written
// byte by byte, frames with a checkable pattern.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/drive_path.h"
#include "store/file_system.h"
#include "tests/support/test_support.h"

namespace storetest {

inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A stored-frame payload of length L (>= 218): "FMPG", 198 motion bytes, then the serial (u64),
// filler, and a CRC-32 of everything before it in the last four bytes.
inline std::vector<uint8_t> MakePayload(uint32_t length, uint64_t serial) {
  std::vector<uint8_t> p(length);
  std::memcpy(p.data(), "FMPG", 4);
  for (size_t i = 4; i < kStoredFrameHeaderSize; ++i) p[i] = static_cast<uint8_t>(i * 3 + serial);
  for (int i = 0; i < 8; ++i) p[kStoredFrameHeaderSize + i] = static_cast<uint8_t>(serial >> (8 * i));
  for (size_t i = kStoredFrameHeaderSize + 8; i + 4 < length; ++i) p[i] = static_cast<uint8_t>(serial * 7 + i);
  uint32_t crc = Crc32(p.data(), length - 4);
  PutU32(&p[length - 4], crc);
  return p;
}

inline bool CheckPayload(const uint8_t* p, uint32_t length, uint64_t* serial) {
  if (length < 218 || std::memcmp(p, "FMPG", 4) != 0) return false;
  if (Crc32(p, length - 4) != GetU32(p + length - 4)) return false;
  uint64_t s = 0;
  for (int i = 0; i < 8; ++i) s |= static_cast<uint64_t>(p[kStoredFrameHeaderSize + i]) << (8 * i);
  if (serial) *serial = s;
  return true;
}

inline dvrIndexRecord MakeRecord(dvrRecordDate date, int h, int m, int s, int input = 0, const char* id = "cam1") {
  dvrIndexRecord r;
  r.input = static_cast<uint8_t>(input);
  r.keyFrame = 1;
  SetIdentifierTail(r.idTail, id);
  r.date = date;
  r.hour = static_cast<uint8_t>(h);
  r.minute = static_cast<uint8_t>(m);
  r.second = static_cast<uint8_t>(s);
  r.width = 352;
  r.height = 288;
  return r;
}

// The record time `seconds` after 00:00:00 of 1 March 2024 (31-day month, so days are simple).
inline dvrIndexRecord RecordAt(long seconds, int input = 0, const char* id = "cam1") {
  int day = static_cast<int>(seconds / 86400);
  long rest = seconds % 86400;
  dvrRecordDate date{124, static_cast<uint8_t>(2 + day / 31), static_cast<uint8_t>(1 + day % 31)};
  return MakeRecord(date, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                    input, id);
}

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

  std::unique_ptr<dvrFileSystem> Open(bool writer = true) {
    return std::make_unique<dvrFileSystem>(DriveList(), writer);
  }

  std::string ReadState(const char* systemName) const { return dvrtest::ReadFile(Path(systemName)); }
  bool Exists(const std::string& systemName) const { return std::filesystem::exists(Path(systemName)); }

 private:
  dvrtest::TempDir dir_;
  std::string root_;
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
