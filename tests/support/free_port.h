// A port for a server that a test or benchmark starts on 127.0.0.1.
#pragma once
#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "platform/tcp_socket.h"

namespace dvrtest {

// A port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreeLoopbackPort() {
  dvrListenSocket l;
  std::string why;
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  l.Listen(a, 0, why);
  return l.GetPort();
}

}  // namespace dvrtest
