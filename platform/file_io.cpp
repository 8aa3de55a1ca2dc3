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

namespace dvr {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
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
  return true;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool File::ReadAt(void* buffer, size_t size, uint64_t offset, size_t* got) const {
  size_t done = 0;
  if (got) *got = 0;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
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
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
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
  const size_t total = static_cast<size_t>(std::max(count, 0));
  struct iovec* left = few;
  if (total > std::size(few)) {
    many.assign(buffers, buffers + total);
    left = many.data();
  } else {
    std::copy(buffers, buffers + total, few);
  }
  size_t first = 0;
  uint64_t at = offset;
  while (first < total) {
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
  int r;
  do {
    r = ::fdatasync(fd_);
  } while (r != 0 && errno == EINTR);
  return r == 0;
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
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string ErrnoText(int err) {
  if (err == 0) return "unexpected end of file";
  if (err == kErrNotRegularFile) return "not a regular file";
  char buf[128];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return text ? text : "error";
}

}  // namespace dvr
