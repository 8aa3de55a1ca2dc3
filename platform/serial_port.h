// Serial communication devices on Linux: raw 8N1 lines, opened exclusively, written with a deadline.
#pragma once
#include <cstddef>
#include <string>

namespace dvr {

// The device path of serial port n ("COM<n>"): the environment variable DVR_COM<n> when it is set
// and not empty, else /dev/ttyS<n-1>.
std::string SerialDevicePath(int port);

// Opens path for reading and writing without making it the controlling terminal, exclusively
// (TIOCEXCL and an flock, so a second opener fails even as root), raw 8N1 at bps bit/s without
// flow control, both queues flushed. Standard speeds use their constants, others the kernel's
// arbitrary speed. Returns the descriptor, or -1 with a reason in *error.
int SerialOpen(const std::string& path, int bps, std::string* error);
void SerialClose(int fd);

// Drops whatever waits in the receive queue.
bool SerialDiscardInput(int fd);

// Milliseconds a write of length bytes may take: 1000 + 5 per byte.
int SerialWriteDeadlineMs(size_t length);

// Writes the bytes, waiting for room through poll until the deadline above. Returns the count of
// bytes written; when it is short, *error (if given) says why.
size_t SerialWrite(int fd, const void* bytes, size_t length, std::string* error = nullptr);

// The line settings as the driver holds them (for checks and diagnostics).
struct SerialLineSettings {
  int speed = 0;          // output speed in bit/s
  int inputSpeed = 0;     // input speed in bit/s
  int dataBits = 0;       // 5..8
  bool parity = false;
  int stopBits = 0;       // 1 or 2
  bool raw = false;       // no line editing, echo, signals, output or input translation
  bool flowControl = false;  // RTS/CTS or XON/XOFF
  bool local = false;     // CLOCAL
  bool receiver = false;  // CREAD
};
bool SerialReadLineSettings(int fd, SerialLineSettings* out);

}  // namespace dvr
