// The page-file layer: existing files only, whole reads and writes at 64-bit offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct iovec;

namespace dvr {

// errno of an open refused because the path names a FIFO, a device or a socket.
inline constexpr int kErrNotRegularFile = 0x10000;

// One open file descriptor, closed with the object. Nothing here ever creates a file.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;

  // Opens an existing regular file for reading, or for reading and writing, without ever
  // blocking. False (errno set) when it does not exist or cannot be opened; a directory gives
  // EISDIR and anything else that is not a regular file kErrNotRegularFile. A missing file is
  // never created.
  bool OpenExisting(const std::string& path, bool write);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  int Descriptor() const { return fd_; }

  // Reads exactly size bytes at offset, looping over short reads. False on an error or when the
  // file ends first; got (when given) receives the bytes that did arrive.
  bool ReadAt(void* buffer, size_t size, uint64_t offset, size_t* got = nullptr) const;
  // Writes exactly size bytes at offset, looping over short writes. False on any error; written
  // (when given) receives the bytes that did reach the file.
  bool WriteAt(const void* data, size_t size, uint64_t offset, size_t* written = nullptr) const;
  // Writes the buffers back to back from offset, looping over short writes. False on any error.
  bool WriteVAt(const struct iovec* buffers, int count, uint64_t offset, size_t* written = nullptr) const;
  // Flushes the file's data (fdatasync).
  bool SyncData() const;
  // Tells the kernel the file is read front to back.
  void AdviseSequential() const;
  // Reserves size bytes on disk (fallocate). False, with a readable reason, when the file
  // system cannot reserve space.
  bool Reserve(uint64_t size, std::string* errorText = nullptr) const;
  // The file's size in bytes; -1 on error.
  int64_t Size() const;

 private:
  int fd_ = -1;
};

// Opens an existing regular file by name and flushes its data; false when it does not open.
bool SyncFileByName(const std::string& path);
// Size of a regular file by name; -1 when it does not exist or is not a regular file.
int64_t FileSize(const std::string& path);
// errno as text, for log lines.
std::string ErrnoText(int err);

}  // namespace dvr
