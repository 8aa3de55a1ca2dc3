/*
 * Tests the TCP transport over loopback: whole-block receives and sends, what ends them (a peer's
 * close or reset, a time-out, a Close or Cancel from another thread), empty blocks, addresses
 * refused before any connect, and connects that fail or time out. Each test builds a Pair, which
 * listens on a loopback port, connects the client and accepts the peer, so both ends are ready
 * before the test acts. The server-side wrappers dvrRead and dvrWrite are checked beside the
 * socket calls: they give 1 for a whole block and 0 otherwise, and log the disconnect.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

in_addr Loopback() {
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  return a;
}

// A connected pair on 127.0.0.1: our client socket and the accepted peer.
struct Pair {
  dvrListenSocket listener;
  dvrTcpSocket client;
  std::unique_ptr<dvrSocket> peer;
  Pair() {
    std::string why;
    // Port 0 lets the system choose a free port, which GetPort reads back for the connect.
    EXPECT_TRUE(listener.Listen(Loopback(), 0, why)) << why;
    EXPECT_EQ(client.Connect(dvrHostAddress("127.0.0.1", listener.GetPort())), 0);
    // Waits up to about a second (500 × 2 ms) for the handshake, so that Accept has a connection
    // to take.
    for (int i = 0; i < 500 && !listener.Pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    peer = listener.Accept();
    EXPECT_TRUE(peer);
  }
};

void Reset(dvrSocket& s) {
  // Lingering on with a zero time-out makes Close send a reset instead of an orderly end, so the
  // other side sees a reset rather than end of stream.
  linger l{1, 0};
  setsockopt(s.GetHandle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  s.Close();
}

TEST(Transport, WholeBlocksAndWhatEndsThem) {
  struct Case {
    const char* name;
    std::function<void(dvrSocket& peer)> peer;  // what the other side does
    int timeoutMs;
    int clientResult;       // ReceiveAll of 16 bytes
    dvrTransfer serverResult;  // the same through the server's dvrRead
    bool logsDisconnect;
  } cases[] = {
      {"whole block in pieces",
       [](dvrSocket& p) {
         // Sending one byte at a time with pauses makes the block arrive in pieces, so ReceiveAll
         // must keep reading until all 16 bytes are in.
         for (uint8_t i = 0; i < 16; ++i) {
           p.SendAll(&i, 1);
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
       },
       5000, 16, dvrTransfer::kDone, false},
      {"peer closes mid-block",
       [](dvrSocket& p) {
         p.SendAll("12345", 5);
         p.Close();
       },
       5000, -1, dvrTransfer::kClosed, true},
      {"peer resets mid-block",
       [](dvrSocket& p) {
         p.SendAll("12345", 5);
         Reset(p);
       },
       5000, -1, dvrTransfer::kClosed, true},
      {"silent peer", [](dvrSocket&) {}, 150, -1, dvrTransfer::kTimedOut, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Each case runs twice on fresh pairs: first the client receives, then the roles swap and
      // the accepted peer reads through dvrRead.
      Pair pair;
      pair.client.SetTimeout(c.timeoutMs);
      c.peer(*pair.peer);
      uint8_t buf[16];
      EXPECT_EQ(pair.client.ReceiveAll(buf, sizeof buf), c.clientResult);
    }
    {
      // The server side reads with dvrRead: the same block, 1 or 0.
      Pair pair;
      dvrtest::LogCapture log;
      pair.peer->SetTimeout(c.timeoutMs);
      c.peer(pair.client);
      uint8_t buf[16];
      EXPECT_EQ(dvrRead(*pair.peer, buf, sizeof buf), c.serverResult == dvrTransfer::kDone ? 1 : 0);
      // Only a close or a reset logs the disconnect; a time-out gives 0 without that line.
      EXPECT_EQ(log.Contains("dvrRead: IsDisconnected."), c.logsDisconnect);
    }
  }
}

TEST(Transport, APeerThatClosedEndsEitherKindOfReceive) {
  Pair pair;
  pair.peer->Close();
  uint8_t b[4];
  EXPECT_EQ(pair.client.ReceiveBlock(b, 4), dvrTransfer::kClosed);
  EXPECT_EQ(pair.client.ReceiveBlock(b, 4, true), dvrTransfer::kClosed);
}

TEST(Transport, SendingToAResetPeerFailsAndTheProcessLives) {
  Pair pair;
  Reset(*pair.peer);
  // The pause lets the reset reach the client before it sends.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<uint8_t> big(1 << 20, 7);
  // The first send may still be taken by the kernel; a later one meets the reset.
  int result = 0;
  // A 1 MiB block is more than the buffers take at once, so one of up to four sends meets the
  // reset and gives -1.
  for (int i = 0; i < 4 && result >= 0; ++i) result = pair.client.SendAll(big.data(), big.size());
  EXPECT_EQ(result, -1);
  dvrtest::LogCapture log;
  // The wrapper turns the same failure into 0 and logs it; reaching this line shows the failed
  // sends did not end the process.
  EXPECT_EQ(dvrWrite(pair.client, big.data(), big.size()), 0);
  EXPECT_TRUE(log.Contains("dvrWrite: IsDisconnected."));
}

TEST(Transport, EmptyBlocksNeedNoTransfer) {
  Pair pair;
  pair.client.SetTimeout(100);
  uint8_t b = 0;
  // A zero-length block succeeds without waiting: 0 from the socket calls, 1 from the wrappers.
  EXPECT_EQ(pair.client.SendAll(&b, 0), 0);
  EXPECT_EQ(pair.client.ReceiveAll(&b, 0), 0);
  EXPECT_EQ(dvrRead(*pair.peer, &b, 0), 1);
  EXPECT_EQ(dvrWrite(*pair.peer, &b, 0), 1);
}

TEST(Transport, CloseOrCancelFromAnotherThreadEndsAWaitingTransfer) {
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "Close" : "Cancel");
    Pair pair;
    pair.client.SetTimeout(0);  // no time-out: only the other thread can end it
    auto waiting = std::async(std::launch::async, [&] {
      uint8_t b[8];
      return pair.client.ReceiveAll(b, sizeof b);
    });
    // WaitReadable(-1) waits without limit; the peer's Cancel ends it with -1.
    auto readable = std::async(std::launch::async, [&] { return pair.peer->WaitReadable(-1); });
    // The pause lets both waits begin before they are ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.peer->Cancel();
    EXPECT_EQ(readable.get(), -1);
    if (close) {
      EXPECT_TRUE(pair.client.Close());
      EXPECT_FALSE(pair.client.IsOpen());
    } else {
      pair.client.Cancel();
    }
    EXPECT_EQ(waiting.get(), -1);
    uint8_t b = 1;
    // After either Close or Cancel, a later send also fails with -1.
    EXPECT_EQ(pair.client.SendAll(&b, 1), -1);
  }
}

TEST(Transport, AddressesThatCannotBeUsedAreRefusedBeforeAnyConnect) {
  const std::string label64(64, 'a');
  struct Case {
    std::string host;
    uint32_t port;
  } cases[] = {
      {"", 80},
      {std::string(256, 'h'), 80},
      {"127.0.0.1", 0},
      {"127.0.0.1", 65536},
      // A label longer than 63 characters fails in the resolver itself, without a query.
      {label64 + ".test", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.substr(0, 70) + ":" + std::to_string(c.port));
    dvrHostAddress a(c.host, c.port);
    sockaddr_in out{};
    // A nonzero seed shows that a failing Resolve clears the address to 0 rather than leaving it
    // as it was.
    out.sin_addr.s_addr = 0x01020304;
    EXPECT_FALSE(a.Resolve(out));
    EXPECT_EQ(out.sin_addr.s_addr, 0u);
    dvrTcpSocket s;
    EXPECT_LT(s.Connect(a, 1000), 0);
  }
  // 255 characters and port 65535 are still accepted, against 256 and 65536 in the cases above.
  EXPECT_TRUE(dvrHostAddress(std::string(255, 'h'), 65535).IsValid());
  sockaddr_in out{};
  ASSERT_TRUE(dvrHostAddress("localhost", 8080).Resolve(out));
  EXPECT_EQ(out.sin_port, htons(8080));
  EXPECT_EQ(out.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST(Transport, ConnectFailsOnAClosedPortAndTimesOutOnAFullQueue) {
  uint16_t port = 0;
  {
    dvrListenSocket l;
    std::string why;
    ASSERT_TRUE(l.Listen(Loopback(), 0, why));
    port = l.GetPort();
  }
  // The listener closed at the end of its block, so a connect to its port is refused.
  dvrTcpSocket refused;
  EXPECT_LT(refused.Connect(dvrHostAddress("127.0.0.1", port), 2000), 0);

  // A listener whose queue is full drops further handshakes: only the time-out ends the connect.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr = Loopback();
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  std::vector<std::unique_ptr<dvrTcpSocket>> filling;
  int result = 0;
  // Connects with a 300 ms time-out until one fails, at most 8, since nothing accepts from the
  // backlog-0 queue.
  for (int i = 0; i < 8 && result == 0; ++i) {
    filling.push_back(std::make_unique<dvrTcpSocket>());
    result = filling.back()->Connect(dvrHostAddress("127.0.0.1", ntohs(at.sin_port)), 300);
  }
  EXPECT_LT(result, 0);
  // The failed connect leaves its reason in LastError.
  EXPECT_NE(filling.back()->LastError(), "");
  ::close(fd);
}

}  // namespace
