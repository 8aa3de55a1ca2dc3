/*
 * Wraps one descriptor of an existing regular file, with positional reads and writes that loop
 * over short transfers, vectored writes, data flushes, range zeroing and space reservation. Every
 * change first passes LayerLets, which asks the process-wide FileLayer to Refuse and then reports
 * Changing. SyncData also checks RefusedSync and reports Synced after a successful flush. The
 * layer pointer is shared by all files and swapped by SetFileLayer, with the caller keeping the
 * layer alive.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>
#include <algorithm>
#include <atomic>

namespace dvr {

namespace {
// Atomic so threads doing file work read the pointer while another swaps it.
std::atomic<FileLayer*> g_layer{nullptr};

// The layer's answer for a change of the file: false (errno set) when it refuses it.
bool LayerLets(const File& file, uint64_t offset, uint64_t size) {
  FileLayer* layer = g_layer.load();
  if (!layer) return true;
  // Refuse is asked before Changing, so a refused change is never reported. A zero size, as from
  // SyncData, only asks Refuse.
  if (int err = layer->Refuse(file.Path())) {
    errno = err;
    return false;
  }
  if (size > 0) layer->Changing(file, offset, size);
  return true;
}
}  // namespace

void SetFileLayer(FileLayer* layer) { g_layer = layer; }
FileLayer* CurrentFileLayer() { return g_layer.load(); }

int RefusedSync(const std::string& path) {
  FileLayer* layer = g_layer.load();
  return layer ? layer->RefuseSync(path) : 0;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closes this object's own descriptor first so it is not leaked. The source is left with -1
    // and no longer closes the moved descriptor.
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

bool File::OpenExisting(const std::string& path, bool write) {
  Close();
  int fd;
  // Without O_NONBLOCK a FIFO in a file's place would hold the open until a writer comes.
  do {
    fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (!S_ISREG(st.st_mode))
    err = kErrNotRegularFile;
  else if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    err = errno;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool File::ReadAt(void* buffer, size_t size, uint64_t offset, size_t* got) const {
  size_t done = 0;
  if (got) *got = 0;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // offset plus size must fit in a signed 64-bit off_t. For example, offset INT64_MAX-10 with size
  // 20 gives EINVAL.
  if (offset > static_cast<uint64_t>(INT64_MAX) - size) {
    errno = EINVAL;
    return false;
  }
  char* p = static_cast<char*>(buffer);
  while (done < size) {
    ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (got) *got = done;
      return false;
    }
    if (n == 0) {
      if (got) *got = done;
      // errno 0 marks an early end of file, which ErrnoText turns into "unexpected end of file".
      errno = 0;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (got) *got = done;
  return true;
}

bool File::WriteAt(const void* data, size_t size, uint64_t offset, size_t* written) const {
  if (written) *written = 0;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (offset > static_cast<uint64_t>(INT64_MAX) - size) {
    errno = EINVAL;
    return false;
  }
  if (!LayerLets(*this, offset, size)) return false;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A write of zero bytes is reported as ENOSPC so the loop cannot spin.
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
    if (written) *written = done;
  }
  return true;
}

bool File::WriteVAt(const struct iovec* buffers, int count, uint64_t offset, size_t* written) const {
  if (written) *written = 0;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // A copy to advance through short writes; on the stack for the few buffers callers pass.
  struct iovec few[32];
  std::vector<struct iovec> many;
  // A negative count is treated as no buffers.
  const size_t total = static_cast<size_t>(std::max(count, 0));
  struct iovec* left = few;
  if (total > std::size(few)) {
    many.assign(buffers, buffers + total);
    left = many.data();
  } else {
    std::copy(buffers, buffers + total, few);
  }
  uint64_t bytes = 0;
  // The total byte count is what the layer is told will change.
  for (size_t i = 0; i < total; ++i) bytes += left[i].iov_len;
  if (!LayerLets(*this, offset, bytes)) return false;
  size_t first = 0;
  uint64_t at = offset;
  while (first < total) {
    // Each call passes at most IOV_MAX buffers; the rest follow in later rounds.
    const int n = static_cast<int>(std::min<size_t>(total - first, IOV_MAX));
    ssize_t w = ::pwritev(fd_, &left[first], n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    at += static_cast<uint64_t>(w);
    if (written) *written = static_cast<size_t>(at - offset);
    // Past the buffers written in full, into the one written in part.
    size_t done = static_cast<size_t>(w);
    while (first < total && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (first < total) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return true;
}

bool File::SyncData() const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!LayerLets(*this, 0, 0)) return false;
  if (int err = RefusedSync(path_)) {
    errno = err;
    return false;
  }
  int r;
  do {
    r = ::fdatasync(fd_);
  } while (r != 0 && errno == EINTR);
  // The layer hears Synced only after the flush succeeded.
  if (r == 0)
    if (FileLayer* layer = g_layer.load()) layer->Synced(*this);
  return r == 0;
}

bool File::ZeroRange(uint64_t offset, uint64_t size) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const uint64_t end = offset + size;
  uint64_t at = offset;
  while (at < end) {
    // Only the parts that hold data: zeroing a hole would allocate it.
    off_t data = ::lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return true;  // nothing but holes to the end of the file
      return false;
    }
    // The next data begins past the range, so nothing in the range needs zeroing.
    if (static_cast<uint64_t>(data) >= end) return true;
    off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    if (hole < 0) return false;
    // The extent is cut at the end of the range, so data past it stays as it is.
    const uint64_t from = static_cast<uint64_t>(data), to = std::min<uint64_t>(static_cast<uint64_t>(hole), end);
    if (!LayerLets(*this, from, to - from)) return false;
    int r;
    do {
      // KEEP_SIZE keeps the file length unchanged even where the range reaches past it.
      r = ::fallocate(fd_, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                      static_cast<off_t>(to - from));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
      // A 1 MiB zero buffer is made once and shared by all later fallbacks.
      static const std::vector<char> zeros(1u << 20, 0);
      for (uint64_t z = from; z < to; z += zeros.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), to - z));
        ssize_t w;
        size_t done = 0;
        while (done < n) {
          w = ::pwrite(fd_, zeros.data() + done, n - done, static_cast<off_t>(z + done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
          }
          done += static_cast<size_t>(w);
        }
      }
    }
    // Continues the search from the end of this extent to reach the next data.
    at = to;
  }
  return true;
}

void File::AdviseSequential() const {
  if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool File::Reserve(uint64_t size, std::string* errorText) const {
  if (fd_ < 0) {
    if (errorText) *errorText = "file not open";
    return false;
  }
  int r;
  do {
    // Mode 0 may grow the file to size. Space the file already holds is kept.
    r = ::fallocate(fd_, 0, 0, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  if (errorText) {
    if (errno == EOPNOTSUPP)
      *errorText = "the file system cannot reserve space (no fallocate)";
    else
      *errorText = ErrnoText(errno);
  }
  return false;
}

int64_t File::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool SyncFileByName(const std::string& path) {
  File f;
  return f.OpenExisting(path, false) && f.SyncData();
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  // Anything but a regular file, such as a directory, gives -1 like a missing path.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string ErrnoText(int err) {
  // 0 is the value ReadAt leaves in errno when the file ends early.
  if (err == 0) return "unexpected end of file";
  if (err == kErrNotRegularFile) return "not a regular file";
  char buf[128];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return text ? text : "error";
}

}  // namespace dvr
