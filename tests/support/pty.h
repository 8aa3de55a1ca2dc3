// A pseudo-terminal standing in for a serial line: the port writes to the slave, the test reads
// what went out on the master. The test keeps a slave descriptor of its own so the line never
// hangs up while the port reopens, and so it can read the line settings.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dvrtest {

using Bytes = std::vector<unsigned char>;

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    path_ = ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Reads until n bytes arrived or nothing came for a second.
  Bytes Read(size_t n) {
    Bytes out;
    while (out.size() < n) {
      struct pollfd p {master_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      unsigned char buf[4096];
      ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }

  // Everything that arrives until the line has been quiet for quietMs.
  Bytes Drain(int quietMs = 50) {
    Bytes out;
    for (;;) {
      struct pollfd p {master_, POLLIN, 0};
      if (::poll(&p, 1, quietMs) <= 0) break;
      unsigned char buf[4096];
      ssize_t r = ::read(master_, buf, sizeof buf);
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace dvrtest
