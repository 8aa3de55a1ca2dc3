/*
 * Wraps IPv4 TCP sockets for clients and servers. Each dvrSocket guards its descriptor with a
 * mutex, a count of transfers in progress and a condition variable: a transfer enters to borrow
 * the descriptor, polls it together with an eventfd, and then leaves. Cancel and Close set a flag
 * and signal the eventfd so that a waiting poll returns, and Close closes the descriptor only
 * after the count has dropped to zero. Move is the single loop behind sends and receives; it tries
 * non-blocking I/O first, waits only on EAGAIN, and is bounded by a deadline for each block and a
 * limit on transfers that move nothing. dvrListenSocket binds and accepts, handing out connections
 * either as dvrSocket objects or as bare descriptors.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/log.h"

namespace {

// A send to a peer that has reset the connection must fail, not end the process.
void IgnoreBrokenPipes() {
  // call_once ensures that sockets constructed in parallel on several threads install the
  // disposition only once.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    // Only the default disposition is replaced; a handler or ignore already set elsewhere in the
    // process is kept.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      sigaction(SIGPIPE, &ign, nullptr);
    }
  });
}

// Keepalive probes end a connection whose peer vanished without a word (power cut, cable).
void SetStreamOptions(int fd) {
  int one = 1;
  // Return values are ignored, so any option that fails keeps its default. TCP_NODELAY sends small
  // blocks at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  // The first probe comes after 60 s of silence, then one every 10 s, and 5 unanswered probes drop
  // the connection, about 110 s after traffic stopped.
  int idle = 60, interval = 10, count = 5;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds left until deadline (-1: none), never negative otherwise.
int Remaining(int64_t deadline) {
  // -1 is passed through to poll, where it means wait without limit.
  if (deadline < 0) return -1;
  const int64_t left = deadline - NowMs();
  // Clamped to INT32_MAX to fit poll's int; a deadline already past gives 0, so poll only checks
  // and returns.
  return left > 0 ? static_cast<int>(left > INT32_MAX ? INT32_MAX : left) : 0;
}

// Errors meaning the peer went away; Move reports them as kClosed instead of kFailed.
bool IsPeerGone(int err) { return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ESHUTDOWN; }

}  // namespace

// ---- dvrHostAddress ----

dvrHostAddress::dvrHostAddress(std::string_view host, uint32_t port) : port_(port) {
  // An embedded NUL is refused because it would cut short the C string passed to getaddrinfo; the
  // port must lie in 1..65535.
  valid_ = !host.empty() && host.size() <= kHostMax && host.find('\0') == std::string_view::npos && port >= 1 &&
           port <= 65535;
  // An over-long host is not stored, so host_ stays empty and Resolve reports "no usable host
  // name".
  if (host.size() <= kHostMax) host_ = std::string(host);
}

bool dvrHostAddress::Resolve(sockaddr_in& out, std::string* why) const {
  out = sockaddr_in{};
  if (!valid_) {
    if (why) *why = host_.empty() ? "no usable host name" : "no usable host name or port";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // With AF_INET hints, a name that has only IPv6 addresses fails here.
  const int rc = getaddrinfo(host_.c_str(), nullptr, &hints, &list);
  if (rc != 0 || !list) {
    if (why) *why = rc != 0 ? gai_strerror(rc) : "no address";
    if (list) freeaddrinfo(list);
    return false;
  }
  // Only the first result is used; no service was given to the lookup, so the family and port are
  // set afterwards.
  std::memcpy(&out, list->ai_addr, sizeof out);
  freeaddrinfo(list);
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port_));
  return true;
}

// ---- dvrSocket ----

dvrSocket::dvrSocket() {
  IgnoreBrokenPipes();
  // If the socket cannot be made, fd_ stays -1 and errno is kept for LastError; Enter then refuses
  // every transfer.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) lastErrno_ = errno;
  Configure();
}

dvrSocket::dvrSocket(int acceptedFd) {
  IgnoreBrokenPipes();
  fd_ = acceptedFd;
  Configure();
}

void dvrSocket::Configure() {
  // If eventfd fails, wakeFd_ is -1 and waits poll the socket alone, relying on the flag and on
  // shutdown to wake them.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ >= 0) SetStreamOptions(fd_);
}

dvrSocket::~dvrSocket() {
  // The qualified call runs this class's Close, as during destruction the derived part is already
  // gone.
  dvrSocket::Close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool dvrSocket::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A Close arriving while another one is in progress waits until fd_ is -1 and returns false;
  // with nothing open the predicate already holds, so it returns false at once.
  if (fd_ < 0 || closing_) {
    // Another Close is releasing it: wait until it has.
    idle_.wait(lock, [this] { return fd_ < 0; });
    return false;
  }
  // closing_ makes Enter refuse new transfers during the wait below, when the mutex is released.
  closing_ = true;
  cancelled_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  // shutdown makes a blocked send or recv return, and the eventfd write wakes a transfer waiting
  // in poll.
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }
  // The wait releases the mutex so that running transfers can call Leave; the descriptor number is
  // given back only after the last of them has left.
  idle_.wait(lock, [this] { return active_ == 0; });
  ::close(fd_);
  fd_ = -1;
  closing_ = false;
  // Wakes any other Close callers waiting for fd_ to become -1.
  idle_.notify_all();
  return true;
}

int dvrSocket::GetHandle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_;
}

void dvrSocket::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // cancelled_ is never cleared in this code, so after Cancel every later wait and transfer on
  // this socket ends as cancelled.
  cancelled_ = true;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }
  // While a Close is in progress it has already shut the socket down.
  if (fd_ >= 0 && !closing_) ::shutdown(fd_, SHUT_RDWR);
}

// Every use of the descriptor outside the mutex is bracketed by Enter and Leave.
int dvrSocket::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || closing_) return -1;
  ++active_;
  return fd_;
}

void dvrSocket::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Notifies only when the count reaches zero, which is the condition Close waits for.
  if (--active_ == 0) idle_.notify_all();
}

void dvrSocket::SetError(int err) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastErrno_ = err;
}

std::string dvrSocket::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastErrno_ ? std::strerror(lastErrno_) : "";
}

std::string dvrSocket::PeerAddress() const { return dvrPeerAddress(GetHandle()); }

std::string dvrPeerAddress(int fd) {
  if (fd < 0) return "";
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return "";
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) ? text : "";
}

dvrSocket::Wait dvrSocket::WaitFor(int fd, short events, int timeoutMs) {
  // The eventfd is never drained, so once signalled it stays readable and every later poll wakes
  // at once as well.
  if (cancelled_) return Wait::kCancelled;
  pollfd p[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
  const nfds_t n = wakeFd_ >= 0 ? 2 : 1;
  // The deadline is fixed here and Remaining recomputes it after an EINTR, so retries do not
  // extend the total wait.
  const int64_t deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : -1;
  for (;;) {
    const int rc = ::poll(p, n, Remaining(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      SetError(errno);
      return Wait::kFailed;
    }
    // Cancellation takes precedence over readiness reported in the same poll.
    if (cancelled_ || (n == 2 && p[1].revents)) return Wait::kCancelled;
    if (rc == 0) return Wait::kTimedOut;
    // Errors and hang-ups are ready too: the transfer that follows reports them.
    if (p[0].revents) return Wait::kReady;
  }
}

int dvrSocket::WaitReadable(int timeoutMs) {
  const int fd = Enter();
  if (fd < 0) return -1;
  // Any negative time-out is normalized to -1, meaning no limit.
  const Wait w = WaitFor(fd, POLLIN, timeoutMs < 0 ? -1 : timeoutMs);
  Leave();
  if (w == Wait::kReady) return 1;
  return w == Wait::kTimedOut ? 0 : -1;
}

int dvrSocket::Connect(const dvrHostAddress& address, int timeoutMs) {
  sockaddr_in to{};
  std::string why;
  // Results: -2 unresolved, -1 no descriptor, -3 refused or other error, -4 time-out, -5 cancelled
  // or the wait failed.
  if (!address.Resolve(to, &why)) return -2;
  const int fd = Enter();
  if (fd < 0) return -1;
  int result = -1;
  // The socket is non-blocking only during the connect, so the time-out can be enforced with poll;
  // the saved flags are restored afterwards.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (rc == 0) {
    result = 0;
  } else if (errno == EINPROGRESS) {
    const Wait w = WaitFor(fd, POLLOUT, timeoutMs > 0 ? timeoutMs : -1);
    if (w == Wait::kReady) {
      int err = 0;
      socklen_t len = sizeof err;
      // After POLLOUT, SO_ERROR holds the result of the connect that was in progress; 0 means it
      // succeeded.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        result = 0;
      } else {
        SetError(err);
        result = -3;
      }
    } else {
      if (w == Wait::kTimedOut) SetError(ETIMEDOUT);
      result = w == Wait::kTimedOut ? -4 : -5;
    }
  } else {
    SetError(errno);
    result = -3;
  }
  ::fcntl(fd, F_SETFL, flags);
  Leave();
  return result;
}

dvrTransfer dvrSocket::Move(bool send, uint8_t* buffer, size_t n, bool closeEndsAtOnce) {
  if (n == 0) return dvrTransfer::kDone;
  if (!buffer) return dvrTransfer::kFailed;
  const int fd = Enter();
  // With no descriptor, the result is kCancelled if Cancel or Close set the flag, and kFailed
  // otherwise.
  if (fd < 0) return cancelled_ ? dvrTransfer::kCancelled : dvrTransfer::kFailed;
  const int timeout = timeoutMs_.load();
  // The time-out is read once and covers the whole block, not each partial transfer.
  const int64_t deadline = timeout > 0 ? NowMs() + timeout : -1;
  size_t done = 0;
  int empty = 0;
  dvrTransfer result = dvrTransfer::kDone;
  bool peerClosed = false;
  // Each transfer is tried at once and waited for only when the socket is not ready: a wait
  // that says ready and then moves nothing counts as an empty transfer.
  bool waited = false;
  while (done < n) {
    if (cancelled_) {
      result = dvrTransfer::kCancelled;
      break;
    }
    // 129 consecutive transfers that moved nothing end the block: as kClosed when the last of them
    // saw the peer close, and as kFailed otherwise.
    if (empty >= kMaxEmptyTransfers) {
      result = peerClosed ? dvrTransfer::kClosed : dvrTransfer::kFailed;
      break;
    }
    const ssize_t got = send ? ::send(fd, buffer + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                             : ::recv(fd, buffer + done, n - done, MSG_DONTWAIT);
    if (got > 0) {
      done += static_cast<size_t>(got);
      empty = 0;
      waited = false;
      continue;
    }
    if (got == 0) {
      // A receive of nothing: the peer has closed its side.
      peerClosed = !send;
      if (closeEndsAtOnce && !send) {
        result = dvrTransfer::kClosed;
        break;
      }
      // A closed peer makes each recv return 0 at once, so without closeEndsAtOnce the block ends
      // as kClosed after 129 of them.
      ++empty;
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      SetError(err);
      // An error after Cancel or Close is likely caused by their shutdown, so it is reported as
      // kCancelled.
      result = cancelled_ ? dvrTransfer::kCancelled : IsPeerGone(err) ? dvrTransfer::kClosed : dvrTransfer::kFailed;
      break;
    }
    // A poll that said ready followed by another EAGAIN counts as empty, so a socket that keeps
    // polling ready without moving data still ends after 129 rounds.
    if (waited) ++empty;
    const Wait w = WaitFor(fd, send ? POLLOUT : POLLIN, Remaining(deadline));
    if (w != Wait::kReady) {
      if (w == Wait::kTimedOut) SetError(ETIMEDOUT);
      result = w == Wait::kTimedOut    ? dvrTransfer::kTimedOut
               : w == Wait::kCancelled ? dvrTransfer::kCancelled
                                       : dvrTransfer::kFailed;
      break;
    }
    waited = true;
  }
  Leave();
  return result;
}

dvrTransfer dvrSocket::SendBlock(const void* buffer, size_t n) {
  // The const_cast does not lead to a write, because with send true Move only reads the buffer.
  return Move(true, static_cast<uint8_t*>(const_cast<void*>(buffer)), n, false);
}

dvrTransfer dvrSocket::ReceiveBlock(void* buffer, size_t n, bool closeEndsAtOnce) {
  return Move(false, static_cast<uint8_t*>(buffer), n, closeEndsAtOnce);
}

int dvrSocket::SendAll(const void* buffer, size_t n) {
  // The int result cannot hold more than INT32_MAX, so larger blocks are refused without any
  // transfer.
  if (n > INT32_MAX) return -1;
  return SendBlock(buffer, n) == dvrTransfer::kDone ? static_cast<int>(n) : -1;
}

int dvrSocket::ReceiveAll(void* buffer, size_t n) {
  if (n > INT32_MAX) return -1;
  return ReceiveBlock(buffer, n) == dvrTransfer::kDone ? static_cast<int>(n) : -1;
}

dvrTcpSocket::~dvrTcpSocket() = default;

bool dvrTcpSocket::Close() { return dvrSocket::Close(); }

// ---- The server side's transfers ----

namespace {
// Returns 1 for kDone and 0 for everything else; only a closed peer is logged.
int ServerTransfer(const char* name, dvrTransfer r) {
  if (r == dvrTransfer::kDone) return 1;
  if (r == dvrTransfer::kClosed) dvr::Logf("%s: IsDisconnected.", name);
  return 0;
}
}  // namespace

int dvrWrite(dvrSocket& socket, const void* buffer, size_t n) {
  return ServerTransfer("dvrWrite", socket.SendBlock(buffer, n));
}

int dvrRead(dvrSocket& socket, void* buffer, size_t n) {
  // The server read ends at the first receive of 0 bytes instead of retrying up to 129 times.
  return ServerTransfer("dvrRead", socket.ReceiveBlock(buffer, n, true));
}

// ---- dvrListenSocket ----

dvrListenSocket::~dvrListenSocket() { Close(); }

void dvrListenSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool dvrListenSocket::Listen(const in_addr& address, uint16_t port, std::string& why) {
  // Any listening socket already open is closed first, so Listen can be called again to rebind.
  Close();
  IgnoreBrokenPipes();
  // SOCK_NONBLOCK on the listener makes accept4 return EAGAIN when no connection is waiting;
  // accepted descriptors only receive CLOEXEC, so they stay blocking.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  int one = 1;
  // SO_REUSEADDR allows binding again while connections from an earlier run are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr = address;
  at.sin_port = htons(port);
  // If bind or listen fails, the new descriptor is closed and fd_ stays -1.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, kBacklog) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

uint16_t dvrListenSocket::GetPort() const {
  if (fd_ < 0) return 0;
  sockaddr_in at{};
  socklen_t len = sizeof at;
  // After binding port 0, this reports the port the kernel chose.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
  return ntohs(at.sin_port);
}

bool dvrListenSocket::Pending() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A time-out of 0 only checks and never waits.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

std::unique_ptr<dvrSocket> dvrListenSocket::Accept() {
  const int fd = AcceptDescriptor();
  return fd >= 0 ? std::make_unique<dvrSocket>(fd) : nullptr;
}

int dvrListenSocket::AcceptDescriptor(int* err) {
  if (err) *err = 0;
  if (fd_ < 0) return -1;
  for (;;) {
    // On the non-blocking listener, an empty queue gives EAGAIN, which comes back as -1 with that
    // errno in err.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    // A connection that was reset while it waited is gone; nothing else is waiting.
    if (errno == ECONNABORTED) continue;
    if (err) *err = errno;
    return -1;
  }
}

bool ServerListenAddress(in_addr& out, std::string& why) {
  // The default is every address; an unset or empty variable keeps it.
  out.s_addr = htonl(INADDR_ANY);
  const char* env = std::getenv("DVR_SERVER_ADDRESS");
  if (!env || !*env) return true;
  // inet_pton with AF_INET accepts only the four-part dotted form, so a host name or a shortened
  // address is refused.
  if (::inet_pton(AF_INET, env, &out) == 1) return true;
  why = "DVR_SERVER_ADDRESS is not a dotted IPv4 address";
  return false;
}
