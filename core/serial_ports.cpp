/*
 * Keeps sixteen serial ports, each with its own mutex, kind, speed and descriptor, and opens,
 * closes and writes them through the platform serial functions. Configure stores kind and speed
 * and reopens the port. A device that fails to open leaves the port pending, and Retry, OpenPort
 * or Write then try again with the stored settings. The open and pending flags are atomics that
 * IsOpen and IsPending read without the lock; every use of fd runs under the port's mutex.
 * ApplySerialSpeed maps a settings speed onto Disable or Configure of the global instance.
 */
#include "core/serial_ports.h"

#include "core/system.h"
#include "platform/log.h"
#include "platform/serial_port.h"

dvrSerialPorts* g_serialPorts = nullptr;

dvrSerialPorts::dvrSerialPorts() = default;

dvrSerialPorts::~dvrSerialPorts() {
  for (int n = 1; n <= kPortCount; ++n) {
    Port& p = At(n);
    // Each port's own mutex is taken while it closes.
    std::lock_guard<std::mutex> lock(p.mutex);
    CloseLocked(p);
  }
}

std::string dvrSerialPorts::DevicePath(int n) { return dvr::SerialDevicePath(n); }

int dvrSerialPorts::Configure(int n, int kind, int speed) {
  if (!Valid(n)) return 0;
  // Only a device port needs a positive speed; kind none accepts any speed.
  if (kind != kKindNone && kind != kKindDevice) {
    dvr::Logf(Tr("COM%d: unknown port kind %d refused.").c_str(), n, kind);
    return 0;
  }
  if (kind == kKindDevice && speed <= 0) {
    dvr::Logf(Tr("COM%d: speed %d refused.").c_str(), n, speed);
    return 0;
  }
  Port& p = At(n);
  std::lock_guard<std::mutex> lock(p.mutex);
  // The old descriptor is closed before the new settings are stored, so a port never holds two.
  CloseLocked(p);
  p.kind = kind;
  p.speed = speed;
  // A new configuration is the user's request: a failure of it is worth a line of its own.
  p.failureLogged = false;
  return OpenLocked(n, p);
}

int dvrSerialPorts::OpenPort(int n) {
  if (!Valid(n)) return 0;
  Port& p = At(n);
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.open) return 1;
  return OpenLocked(n, p);
}

int dvrSerialPorts::ClosePort(int n) {
  if (!Valid(n)) return 0;
  Port& p = At(n);
  std::lock_guard<std::mutex> lock(p.mutex);
  // A port neither open nor pending has nothing to close.
  if (!p.open && !p.pending) return 0;
  CloseLocked(p);
  return 1;
}

int dvrSerialPorts::Disable(int n) {
  // Even an invalid number gives 1, and ClosePort's 0 for an idle port is ignored.
  if (!Valid(n)) return 1;
  ClosePort(n);
  return 1;
}

int dvrSerialPorts::IsOpen(int n) const { return Valid(n) ? At(n).open.load() : 0; }

int dvrSerialPorts::IsPending(int n) const { return Valid(n) ? At(n).pending.load() : 0; }

int dvrSerialPorts::Retry(int n) {
  if (!Valid(n)) return 0;
  Port& p = At(n);
  std::lock_guard<std::mutex> lock(p.mutex);
  // Only a closed, pending port is reopened; an open port just reports 1.
  if (!p.open && p.pending) OpenLocked(n, p);
  return p.open.load();
}

int dvrSerialPorts::GetKind(int n) const {
  if (!Valid(n)) return 0;
  const Port& p = At(n);
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.kind;
}

int dvrSerialPorts::GetSpeed(int n) const {
  if (!Valid(n)) return 0;
  const Port& p = At(n);
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.speed;
}

int dvrSerialPorts::Write(int n, const void* bytes, int length) {
  if (!Valid(n) || !bytes || length <= 0) return 0;
  Port& p = At(n);
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.open && p.pending) OpenLocked(n, p);
  // Kind none counts as open but has no descriptor, so writes to it return 0.
  if (!p.open || p.kind != kKindDevice || p.fd < 0) return 0;
  dvr::SerialDiscardInput(p.fd);
  std::string error;
  size_t done = dvr::SerialWrite(p.fd, bytes, static_cast<size_t>(length), &error);
  // A short write, such as 3 of 10 bytes, logs once and returns 3. A full write clears the flag,
  // so the next failure is logged again.
  if (done < static_cast<size_t>(length)) {
    // One line per run of failures, so a stalled line under pointer control does not flood the log.
    if (!p.writeFailureLogged)
      dvr::Logf(Tr("COM%d: %zu of %d bytes written: %s.").c_str(), n, done, length, error.c_str());
    p.writeFailureLogged = true;
  } else {
    p.writeFailureLogged = false;
  }
  return static_cast<int>(done);
}

int dvrSerialPorts::OpenLocked(int n, Port& p) {
  // Kind none opens no device and counts as open at once.
  if (p.kind == kKindDevice) {
    if (OpenDevice(n, p.speed, p) < 0) {
      // Not open: writes find no device and the next Configure, Retry or Write tries again.
      p.open = 0;
      p.pending = 1;
      return 0;
    }
  }
  p.pending = 0;
  p.open = 1;
  return 1;
}

void dvrSerialPorts::CloseLocked(Port& p) {
  if (p.fd >= 0) CloseDevice(p.fd);
  // -1 makes later writes find no device.
  p.fd = -1;
  p.open = 0;
  p.pending = 0;
  p.writeFailureLogged = false;
}

int dvrSerialPorts::OpenDevice(int n, int speed, Port& p) {
  const std::string path = DevicePath(n);
  std::string error;
  int fd = dvr::SerialOpen(path, speed, &error);
  if (fd < 0) {
    // Logged once, until an open succeeds or Configure clears the flag.
    if (!p.failureLogged)
      dvr::Logf(Tr("COM%d: cannot open %s: %s.").c_str(), n, dvr::EscapeControl(path).c_str(), error.c_str());
    p.failureLogged = true;
    return -1;
  }
  p.fd = fd;
  p.failureLogged = false;
  dvr::Logf(Tr("COM%d: %s opened at %d bit/s.").c_str(), n, dvr::EscapeControl(path).c_str(), speed);
  return fd;
}

int dvrSerialPorts::CloseDevice(int fd) {
  dvr::SerialClose(fd);
  return 1;
}

void CreateSerialPorts() {
  if (!g_serialPorts) g_serialPorts = new dvrSerialPorts;
}

int ApplySerialSpeed(int port, int speed) {
  dvrSerialPorts* ports = g_serialPorts;
  if (!ports) {
    dvr::Logf(Tr("COM%d: the serial ports do not exist.").c_str(), port);
    return 0;
  }
  // The "Disabled" choice (0) closes the port; a positive speed such as 9600 configures it as a
  // device.
  if (speed == 0) return ports->Disable(port);
  if (speed < 0) {
    dvr::Logf(Tr("COM%d: speed %d refused.").c_str(), port, speed);
    return 0;
  }
  return ports->Configure(port, dvrSerialPorts::kKindDevice, speed);
}
