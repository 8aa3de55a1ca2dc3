// Serial ports 1..16, opened by the global settings "com1".."com4" and by dome drivers.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

class dvrSerialPorts {
 public:
  static constexpr int kPortCount = 16;
  static constexpr int kKindNone = 0;    // nothing is opened; the port still counts as open
  static constexpr int kKindDevice = 1;  // serial communication device "COM<n>"
  static constexpr int kDefaultSpeed = 9600;

  dvrSerialPorts();
  // Closes every device (the recorder's one instance is never destroyed; tests make their own).
  ~dvrSerialPorts();
  dvrSerialPorts(const dvrSerialPorts&) = delete;
  dvrSerialPorts& operator=(const dvrSerialPorts&) = delete;

  // Closes the port when open, stores kind and speed, opens it again. 0 for a number outside
  // 1..16, or when the device could not be opened (the port then waits to be retried).
  int Configure(int n, int kind, int speed);
  // Opens the port with its stored kind and speed; 1 when it is open afterwards.
  int OpenPort(int n);
  // 0 when the port was neither open nor waiting for a retry; else closes it, 1.
  int ClosePort(int n);
  // Closes the port and stops retries; 1 (nothing for a number outside 1..16).
  int Disable(int n);
  // 1 when the port is open: kind 0, or kind 1 with a valid device.
  int IsOpen(int n) const;
  // 1 when the port was asked to open but its device failed; Write and Retry try again.
  int IsPending(int n) const;
  // A pending port tries its device again; the result is IsOpen afterwards.
  int Retry(int n);
  // Discards the receive queue, then writes within the deadline (1000 ms + 5 ms per byte).
  // A pending port is retried first. Result: bytes written, 0 when nothing could be written.
  int Write(int n, const void* bytes, int length);

  int GetKind(int n) const;
  int GetSpeed(int n) const;
  // The device path the port uses (see dvr::SerialDevicePath).
  static std::string DevicePath(int n);

 private:
  struct Port {
    mutable std::mutex mutex;  // around open, close and write, so a descriptor is never used stale
    std::atomic<int> open{0};
    std::atomic<int> pending{0};
    int kind = kKindNone;
    int speed = kDefaultSpeed;
    int fd = -1;
    bool failureLogged = false;
    bool writeFailureLogged = false;
  };

  static bool Valid(int n) { return n >= 1 && n <= kPortCount; }
  Port& At(int n) { return ports_[static_cast<size_t>(n - 1)]; }
  const Port& At(int n) const { return ports_[static_cast<size_t>(n - 1)]; }

  // The port's mutex is held by the caller of these.
  int OpenLocked(int n, Port& p);
  void CloseLocked(Port& p);
  int OpenDevice(int n, int speed, Port& p);
  static int CloseDevice(int fd);

  std::array<Port, kPortCount> ports_;
};

// The recorder's one instance: made by the start sequence, never destroyed before the end.
extern dvrSerialPorts* g_serialPorts;
// The start sequence's hook: creates the instance unless it exists.
void CreateSerialPorts();

// Speed 0 disables the port; any other speed (re)opens it at that speed. Result of the port operation.
int ApplySerialSpeed(int port, int speed);
