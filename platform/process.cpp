/*
 * Keeps a second copy of the program from running, turns stop signals into a polled flag, and ends
 * the process at once. The constructor takes a write lock on the lock file without waiting. IsHeld
 * only asks whether such a lock is held. The signal handler and StopSignalPending share
 * g_stopSignal.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>

#include "platform/log.h"

namespace dvr {
namespace {
volatile sig_atomic_t g_stopSignal = 0;
// The handler only stores the flag, which is all a signal handler may safely do here.
extern "C" void OnStopSignal(int) { g_stopSignal = 1; }
std::string LockPath(const std::string& name) { return "." + name + ".lock"; }
}  // namespace

// Open-file-description locks: they die with the process, and they can be queried without being
// taken, so a probe never makes a starting program believe it is the second instance.
static struct flock WholeFile(short type) {
  // Start and length stay zero, and a length of zero reaches to the end of the file: the whole
  // file.
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return l;
}

SingleInstance::SingleInstance(const std::string& name) {
  int fd = ::open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    Logf("Lock file %s cannot be opened: %s; refusing to start.", LockPath(name).c_str(), strerror(errno));
    openFailed_ = true;
    return;
  }
  struct flock l = WholeFile(F_WRLCK);
  // The lock is not waited for. When another process holds it, fd_ stays -1 while openFailed_
  // stays false.
  if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

bool SingleInstance::IsHeld(const std::string& name) {
  int fd = ::open(LockPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  // No lock file means no process holds the name.
  if (fd < 0) return false;
  struct flock l = WholeFile(F_WRLCK);
  // The query sets l_type to F_UNLCK when the lock could have been taken.
  bool held = ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool StopSignalPending() { return g_stopSignal != 0; }
void ClearStopSignal() { g_stopSignal = 0; }

// _exit runs no destructors or exit handlers, so the log and stdio buffers are flushed first.
void EndProcess() {
  LogFlush();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace dvr
