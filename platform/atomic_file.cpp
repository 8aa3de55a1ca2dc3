/*
 * Replaces a file by writing a temporary sibling, syncing it, renaming it over the target and then
 * syncing the folder. It also reads a regular file whole, up to a byte limit. When a file layer is
 * current, it can refuse the creation or either sync with an errno. That errno then takes the same
 * failure path as a real error. Fail turns errno into the errorText message, so errno is restored
 * after each cleanup.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace dvr {
namespace {
bool Fail(std::string* errorText, const std::string& what) {
  // errno must still hold the failing call's code here; each caller restores it after its close
  // and unlink.
  if (errorText) *errorText = what + ": " + std::strerror(errno);
  return false;
}
}  // namespace

bool ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode, std::string* errorText) {
  std::string dir = ".";
  size_t slash = path.rfind('/');
  // For example, "a/b" gives "a", "/x" gives "/", and a bare "x" keeps ".".
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  // mkstemp replaces the six X's in place, so tmp is the real name from then on.
  std::string tmp = path + ".tmpXXXXXX";
  // A refusal is reported as a failed create of the temporary, before any file exists.
  if (FileLayer* layer = CurrentFileLayer())
    if (int err = layer->Refuse(path)) {
      errno = err;
      return Fail(errorText, "cannot create " + tmp);
    }
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Fail(errorText, "cannot create " + tmp);
  if (::fchmod(fd, mode) != 0) {
    // Saved so that close and unlink cannot overwrite the reason.
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = e;
    return Fail(errorText, "cannot set mode of " + tmp);
  }
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 for a nonzero count is reported as ENOSPC, so the loop cannot spin.
      int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = e;
      return Fail(errorText, "cannot write " + tmp);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The file layer's refusal is checked before fsync runs, and its errno replaces fsync's.
  const int refused = RefusedSync(path);
  if (refused != 0 || ::fsync(fd) != 0) {
    int e = refused ? refused : errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = e;
    return Fail(errorText, "cannot flush " + tmp);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return Fail(errorText, "cannot close " + tmp);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return Fail(errorText, "cannot rename " + tmp + " to " + path);
  }
  // The new name is durable only with its folder.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Fail(errorText, "cannot open the folder " + dir);
  int r = -1;
  // A refusal skips the fsync and reports its errno, with r left at -1; otherwise fsync is retried
  // on EINTR.
  if (int refused = RefusedSync(dir))
    errno = refused;
  else
    do {
      r = ::fsync(dfd);
    } while (r != 0 && errno == EINTR);
  // Saved around close so the fsync failure survives for Fail.
  const int e = errno;
  ::close(dfd);
  errno = e;
  if (r != 0) return Fail(errorText, "cannot flush the folder " + dir);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes) {
  out.clear();
  // O_NONBLOCK keeps the open of a FIFO from blocking before the S_ISREG check refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // The limit is checked before appending; on refusal, out keeps what was read so far.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace dvr
