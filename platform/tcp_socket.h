// TCP transport between recorders on POSIX sockets: host addresses, connected sockets that move
// whole blocks with a time-out and can be woken from another thread, and the listening socket.
// Nothing here touches the toolkit, so any thread may use it.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// A host (name or dotted IPv4 address) and a port. Names longer than 255 characters and ports
// outside 1..65535 make an unusable address: nothing is cut or wrapped.
class dvrHostAddress {
 public:
  static constexpr size_t kHostMax = 255;

  dvrHostAddress(std::string_view host, uint32_t port);

  std::string GetHostName() const { return host_; }
  uint32_t GetPort() const { return port_; }
  bool IsValid() const { return valid_; }
  // Looks the name up (IPv4 only). False, with the reason, when the address is unusable or the
  // name does not resolve: a failed lookup never becomes 0.0.0.0.
  bool Resolve(sockaddr_in& out, std::string* why = nullptr) const;

 private:
  std::string host_;
  uint32_t port_ = 0;
  bool valid_ = false;
};

// What a block transfer came to.
enum class dvrTransfer {
  kDone,       // every byte moved
  kClosed,     // the peer closed the connection (or reset it)
  kTimedOut,   // the block did not complete within the socket's time-out
  kCancelled,  // Cancel or Close was called
  kFailed,     // any other socket error, or 129 transfers in a row that moved nothing
};

// A connected (or connecting) TCP stream socket with TCP_NODELAY and keepalive. One thread moves
// data at a time; Cancel and Close may come from any thread: they wake a waiting transfer at once
// (a descriptor beside the socket), and Close releases the descriptor only after the transfer has
// left it, so a descriptor number is never used after it was given back.
class dvrSocket {
 public:
  // Default per-block time-out of established connections and the connect time-out.
  static constexpr int kDefaultBlockTimeoutMs = 10000;
  static constexpr int kDefaultConnectTimeoutMs = 5000;
  // Transfers in a row that moved nothing before a block is given up.
  static constexpr int kMaxEmptyTransfers = 129;

  // A new, unconnected TCP socket.
  dvrSocket();
  // Takes over a descriptor accepted by a listening socket.
  explicit dvrSocket(int acceptedFd);
  dvrSocket(const dvrSocket&) = delete;
  dvrSocket& operator=(const dvrSocket&) = delete;
  virtual ~dvrSocket();
  // Shuts the connection down, waits for a transfer in progress to leave, releases the
  // descriptor. True when there was one to release.
  virtual bool Close();

  int GetHandle() const;
  bool IsOpen() const { return GetHandle() >= 0; }

  // 0 when connected; negative when the address is unusable, does not resolve, refuses, or
  // does not answer within the time-out.
  int Connect(const dvrHostAddress& address, int timeoutMs = kDefaultConnectTimeoutMs);
  // Whole blocks: n, or -1. A block of 0 bytes succeeds without a transfer.
  int SendAll(const void* buffer, size_t n);
  int ReceiveAll(void* buffer, size_t n);

  // The same with the reason. A receive of 0 bytes counts as an empty transfer unless
  // closeEndsAtOnce, which reports kClosed at the first one.
  dvrTransfer SendBlock(const void* buffer, size_t n);
  dvrTransfer ReceiveBlock(void* buffer, size_t n, bool closeEndsAtOnce = false);

  // Time-out of one block in milliseconds; 0 or less waits without limit.
  void SetTimeout(int ms) { timeoutMs_ = ms; }
  int GetTimeout() const { return timeoutMs_; }
  // Waits for input: 1 when some is waiting (or the peer closed: the next receive tells), 0 when
  // timeoutMs passed (negative: no limit), -1 when cancelled or failed.
  int WaitReadable(int timeoutMs);

  // From any thread: every wait of this socket ends and later transfers fail.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }

  // The peer's dotted address ("" when not connected).
  std::string PeerAddress() const;
  // The system's reason for the last failure ("" when none).
  std::string LastError() const;

 private:
  enum class Wait { kReady, kTimedOut, kCancelled, kFailed };
  // A transfer holds the descriptor while it runs; -1 when there is none or it is closing.
  int Enter();
  void Leave();
  Wait WaitFor(int fd, short events, int timeoutMs);
  dvrTransfer Move(bool send, uint8_t* buffer, size_t n, bool closeEndsAtOnce);
  void SetError(int err);
  void Configure();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int fd_ = -1;
  int wakeFd_ = -1;
  int active_ = 0;
  bool closing_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<int> timeoutMs_{kDefaultBlockTimeoutMs};
  int lastErrno_ = 0;
};

class dvrTcpSocket : public dvrSocket {
 public:
  dvrTcpSocket() = default;
  ~dvrTcpSocket() override;
  bool Close() override;
};

// The server side's whole-block transfers: 1 when all n bytes moved, else 0. A peer that has
// gone logs "dvrWrite: IsDisconnected." (or "dvrRead: ...") and ends the transfer at once.
int dvrWrite(dvrSocket& socket, const void* buffer, size_t n);
int dvrRead(dvrSocket& socket, void* buffer, size_t n);

// A listening IPv4 socket; its operations wait for nothing.
class dvrListenSocket {
 public:
  // Room for a burst of connections that will be turned away without pushing out the others.
  static constexpr int kBacklog = 512;

  dvrListenSocket() = default;
  dvrListenSocket(const dvrListenSocket&) = delete;
  dvrListenSocket& operator=(const dvrListenSocket&) = delete;
  ~dvrListenSocket();

  // Binds (with SO_REUSEADDR) address:port and listens; port 0 takes a free one. False with the reason.
  bool Listen(const in_addr& address, uint16_t port, std::string& why);
  void Close();
  bool IsListening() const { return fd_ >= 0; }
  // The port actually bound.
  uint16_t GetPort() const;
  // A connection waits to be accepted.
  bool Pending() const;
  // The next waiting connection, or null.
  std::unique_ptr<dvrSocket> Accept();
  // The next waiting connection's bare descriptor (blocking, close-on-exec), or -1 with errno in
  // err: a server reads many that have not logged in from one loop.
  int AcceptDescriptor(int* err = nullptr);
  int GetHandle() const { return fd_; }

 private:
  int fd_ = -1;
};

// The dotted address of a connected descriptor's peer ("" when it has none).
std::string dvrPeerAddress(int fd);

// The address a server listens on: every IPv4 address, or the one DVR_SERVER_ADDRESS names.
// False (with the reason) when that variable holds something other than a dotted IPv4 address.
bool ServerListenAddress(in_addr& out, std::string& why);
