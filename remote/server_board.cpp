#include "remote/server_board.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/camera.h"
#include "capture/lists.h"
#include "capture/registry.h"
#include "capture/virtual_camera.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/tcp_socket.h"
#include "platform/text.h"
#include "store/playback.h"

namespace {

// A status block to a connection that has not logged in: its socket's buffer is empty, so the
// block leaves at once or the connection is of no use.
bool SendStatus(int fd, bool ok, std::string_view text = "") {
  const dvrProtocol::StatusBytes b = dvrProtocol::Encode(dvrProtocol::MakeStatus(ok, text));
  return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(b.size());
}

}  // namespace

dvrServerBoard::dvrServerBoard() : loginGuard_(LoginLimitsFromEnvironment()), live_(this) {
  dvrSettingTable* t = GetSettings();
  t->AddSetting("port", Tr("Server port"), "", kSetText, kFlagSaveInt);
  t->AddRangeSetting("maxconns", Tr("Max. connections"), "", kSetRange, kFlagSaveInt, kMinMaxConns, kMaxMaxConns);
  t->AddSetting("reset", Tr("Reset server"), "", kSetButton, kFlagNeverSave | kFlagSaveInt);
}

dvrServerBoard::~dvrServerBoard() {
  EndConnections();
  if (loginWake_ >= 0) ::close(loginWake_);
}

void dvrServerBoard::EndConnections() {
  StopLoginLoop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    checkStop_ = true;
    checkReady_.notify_all();
  }
  // A check in progress finishes first; it places nothing once stopped.
  for (auto& t : checkThreads_) t.join();
  checkThreads_.clear();
  std::vector<std::shared_ptr<dvrServerThread>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> endedLock(endedMutex_);
    all = connections_;
    all.insert(all.end(), ended_.begin(), ended_.end());
    for (auto& w : waiting_) CloseWaitingLocked(*w, nullptr);
    waiting_.clear();
    checks_.clear();
  }
  for (auto& t : all) t->RequestStop();
  live_.WakeAll();
  for (auto& t : all) t->Join();
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> endedLock(endedMutex_);
  connections_.clear();
  ended_.clear();
  listener_.reset();
  port_ = 0;
}

int dvrServerBoard::Open() {
  // The login loop owns the listener while it runs: it stops for the change.
  StopLoginLoop();
  reopen_ = false;
  listener_.reset();
  port_ = 0;
  maxconns_ = std::clamp(GetSettings()->GetInt("maxconns"), kMinMaxConns, kMaxMaxConns);
  const int32_t port = GetSettings()->GetInt("port");
  int result = 1;
  if (port != 0) {
    std::string why;
    in_addr address{};
    result = 0;
    if (port < 1 || port > 65535) {
      why = "not a port from 1 to 65535";
    } else if (ServerListenAddress(address, why)) {
      auto listener = std::make_unique<dvrListenSocket>();
      if (listener->Listen(address, static_cast<uint16_t>(port), why)) {
        port_ = listener->GetPort();
        listener_ = std::move(listener);
        result = 1;
      }
    }
    if (!result) dvr::Logf("[SERVER] Cannot listen on port %d: %s", port, why.c_str());
  }
  if (listener_ || !checkThreads_.empty()) StartLoginThreads();
  return result;
}

int dvrServerBoard::SetSetting(const dvrCommandArgs& args) {
  dvrBoard::SetSetting(args);
  const std::string key = args.P(2);
  if (!dvr::EqualsNoCase(args.P(3), "int")) return 1;
  if (key == "maxconns") {
    dvrSettingTable* t = GetSettings();
    const int32_t v = t->GetInt("maxconns");
    const int32_t clamped = std::clamp(v, static_cast<int32_t>(kMinMaxConns), static_cast<int32_t>(kMaxMaxConns));
    if (clamped != v) {
      t->SetInt("maxconns", clamped);
      dvr::Logf("[SERVER] Max. connections %d is outside %d..%d: %d is used.", v, kMinMaxConns, kMaxMaxConns,
                clamped);
    }
    maxconns_ = clamped;
    std::lock_guard<std::mutex> lock(mutex_);
    checkReady_.notify_all();  // the table may have room now
    return 1;
  }
  if (key == "reset" || key == "port") return Open();
  return 1;
}

void dvrServerBoard::Poll() {
  peerLog_.Tick();
  JoinEnded();
  RunQueuedCommands();
  // The login loop had to end: the listener opens again, a try a second.
  const uint64_t now = dvr::MonotonicMs();
  if (reopen_ && now >= reopenAtMs_) {
    reopenAtMs_ = now + 1000;
    const bool ok = Open() == 1;
    reopen_ = !ok;
    if (ok && port_) dvr::Logf("[SERVER] Taking logins again on port %u.", static_cast<unsigned>(port_.load()));
  }
}

int dvrServerBoard::TableLimit() const { return std::min(2 * maxconns_.load(), kMaxConnections); }

int dvrServerBoard::WaitingLimit() const {
  // One address never takes more than half the table, so another can still log in.
  return std::clamp(loginGuard_.GetLimits().waitingPerAddress, 1, maxconns_.load());
}

// ---- The login loop: accepts, and reads every connection that has not logged in ----

void dvrServerBoard::StartLoginThreads() {
  if (loginWake_ < 0) loginWake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (checkThreads_.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      checkStop_ = false;
    }
    for (int i = 0; i < kCheckThreads; ++i) checkThreads_.emplace_back([this] { CheckLoop(); });
  }
  loginStop_ = false;
  loginThread_ = std::thread([this] { LoginLoop(); });
}

void dvrServerBoard::StopLoginLoop() {
  if (!loginThread_.joinable()) return;
  loginStop_ = true;
  WakeLoginLoop();
  loginThread_.join();
}

void dvrServerBoard::WakeLoginLoop() {
  if (loginWake_ < 0) return;
  const uint64_t one = 1;
  ssize_t ignored = ::write(loginWake_, &one, sizeof one);
  (void)ignored;
}

size_t dvrServerBoard::RoomForDescriptors() {
  // Each waits with one descriptor; the rest of the recorder needs its own, and poll takes no
  // more entries than the limit (the wake descriptor and the listener are two of them).
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return kMaxWaiting;
  const long limit = static_cast<long>(std::min<rlim_t>(r.rlim_cur, 1 << 20));
  const long least = std::clamp<long>(limit - 2, 1, 16);
  return static_cast<size_t>(std::clamp<long>((limit - 256) / 2, least, static_cast<long>(kMaxWaiting)));
}

size_t dvrServerBoard::RoomLocked(uint64_t now) {
  if (now >= memoryRoomUntilMs_) memoryRoom_ = kMaxWaiting;
  const size_t system = std::min(memoryRoom_, RoomForDescriptors());
  if (roomLogged_ && system != roomLogged_)
    dvr::Logf("[SERVER] At most %zu connections wait for their login now (descriptors or memory).", system);
  roomLogged_ = system;
  const size_t room = std::min(maxWaiting_, system);
  size_t open = static_cast<size_t>(WaitingLocked());
  while (open > room) {
    Waiting* gone = GivesWayLocked();
    if (!gone) break;
    GiveWayLocked(*gone, now, "[SERVER] Closed a connection from %s that had not logged in: descriptors are few.");
    --open;
  }
  return room;
}

void dvrServerBoard::LoginLoop() {
  pthread_setname_np(pthread_self(), "dvr-logins");
  std::vector<pollfd> fds;
  std::vector<Waiting*> polled;
  int failures = 0;
  while (!loginStop_) {
    int timeout = 1000;
    fds.clear();
    polled.clear();
    fds.push_back({loginWake_, POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t now = dvr::MonotonicMs();
      ExpireLocked(now);
      // No closed entry is polled, nor more than the descriptor limit allows.
      std::erase_if(waiting_, [](const std::unique_ptr<Waiting>& w) { return w->fd < 0; });
      const size_t room = RoomLocked(now);
      const bool accepting = listener_ && now >= acceptPausedUntilMs_;
      if (accepting) fds.push_back({listener_->GetHandle(), POLLIN, 0});
      if (listener_ && !accepting) timeout = static_cast<int>(acceptPausedUntilMs_ - now);
      for (auto& w : waiting_) {
        if (w->fd < 0 || w->stage == Stage::kChecking) continue;
        timeout = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(DueLocked(*w) - now), 0, timeout));
        if (polled.size() >= room) continue;
        // One waiting for its check or its refusal is read no more, but a reset ends it.
        const bool reads = w->stage == Stage::kSilent || w->stage == Stage::kSpoke || w->stage == Stage::kHeader;
        fds.push_back({w->fd, static_cast<short>(reads ? POLLIN : 0), 0});
        polled.push_back(w.get());
      }
    }
    const int rc = ::poll(fds.data(), fds.size(), timeout);
    if (rc < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      std::unique_lock<std::mutex> lock(mutex_);
      if ((err != EINVAL && err != ENOMEM && err != EAGAIN) || ++failures >= kPollFailuresToEnd) {
        EndLoginLoopLocked(std::strerror(err));
        lock.unlock();
        // Idle until Open starts the loop again (on the next tick) or the board goes.
        while (!loginStop_) {
          pollfd wake{loginWake_, POLLIN, 0};
          const int woken = ::poll(&wake, 1, 1000);
          uint64_t n;
          if (woken < 0) dvr::SleepMs(10);
          else if (woken > 0 && ::read(loginWake_, &n, sizeof n) < 0) dvr::SleepMs(10);
        }
        return;
      }
      if (err != EAGAIN && !pollErrorLogged_[err == ENOMEM]) {
        pollErrorLogged_[err == ENOMEM] = true;
        dvr::Logf("[SERVER] Waiting for logins failed (%s) with %zu connections: fewer are polled.",
                  std::strerror(err), polled.size());
      }
      // Too many entries for the descriptor limit: the next round follows the limit. Short of
      // memory: half as many for a while.
      if (err == ENOMEM) {
        memoryRoom_ = std::max<size_t>(polled.size() / 2, 1);
        memoryRoomUntilMs_ = dvr::MonotonicMs() + 10000;
      }
      lock.unlock();
      if (failures > 1) dvr::SleepMs(10);
      continue;
    }
    failures = 0;
    if (fds[0].revents) {
      uint64_t n;
      ssize_t ignored = ::read(loginWake_, &n, sizeof n);
      (void)ignored;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = dvr::MonotonicMs();
    const size_t first = fds.size() - polled.size();
    // Those that have spoken first: a newcomer takes the place of one that has said less.
    for (size_t i = 0; i < polled.size(); ++i) {
      Waiting& w = *polled[i];
      const short revents = fds[first + i].revents;
      if (!revents || w.fd < 0) continue;
      if (w.stage == Stage::kBlock) {
        // A login that leaves before its check counts as one that failed.
        if (revents & (POLLERR | POLLHUP)) GiveWayLocked(w, now, nullptr);
      } else if (w.stage == Stage::kRefusing) {
        if (revents & (POLLERR | POLLHUP)) CloseWaitingLocked(w, nullptr);
      } else if (w.stage != Stage::kChecking) {
        ReadLocked(w, now);
      }
    }
    std::erase_if(waiting_, [](const std::unique_ptr<Waiting>& w) { return w->fd < 0; });
    if (first > 1 && fds[1].revents) AcceptLocked(now, RoomLocked(now));
  }
}

void dvrServerBoard::EndLoginLoopLocked(const char* why) {
  dvr::Logf("[SERVER] Stopped taking logins on port %u (%s): the listener is closed and opens again.",
            static_cast<unsigned>(port_.load()), why);
  listener_.reset();
  port_ = 0;
  ExpireLocked(dvr::MonotonicMs());  // without a listener every waiting login is answered and closed
  std::erase_if(waiting_, [](const std::unique_ptr<Waiting>& w) { return w->fd < 0; });
  reopen_ = true;
}

void dvrServerBoard::AcceptLocked(uint64_t now, size_t room) {
  const int limit = WaitingLimit();
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    int err = 0;
    const int fd = listener_->AcceptDescriptor(&err);
    if (fd < 0) {
      if (err == EMFILE || err == ENFILE) {
        // No descriptor is free: one waiting connection makes room, and the accepts rest a moment
        // rather than spin on a queue they cannot take.
        if (Waiting* gone = GivesWayLocked())
          GiveWayLocked(*gone, now, "[SERVER] Closed a connection from %s that had not logged in: no descriptor was free.");
        acceptPausedUntilMs_ = now + 10;
      }
      return;
    }
    std::string peer = dvrPeerAddress(fd);
    if (peer.empty()) peer = "an unknown address";
    const auto found = waitingBy_.find(peer);
    const int mine = found == waitingBy_.end() ? 0 : found->second;
    if (mine >= limit) {
      ++turnedAway_;
      if (now >= nextTurnedAwayLogMs_) {
        dvr::Logf("[SERVER] Closed a connection from %s: %d of its connections are waiting for their login "
                  "(%llu closed so far).",
                  peer.c_str(), mine, static_cast<unsigned long long>(turnedAway_));
        nextTurnedAwayLogMs_ = now + kTurnedAwayLogMs;
      }
      ::close(fd);
      continue;
    }
    if (!MakeRoomLocked(now, room)) {
      gaveWayLog_.Write("[SERVER] Closed a connection from " + peer + ": every place is in a login check.");
      ::close(fd);
      continue;
    }
    auto w = std::make_unique<Waiting>();
    w->fd = fd;
    w->peer = std::move(peer);
    w->acceptedMs = now;
    w->deadlineMs = now + static_cast<uint64_t>(std::max(0, timeouts_.loginMs));
    w->acceptLogged = peerLog_.ForAddress(w->peer, "[SERVER] Accepted a connection.", dvrPeerLog::kEndBytes);
    int& held = waitingBy_[w->peer];
    ++held;
    w->held = &held;
    waiting_.push_back(std::move(w));
    ++accepted_;
    // What came with the connect is read at once, so it ranks by what it has said.
    ReadLocked(*waiting_.back(), now);
  }
}

void dvrServerBoard::ReadLocked(Waiting& w, uint64_t now) {
  using namespace dvrProtocol;
  const size_t need = w.stage == Stage::kHeader ? kLoginSize : kHeaderSize;
  const ssize_t got = ::recv(w.fd, w.bytes + w.got, need - w.got, MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    // Connecting and closing again costs a peer nothing: that close is logged with its accept.
    if (w.acceptLogged) dvr::LogWrite("dvrRead: IsDisconnected.");
    CloseWaitingLocked(w, nullptr);
    return;
  }
  if (got < 0) return;
  w.got += static_cast<size_t>(got);
  if (w.stage == Stage::kSilent) w.stage = Stage::kSpoke;
  if (w.got < need) return;
  w.got = 0;
  if (w.stage != Stage::kHeader) {
    const RequestHeader h = DecodeHeader(w.bytes);
    Wipe(w.bytes, sizeof w.bytes);
    if (h.code == kDisconnect) {
      // Before a login it is logged like the close it is, with its accept.
      if (w.acceptLogged) dvr::LogWrite("[SERVER] Client disconnecting!");
      CloseWaitingLocked(w, nullptr);
    } else if (h.code != kLogin) {
      // Nothing but login and disconnect until a login has succeeded.
      CloseWaitingLocked(w, nullptr);
    } else if (h.arg != kLoginArg) {
      SendStatus(w.fd, false, kTextVersions);
      CloseWaitingLocked(w, nullptr);
    } else if (!SendStatus(w.fd, true)) {
      CloseWaitingLocked(w, nullptr);
    } else {
      // A login from here on: it ranks with the whole ones.
      w.stage = Stage::kHeader;
      w.failures = loginGuard_.Failures(w.peer, now);
    }
    return;
  }
  // The whole login block: counted before its check, so logins arriving together cannot pass the limit.
  bool full = false;
  if (!loginGuard_.Begin(w.peer, now, &full)) {
    const LoginRequest request = DecodeLogin(w.bytes);
    Wipe(w.bytes, sizeof w.bytes);
    peerLog_.Refusal(w.peer, "[SERVER] Refused the login of user \"" + FieldText(request.username) + "\" from " +
                                 w.peer + ": " +
                                 (full ? "too many addresses are counting failed logins"
                                       : "too many failed logins from this address") +
                                 ".");
    RefuseLocked(w, kTextNoUser, now);
    return;
  }
  dvrLoginVerdict v;
  {
    // A name no user has costs no password check: it is refused here.
    const std::string name = FieldText(DecodeLogin(w.bytes).username);
    if (!FindLoginUser(name, v)) {
      Wipe(w.bytes, sizeof w.bytes);
      FinishCheck(w.peer, name, v);
      RefuseLocked(w, v.refusal, now);
      return;
    }
  }
  // Its address's checks are bounded by the login guard from here on.
  UncountLocked(w);
  w.stage = Stage::kBlock;
  w.known = loginGuard_.LoggedInBefore(w.peer, v.user->GetName());
  w.failures = loginGuard_.Failures(w.peer, now);
  checks_.push_back(&w);
  checkReady_.notify_one();
}

void dvrServerBoard::RefuseLocked(Waiting& w, const char* refusal, uint64_t now) {
  // A refusal comes late, so guessing over the network is slow, but within the login's time; it
  // gives its place first.
  UncountLocked(w);
  w.stage = Stage::kRefusing;
  w.refusal = refusal;
  const uint64_t delayed = now + static_cast<uint64_t>(std::max(0, loginGuard_.GetLimits().replyDelayMs));
  w.deadlineMs = std::max(now, std::min(delayed, w.deadlineMs));
}

uint64_t dvrServerBoard::DueLocked(const Waiting& w) const {
  if (w.stage != Stage::kBlock) return w.deadlineMs;
  const uint64_t margin = static_cast<uint64_t>(std::clamp(timeouts_.loginMs / 4, 0, kCheckMarginMs));
  return w.deadlineMs > margin ? w.deadlineMs - margin : 0;
}

void dvrServerBoard::ExpireLocked(uint64_t now) {
  for (auto& p : waiting_) {
    Waiting& w = *p;
    if (w.fd < 0 || w.stage == Stage::kChecking) continue;
    if (!listener_) {
      // The server takes no logins: each is answered, none is counted; a check in progress still
      // ends as it may.
      if (w.stage == Stage::kHeader || w.stage == Stage::kBlock) w.refusal = dvrProtocol::kTextNoUser;
      if (w.refusal) SendStatus(w.fd, false, w.refusal);
      CloseWaitingLocked(w, nullptr);
      continue;
    }
    if (now < DueLocked(w)) continue;
    if (w.stage == Stage::kRefusing) {
      SendStatus(w.fd, false, w.refusal);
    } else if (w.stage == Stage::kBlock) {
      GiveWayLocked(w, now, "[SERVER] Refused the login from %s unchecked: its time ran out waiting for its check.");
      continue;
    } else if (w.acceptLogged) {
      dvr::Logf("[SERVER] No login from %s within %d ms.", w.peer.c_str(), timeouts_.loginMs);
    }
    CloseWaitingLocked(w, nullptr);
  }
}

bool dvrServerBoard::MakeRoomLocked(uint64_t now, size_t room) {
  size_t open = static_cast<size_t>(WaitingLocked());
  for (int looked = 0; open >= room; ++looked) {
    Waiting* gone = GivesWayLocked();
    if (!gone) return false;
    // A silent one is read first: a login's header may have come since the last round, and the
    // login then ranks above the silent ones. A few looks, then the choice stands.
    if (gone->stage == Stage::kSilent && looked < kLooksBeforeClosing) {
      ReadLocked(*gone, now);
      if (gone->fd < 0) {
        --open;
        continue;
      }
      if (gone->stage != Stage::kSilent) continue;
    }
    GiveWayLocked(*gone, now, "[SERVER] Closed a connection from %s that had not logged in: a new connection took its place.");
    --open;
  }
  return true;
}

dvrServerBoard::Waiting* dvrServerBoard::GivesWayLocked() {
  Waiting* best = nullptr;
  int bestRank = 0;
  int bestWeight = 0;
  // In accept order: on a tie the earlier one has waited longer.
  for (auto& p : waiting_) {
    Waiting& w = *p;
    if (w.fd < 0 || w.stage == Stage::kChecking || w.known) continue;
    const int rank = static_cast<int>(std::min(w.stage, Stage::kHeader));
    const int held = w.held ? *w.held : 0;
    const int weight = (w.stage >= Stage::kHeader ? w.failures * 16 : 0) + held;
    if (!best || rank < bestRank || (rank == bestRank && weight > bestWeight)) {
      best = &w;
      bestRank = rank;
      bestWeight = weight;
    }
  }
  return best;
}

void dvrServerBoard::GiveWayLocked(Waiting& w, uint64_t now, const char* logLine) {
  if (w.fd < 0) return;
  if (w.stage == Stage::kHeader || w.stage == Stage::kBlock) {
    // A login that leaves unchecked is a failure of its address, so a flood blocks its own.
    bool blocked = false;
    if (w.stage == Stage::kBlock) {
      checks_.erase(std::remove(checks_.begin(), checks_.end(), &w), checks_.end());
      blocked = loginGuard_.End(w.peer, now, true);
    } else {
      blocked = loginGuard_.Fail(w.peer, now);
    }
    if (blocked) LogBlock(w.peer);
    w.stage = Stage::kRefusing;
    w.refusal = dvrProtocol::kTextNoUser;
  }
  if (w.stage == Stage::kRefusing) SendStatus(w.fd, false, w.refusal);
  CloseWaitingLocked(w, logLine);
}

void dvrServerBoard::CloseWaitingLocked(Waiting& w, const char* logLine) {
  if (w.fd < 0) return;
  if (logLine) {
    char line[256];
    std::snprintf(line, sizeof line, logLine, w.peer.c_str());
    gaveWayLog_.Write(line);
  }
  if (w.stage == Stage::kBlock) {
    checks_.erase(std::remove(checks_.begin(), checks_.end(), &w), checks_.end());
    loginGuard_.Abandon(w.peer);
  }
  // Connecting and closing again costs a peer nothing: such accepts are logged a few a second,
  // and each connection's end with its accept.
  if (w.acceptLogged) dvr::LogWrite("[SERVER] Connection lost!");
  dvrProtocol::Wipe(w.bytes, sizeof w.bytes);
  ::close(w.fd);
  w.fd = -1;  // the loop takes it out of the list
  UncountLocked(w);
}

void dvrServerBoard::UncountLocked(Waiting& w) {
  if (!w.held) return;
  w.held = nullptr;
  auto by = waitingBy_.find(w.peer);
  if (by != waitingBy_.end() && --by->second <= 0) waitingBy_.erase(by);
}

// ---- Password checks ----

void dvrServerBoard::CheckLoop() {
  pthread_setname_np(pthread_self(), "dvr-login-check");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A check begins when one waits, the table has room for its connection and the checks a
    // second across all addresses allow it; one from an address that logged in before first.
    const uint64_t now = dvr::MonotonicMs();
    const int perSecond = std::max(1, loginGuard_.GetLimits().checksPerSecond);
    checkTokens_ = std::min<double>(perSecond, checkTokens_ + (now - checkTokensMs_) * perSecond / 1000.0);
    checkTokensMs_ = now;
    if (checkStop_) return;
    const bool room = static_cast<int>(connections_.size()) + checking_ < TableLimit();
    if (checks_.empty() || !room) {
      checkReady_.wait(lock);
      continue;
    }
    if (checkTokens_ < 1) {
      checkReady_.wait_for(lock, std::chrono::milliseconds(1 + static_cast<int>((1 - checkTokens_) * 1000 / perSecond)));
      continue;
    }
    // First a login from an address that logged in before as its user, then the one whose
    // address failed least (a flood's own addresses fail), then the longest waiting. One too late
    // for its check is the login loop's to refuse.
    auto pick = checks_.end();
    for (auto it = checks_.begin(); it != checks_.end(); ++it) {
      const Waiting* c = *it;
      if (now >= DueLocked(*c)) continue;
      if (pick == checks_.end() || (c->known && !(*pick)->known) ||
          (c->known == (*pick)->known && c->failures < (*pick)->failures))
        pick = it;
    }
    if (pick == checks_.end()) {
      checkReady_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    checkTokens_ -= 1;
    Waiting& w = **pick;
    checks_.erase(pick);
    w.stage = Stage::kChecking;
    ++checking_;
    const std::string peer = w.peer;
    dvrProtocol::LoginRequest request = dvrProtocol::DecodeLogin(w.bytes);
    dvrProtocol::Wipe(w.bytes, sizeof w.bytes);
    lock.unlock();
    const std::string name = dvrProtocol::FieldText(request.username);
    std::string password = dvrProtocol::FieldText(request.password);
    const int keyFrameRate = static_cast<int>(
        std::clamp<uint32_t>(request.keyframerate, dvrProtocol::kMinKeyFrameRate, dvrProtocol::kMaxKeyFrameRate));
    const int quality =
        static_cast<int>(std::clamp<uint32_t>(request.quality, dvrProtocol::kMinQuality, dvrProtocol::kMaxQuality));
    dvrProtocol::Wipe(&request, sizeof request);
    dvrLoginVerdict verdict = CheckLogin(peer, name, password);
    dvrProtocol::Wipe(password.data(), password.size());
    std::shared_ptr<dvrServerThread> thread;
    if (!verdict.refusal) {
      // Made outside the lock: the connection reads the board's time-outs and the cameras.
      // Nothing but this check touches a connection in its check.
      thread = std::make_shared<dvrServerThread>(this, g_registry, std::make_unique<dvrSocket>(w.fd), std::move(verdict.user),
                                                 keyFrameRate, quality);
      thread->SetAcceptLogged(w.acceptLogged);
    }
    lock.lock();
    --checking_;
    if (thread) {
      // The socket is the connection's now.
      // The login loop takes it out of the list: it may hold it between two polls.
      w.fd = -1;
      WakeLoginLoop();
      if (checkStop_) {
        lock.unlock();
        thread.reset();  // its socket closes with it
        lock.lock();
        continue;
      }
      // In the table before it runs: a peer that leaves at once still finds its entry to remove.
      connections_.push_back(thread);
      dvr::Logf("[SERVER] User \"%s\" logged in from %s.", dvr::EscapeControl(name).c_str(), peer.c_str());
      thread->Start();
    } else {
      RefuseLocked(w, verdict.refusal, dvr::MonotonicMs());
      WakeLoginLoop();
    }
  }
}

bool dvrServerBoard::FindLoginUser(const std::string& name, dvrLoginVerdict& v) {
  dvrDeviceRegistry* registry = g_registry;
  if (!registry || registry->Users().GetCount() == 0) {
    // Without users nobody may log in from outside, whatever the local rights say.
    v.refusal = dvrProtocol::kTextNoUser;
    v.reason = "this recorder has no users";
    return false;
  }
  if (!(v.user = registry->Users().Find(name))) {
    v.refusal = dvrProtocol::kTextNoUser;
    v.reason = "no such user";
    return false;
  }
  return true;
}

dvrLoginVerdict dvrServerBoard::CheckLogin(const std::string& address, const std::string& name,
                                           const std::string& password) {
  dvrLoginVerdict v;
  if (FindLoginUser(name, v)) {
    if (!v.user->CheckPassword(password)) {
      v.refusal = dvrProtocol::kTextMismatch;
      v.reason = "wrong password";
    } else if (v.user->GetInt("c_remote") == 0) {
      v.refusal = dvrProtocol::kTextNoRight;
      v.reason = "no right for remote control";
    }
  }
  FinishCheck(address, name, v);
  return v;
}

void dvrServerBoard::FinishCheck(const std::string& address, const std::string& name, dvrLoginVerdict& v) {
  v.blocked = loginGuard_.End(address, dvr::MonotonicMs(), v.refusal != nullptr, v.user ? v.user->GetName() : name);
  if (!v.refusal) return;
  v.user.reset();
  peerLog_.Refusal(address, "[SERVER] Refused the login of user \"" + name + "\" from " + address + ": " + v.reason + ".");
  if (v.blocked) LogBlock(address);
}

void dvrServerBoard::LogBlock(const std::string& address) {
  const dvrLoginLimits l = loginGuard_.GetLimits();
  peerLog_.Write("[SERVER] Logins from " + address + " are refused for " + std::to_string(l.blockMs / 1000) +
                 " s after " + std::to_string(l.failures) + " failures.");
}

// ---- The table ----

int dvrServerBoard::RemoveConnection(dvrServerThread* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(connections_.begin(), connections_.end(), [&](auto& t) { return t.get() == thread; });
  if (it == connections_.end()) return 0;
  // Joined later by Poll or the destructor: a thread never joins itself.
  {
    std::lock_guard<std::mutex> endedLock(endedMutex_);
    ended_.push_back(std::move(*it));
  }
  connections_.erase(it);
  checkReady_.notify_all();  // a place is free
  return 1;
}

void dvrServerBoard::JoinEnded() {
  std::vector<std::shared_ptr<dvrServerThread>> ended;
  {
    // Not the board's lock: the login loop may hold that through a round of a flood.
    std::lock_guard<std::mutex> lock(endedMutex_);
    ended.swap(ended_);
  }
  for (auto& t : ended) {
    t->Join();
    endedCpuNs_ += t->CpuNs();
  }
}

bool dvrServerBoard::QueueCommand(const dvrServerThread* from, std::string line, const std::atomic<bool>& stop,
                                  bool run) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  // The line was answered OK: it waits for room rather than being dropped.
  queueRoom_.wait(lock, [&] {
    return stop.load() || (queuedBy_[from] < kMaxQueuedLinesPerConnection && queue_.size() < kMaxQueuedLines);
  });
  if (stop) return false;
  queue_.push_back({std::move(line), run});
  ++queuedBy_[from];
  return true;
}

void dvrServerBoard::WakeQueued() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  queueRoom_.notify_all();
}

void dvrServerBoard::RunQueuedCommands() {
  std::deque<Queued> lines;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    lines.swap(queue_);
    queuedBy_.clear();
    queueRoom_.notify_all();
  }
  // What a peer's line logs as it runs (a dome line that fails, a value refused) is the peer's.
  dvr::LogBudget::Scope scope(peerLog_.Budget());
  for (auto& line : lines) {
    if (!line.run) continue;
    ExecuteCommand(line.line);
    ++linesRun_;
  }
}

size_t dvrServerBoard::QueuedLineCount() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.size();
}


int dvrServerBoard::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(connections_.size()) + WaitingLocked();
}

int dvrServerBoard::WaitingLocked() const {
  // One that has become a connection leaves the list at the loop's next round.
  return static_cast<int>(std::count_if(waiting_.begin(), waiting_.end(), [](auto& w) { return w->fd >= 0; }));
}

int dvrServerBoard::GetWaitingCount(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (address.empty()) return WaitingLocked();
  auto it = waitingBy_.find(address);
  return it == waitingBy_.end() ? 0 : it->second;
}

std::vector<dvrServerThread*> dvrServerBoard::ConnectionTable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<dvrServerThread*> out;
  for (auto& t : connections_) out.push_back(t.get());
  return out;
}

void dvrServerBoard::SetWaitingRoom(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxWaiting_ = std::max<size_t>(n, 1);
}

void dvrServerBoard::SetTimeouts(const dvrServerTimeouts& t) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeouts_ = t;
}

dvrServerTimeouts dvrServerBoard::GetTimeouts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeouts_;
}

int64_t dvrServerBoard::ConnectionCpuNs() const {
  int64_t total = endedCpuNs_.load();
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> endedLock(endedMutex_);
  for (auto* list : {&connections_, &ended_})
    for (auto& t : *list) total += t->CpuNs();
  return total;
}

// ---- Registration ----

namespace {

// A server connection's playback camera: loads the recorded frames it is handed, undecoded.
class ServerPlaybackCamera : public dvrPlaybackWindow {
 public:
  explicit ServerPlaybackCamera(const std::string& id) : camera_(GetTemplateBoard(), 25) {
    camera_.SetNoDecode();
    camera_.SetId(id);
  }
  std::string CameraIdentifier() const override { return camera_.GetId(); }
  int ShowRecordedFrame(int drive, int page, uint32_t frame) override {
    return camera_.ShowRecordedFrame(drive, page, frame);
  }
  int ShowIndexedFrame(int drive, int page, uint32_t, const dvrIndexRecord& record) override {
    return camera_.ShowRecordedFrame(drive, page, record);
  }

 private:
  dvrVirtualCamera camera_;
};

}  // namespace

void RegisterServerBoard() {
  RegisterBoardFamily(kFamilyServer, [] { return std::make_shared<dvrServerBoard>(); });
  SetPlaybackCameraFactory([] {
    std::vector<std::unique_ptr<dvrPlaybackWindow>> cameras;
    if (dvrDeviceRegistry* r = ConnectionRegistry()) {
      for (auto& c : r->GetCameras()) cameras.push_back(std::make_unique<ServerPlaybackCamera>(c->GetId()));
    }
    return cameras;
  });
}
