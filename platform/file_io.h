// The page-file layer: existing files only, whole reads and writes at 64-bit offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

struct iovec;

namespace dvr {

class File;

// A layer between the store's files and the disk that tests put in (a full disk, a power cut);
// the recorder runs without one.
class FileLayer {
 public:
  virtual ~FileLayer() = default;
  // An errno that a write, sync, zeroing or replacement of the file at path fails with; 0 lets it
  // go on.
  virtual int Refuse(const std::string& path) {
    (void)path;
    return 0;
  }
  // An errno that a flush of the file or folder at path fails with; 0 lets it go on.
  virtual int RefuseSync(const std::string& path) {
    (void)path;
    return 0;
  }
  // Bytes [offset, offset + size) of the open file are about to change.
  virtual void Changing(const File& file, uint64_t offset, uint64_t size) {
    (void)file, (void)offset, (void)size;
  }
  // What was written to the file is on disk.
  virtual void Synced(const File& file) { (void)file; }
};
// Puts a layer in (null takes it out); the caller keeps it alive meanwhile.
void SetFileLayer(FileLayer* layer);
FileLayer* CurrentFileLayer();
// The layer's errno for a flush of path, or 0.
int RefusedSync(const std::string& path);

// errno of an open refused because the path names a FIFO, a device or a socket.
inline constexpr int kErrNotRegularFile = 0x10000;

// One open file descriptor, closed with the object. Nothing here ever creates a file.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;

  // Opens an existing regular file for reading, or for reading and writing, without ever
  // blocking. False (errno set) when it does not exist or cannot be opened; a directory gives
  // EISDIR and anything else that is not a regular file kErrNotRegularFile. A missing file is
  // never created.
  bool OpenExisting(const std::string& path, bool write);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }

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
  // Turns bytes [offset, offset + size) that hold data into zeros, keeping their reservation
  // (FALLOC_FL_ZERO_RANGE; zeros written where the file system cannot). Holes read as zeros
  // already and are left as they are. False (errno set) on any error.
  bool ZeroRange(uint64_t offset, uint64_t size) const;
  // Tells the kernel the file is read front to back.
  void AdviseSequential() const;
  // Reserves size bytes on disk (fallocate). False, with a readable reason, when the file
  // system cannot reserve space.
  bool Reserve(uint64_t size, std::string* errorText = nullptr) const;
  // The file's size in bytes; -1 on error.
  int64_t Size() const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens an existing regular file by name and flushes its data; false when it does not open.
bool SyncFileByName(const std::string& path);
// Size of a regular file by name; -1 when it does not exist or is not a regular file.
int64_t FileSize(const std::string& path);
// errno as text, for log lines.
std::string ErrnoText(int err);

}  // namespace dvr
