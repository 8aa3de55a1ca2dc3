/*
 * Opens and drives Linux serial lines through the kernel's termios2 ioctls. SerialOpen locks the
 * device against other openers, sets raw 8N1 at the requested speed, reads the settings back to
 * confirm that the speed took effect, and flushes both queues. The descriptor it returns is used
 * by SerialWrite, SerialDiscardInput and SerialReadLineSettings, and is finally released by
 * SerialClose. Bit rates map to driver codes through a single table, with BOTHER plus the numeric
 * rate for any other speed, and SerialWrite pairs the non-blocking descriptor with poll and a
 * deadline based on length.
 */
#include "platform/serial_port.h"

// The kernel's own termios2 interface (not glibc's termios), so that speeds without a constant,
// such as 14400, can be set with BOTHER. glibc's <termios.h> must not be included here.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace dvr {
namespace {

// One bit rate and its Bxxx driver constant.
struct SpeedCode {
  int bps;
  unsigned code;
};

constexpr SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Linear search; a rate missing from the table, such as 14400, returns BOTHER, so the driver takes
// the numeric rate from c_ispeed and c_ospeed instead.
unsigned CodeForSpeed(int bps) {
  for (const auto& s : kSpeeds)
    if (s.bps == bps) return s.code;
  return BOTHER;
}

// The reverse mapping: BOTHER reads the numeric rate from other, and an unknown code yields 0,
// which never equals a positive requested speed, so SerialOpen rejects it.
int SpeedForCode(unsigned code, unsigned other) {
  if (code == BOTHER) return static_cast<int>(other);
  for (const auto& s : kSpeeds)
    if (s.code == code) return s.bps;
  return 0;
}

std::string ErrnoText(int err) {
  char buf[128];
  // GNU strerror_r returns the text (maybe not in buf).
  const char* text = strerror_r(err, buf, sizeof buf);
  return text ? text : "unknown error";
}

uint64_t NowMs() {
  using namespace std::chrono;
  // Uses the steady clock so that write deadlines are unaffected by changes to the wall clock.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string SerialDevicePath(int port) {
  // Port 2, for example, reads DVR_COM2 and otherwise falls back to /dev/ttyS1.
  std::string var = "DVR_COM" + std::to_string(port);
  const char* env = std::getenv(var.c_str());
  if (env && *env) return env;
  return "/dev/ttyS" + std::to_string(port - 1);
}

int SerialOpen(const std::string& path, int bps, std::string* error) {
  auto fail = [&](int fd, const std::string& why) {
    if (error) *error = why;
    if (fd >= 0) ::close(fd);
    return -1;
  };
  if (bps <= 0) return fail(-1, "invalid speed " + std::to_string(bps));
  // O_NONBLOCK keeps open from waiting on the line and makes write return EAGAIN instead of
  // blocking, which the poll loop in SerialWrite depends on.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(-1, ErrnoText(errno));
  struct termios2 tio {};
  // TCGETS2 fails on anything that is not a terminal device, so a wrong path is refused before any
  // lock is taken.
  if (::ioctl(fd, TCGETS2, &tio) != 0) return fail(fd, "not a serial device (" + ErrnoText(errno) + ")");
  // TIOCEXCL keeps out other openers (but not root); the flock keeps out every opener that uses it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return fail(fd, errno == EWOULDBLOCK ? std::string("in use by another program") : ErrnoText(errno));
  // The flock comes first; a failure here or later closes the descriptor through fail, which also
  // releases the flock.
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(fd, "exclusive mode refused (" + ErrnoText(errno) + ")");

  // Raw: bytes go out and come in exactly as they are (no CR/LF translation, no XON/XOFF).
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | IUCLC | IMAXBEL | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Clearing CBAUD and CIBAUD removes the old speed codes for both directions before the new ones
  // are ORed in.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  unsigned code = CodeForSpeed(bps);
  // The same code is set for output and, shifted by IBSHIFT, for input: 14400 gives BOTHER in both
  // fields with c_ispeed and c_ospeed at 14400, while 9600 gives B9600 in both.
  tio.c_cflag |= code | (code << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(bps);
  tio.c_ospeed = static_cast<speed_t>(bps);
  // With VMIN and VTIME at 0, a read returns at once with whatever is waiting, even nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &tio) != 0) return fail(fd, "line settings refused (" + ErrnoText(errno) + ")");
  struct termios2 back {};
  if (::ioctl(fd, TCGETS2, &back) != 0) return fail(fd, "line settings unreadable (" + ErrnoText(errno) + ")");
  // A driver may round or ignore a speed without returning an error, so the stored speed is
  // compared with the request: by table for a standard code, by c_ospeed for BOTHER.
  int got = SpeedForCode(back.c_cflag & CBAUD, back.c_ospeed);
  if (got != bps) return fail(fd, "speed " + std::to_string(bps) + " bit/s not supported by the device");
  // Discards bytes queued in either direction under the settings in force before this open.
  if (::ioctl(fd, TCFLSH, TCIOFLUSH) != 0) return fail(fd, "flush failed (" + ErrnoText(errno) + ")");
  return fd;
}

void SerialClose(int fd) {
  // A negative descriptor is ignored, so closing twice with -1 does nothing.
  if (fd < 0) return;
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);  // releases the flock
}

// False for a negative descriptor or when the flush ioctl fails.
bool SerialDiscardInput(int fd) { return fd >= 0 && ::ioctl(fd, TCFLSH, TCIFLUSH) == 0; }

int SerialWriteDeadlineMs(size_t length) {
  // Bounded so a huge length cannot overflow; no caller writes more than a few bytes.
  constexpr size_t kMaxBytes = 400000;
  // 10 bytes give 1050 ms; any length of 400000 or more gives the cap of 2001000 ms, which fits an
  // int.
  return 1000 + 5 * static_cast<int>(length < kMaxBytes ? length : kMaxBytes);
}

size_t SerialWrite(int fd, const void* bytes, size_t length, std::string* error) {
  if (fd < 0) {
    if (error) *error = "no device";
    return 0;
  }
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t done = 0;
  // A single deadline covers the whole buffer, not each write.
  const uint64_t deadline = NowMs() + static_cast<uint64_t>(SerialWriteDeadlineMs(length));
  while (done < length) {
    ssize_t n = ::write(fd, p + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // An interrupted write is retried at once.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (error) *error = ErrnoText(errno);
      break;
    }
    // Reached when the write returned EAGAIN, or 0; the deadline is checked before any wait.
    uint64_t now = NowMs();
    if (now >= deadline) {
      if (error) *error = "write timed out";
      break;
    }
    struct pollfd pfd {fd, POLLOUT, 0};
    // Waits for room at most until the deadline; a poll time-out goes back to the write, which
    // gets EAGAIN again and then stops at the deadline check.
    int r = ::poll(&pfd, 1, static_cast<int>(deadline - now));
    // An interrupted poll just loops back to the write.
    if (r < 0 && errno != EINTR) {
      if (error) *error = ErrnoText(errno);
      break;
    }
    if (r > 0 && (pfd.revents & (POLLERR | POLLNVAL))) {
      if (error) *error = "device error";
      break;
    }
    // POLLHUP alone: the next write reports the error; a timeout is caught at the top.
    if (r > 0 && (pfd.revents & POLLHUP) && !(pfd.revents & POLLOUT)) {
      if (error) *error = "device hung up";
      break;
    }
  }
  // A short count can include a partly written buffer; *error tells why it stopped.
  return done;
}

bool SerialReadLineSettings(int fd, SerialLineSettings* out) {
  struct termios2 t {};
  if (fd < 0 || !out || ::ioctl(fd, TCGETS2, &t) != 0) return false;
  // With a standard code the table gives the rate; with BOTHER the rate is the one the driver
  // stored in c_ospeed.
  out->speed = SpeedForCode(t.c_cflag & CBAUD, t.c_ospeed);
  unsigned in = (t.c_cflag & CIBAUD) >> IBSHIFT;
  // An input field of 0 means the input speed follows the output speed.
  out->inputSpeed = in ? SpeedForCode(in, t.c_ispeed) : out->speed;
  switch (t.c_cflag & CSIZE) {
    case CS5: out->dataBits = 5; break;
    case CS6: out->dataBits = 6; break;
    case CS7: out->dataBits = 7; break;
    default: out->dataBits = 8; break;
  }
  out->parity = (t.c_cflag & PARENB) != 0;
  out->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  // Raw means no line editing, echo or signals, no output processing, and none of the input
  // translations checked here.
  out->raw = !(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
             !(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK));
  out->flowControl = (t.c_cflag & CRTSCTS) || (t.c_iflag & (IXON | IXOFF));
  out->local = (t.c_cflag & CLOCAL) != 0;
  out->receiver = (t.c_cflag & CREAD) != 0;
  return true;
}

}  // namespace dvr
