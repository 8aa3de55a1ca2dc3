#include "core/serial_ports.h"

#include "platform/log.h"

int ApplySerialSpeed(int port, int speed) {
  if (speed != 0) dvr::Logf("COM%d: serial ports are not available in this build.", port);
  return 0;
}
