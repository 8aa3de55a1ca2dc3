// Attackers of a server board on 127.0.0.1: connections from many loopback source addresses
// (127.x.y.z) that each behave one way, kept up from one thread; each connection the server
// closes comes back shortly after. Bounded: a fixed count of connections for as long as the
// object lives. Shared by the server tests and the flood benchmark.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/protocol.h"
#include "tests/remote/protocol_peer.h"

namespace dvrtest {

// A flood's connections and the server's own share the process's descriptors: the soft limit is
// raised to the hard one. The soft limit now.
inline rlim_t RaiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
  }
  return r.rlim_cur;
}

enum class FloodKind {
  kIdle,         // connects and sends nothing
  kOneByte,      // the first byte of a header, then nothing
  kHeader,       // a login's header, then nothing
  kByteASecond,  // a login (header and block), one byte a second
  kWrongPassword,  // whole logins of user with a wrong password, again as soon as refused
  kFailedLogin,  // one login of a user nobody has, again every againMs
};

// Loopback addresses from 127.0.0.0 + first on.
inline std::vector<std::string> LoopbackSources(int first, int count) {
  std::vector<std::string> v;
  for (int i = first; i < first + count; ++i)
    v.push_back("127." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                std::to_string(i % 256));
  return v;
}

class LoginFlood {
 public:
  LoginFlood(uint16_t port, FloodKind kind, std::vector<std::string> sources, int perSource,
             const std::string& user = "alice", int againMs = 50)
      : port_(port), kind_(kind), sources_(std::move(sources)), againMs_(againMs),
        slots_(sources_.size() * static_cast<size_t>(perSource)) {
    dvrProtocol::LoginRequest l;
    dvrProtocol::SetField(l.username, kind == FloodKind::kFailedLogin ? "nobody-" + user : user);
    dvrProtocol::SetField(l.password, "not-the-password");
    const auto header = dvrProtocol::Encode(dvrProtocol::RequestHeader{dvrProtocol::kLogin, dvrProtocol::kLoginArg});
    const auto block = dvrProtocol::Encode(l);
    login_.assign(header.begin(), header.end());
    if (kind == FloodKind::kOneByte) login_.resize(1);
    if (kind != FloodKind::kHeader && kind != FloodKind::kOneByte) login_.insert(login_.end(), block.begin(), block.end());
    if (kind == FloodKind::kIdle) login_.clear();
    // Spread over the first pass, so a flood of many addresses does not start as one burst.
    const auto now = Clock::now();
    for (size_t i = 0; i < slots_.size(); ++i)
      slots_[i].again = now + (kind == FloodKind::kFailedLogin ? std::chrono::milliseconds(againMs_ * i / slots_.size())
                                                                : std::chrono::milliseconds(0));
    thread_ = std::thread([this] { Run(); });
  }
  ~LoginFlood() {
    stop_ = true;
    thread_.join();
    for (auto& s : slots_)
      if (s.fd >= 0) ::close(s.fd);
  }
  LoginFlood(const LoginFlood&) = delete;
  LoginFlood& operator=(const LoginFlood&) = delete;

  // Connections made, and how many of them are up now.
  int Connects() const { return connects_.load(); }
  int Open() const { return open_.load(); }
  size_t Size() const { return slots_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    int fd = -1;
    bool connected = false;
    size_t sent = 0;
    Clock::time_point again;     // reconnect, or the next byte
  };

  void Connect(size_t i) {
    Slot& s = slots_[i];
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || !ProtocolPeer::BindTo(fd, sources_[i % sources_.size()].c_str()) ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
      if (fd >= 0) ::close(fd);
      s.again = Clock::now() + std::chrono::milliseconds(againMs_);
      return;
    }
    s = Slot{fd, false, 0, Clock::now()};
    ++connects_;
    ++open_;
  }
  void Drop(Slot& s) {
    ::close(s.fd);
    s.fd = -1;
    --open_;
    // A failed login comes back after its pause; the rest at once.
    s.again = Clock::now() + std::chrono::milliseconds(againMs_);
  }
  void SendSome(Slot& s) {
    const size_t n = kind_ == FloodKind::kByteASecond ? 1 : login_.size() - s.sent;
    if (s.sent >= login_.size() || Clock::now() < s.again) return;
    const ssize_t got = ::send(s.fd, login_.data() + s.sent, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (got > 0) s.sent += static_cast<size_t>(got);
    if (kind_ == FloodKind::kByteASecond) s.again = Clock::now() + std::chrono::seconds(1);
  }
  void Run() {
    std::vector<pollfd> p;
    std::vector<size_t> at;
    while (!stop_) {
      p.clear();
      at.clear();
      const auto now = Clock::now();
      for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (s.fd < 0 && now >= s.again) Connect(i);
        if (s.fd < 0) continue;
        if (s.connected) SendSome(s);
        p.push_back({s.fd, static_cast<short>(s.connected ? POLLIN : POLLOUT), 0});
        at.push_back(i);
      }
      ::poll(p.data(), p.size(), 20);
      for (size_t k = 0; k < p.size(); ++k) {
        Slot& s = slots_[at[k]];
        if (!p[k].revents) continue;
        if (!s.connected) {
          int err = 0;
          socklen_t len = sizeof err;
          if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            Drop(s);
            continue;
          }
          s.connected = true;
          SendSome(s);
          continue;
        }
        // Whatever the server answers is read and dropped; its close ends the slot.
        char b[512];
        const ssize_t got = ::recv(s.fd, b, sizeof b, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) Drop(s);
      }
    }
  }

  uint16_t port_;
  FloodKind kind_;
  std::vector<std::string> sources_;
  int againMs_;
  std::vector<Slot> slots_;
  std::vector<uint8_t> login_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connects_{0};
  std::atomic<int> open_{0};
  std::thread thread_;
};

// Logged-in peers that send a line the server refuses, one after another as fast as they are
// answered, each on its own thread, for at most maxMs.
class RefusedLineBurst {
 public:
  RefusedLineBurst(uint16_t port, const std::vector<std::string>& sources, const std::string& user,
                   const std::string& password, int maxMs = 60000) {
    for (size_t i = 0; i < sources.size(); ++i) peers_.push_back(std::make_unique<ProtocolPeer>(port, 30000, sources[i].c_str()));
    for (size_t i = 0; i < peers_.size(); ++i) {
      threads_.emplace_back([=, this] {
        ProtocolPeer& p = *peers_[i];
        if (!p.Connected() || !p.Login(user, password)) return;
        ++in_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        const std::string line = "openwindow live" + std::to_string(i);
        while (!stop_ && std::chrono::steady_clock::now() < end && p.Command(line)) ++sent_;
      });
    }
  }
  ~RefusedLineBurst() {
    stop_ = true;
    // A peer waits for its answer while the server holds its lines for a tick: it stops at once.
    for (auto& p : peers_) p->Socket().Cancel();
    for (auto& t : threads_) t.join();
  }
  RefusedLineBurst(const RefusedLineBurst&) = delete;
  RefusedLineBurst& operator=(const RefusedLineBurst&) = delete;
  int LoggedIn() const { return in_.load(); }
  int64_t Sent() const { return sent_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> in_{0};
  std::atomic<int64_t> sent_{0};
  std::vector<std::unique_ptr<ProtocolPeer>> peers_;
  std::vector<std::thread> threads_;
};

}  // namespace dvrtest
