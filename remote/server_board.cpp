#include "remote/server_board.h"

#include <algorithm>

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

dvrServerBoard::dvrServerBoard() : loginGuard_(LoginLimitsFromEnvironment()), live_(this) {
  dvrSettingTable* t = GetSettings();
  t->AddSetting("port", Tr("Server port"), "", kSetText, kFlagSaveInt);
  t->AddRangeSetting("maxconns", Tr("Max. connections"), "", kSetRange, kFlagSaveInt, kMinMaxConns, kMaxMaxConns);
  t->AddSetting("reset", Tr("Reset server"), "", kSetButton, kFlagNeverSave | kFlagSaveInt);
}

dvrServerBoard::~dvrServerBoard() {
  EndConnections();
  listener_.reset();
}

void dvrServerBoard::EndConnections() {
  std::vector<std::shared_ptr<dvrServerThread>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all = connections_;
    all.insert(all.end(), closing_.begin(), closing_.end());
    all.insert(all.end(), ended_.begin(), ended_.end());
  }
  for (auto& t : all) t->RequestStop();
  live_.WakeAll();
  for (auto& t : all) t->Join();
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.clear();
  closing_.clear();
  ended_.clear();
}

int dvrServerBoard::Open() {
  listener_.reset();
  const int32_t port = GetSettings()->GetInt("port");
  if (port == 0) return 1;
  std::string why;
  in_addr address{};
  if (port < 1 || port > 65535) {
    why = "not a port from 1 to 65535";
  } else if (ServerListenAddress(address, why)) {
    auto listener = std::make_unique<dvrListenSocket>();
    if (listener->Listen(address, static_cast<uint16_t>(port), why)) {
      listener_ = std::move(listener);
      return 1;
    }
  }
  dvr::Logf("[SERVER] Cannot listen on port %d: %s", port, why.c_str());
  return 0;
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
    return 1;
  }
  if (key == "reset" || key == "port") return Open();
  return 1;
}

void dvrServerBoard::Poll() {
  JoinEnded();
  RunQueuedCommands();
  if (!listener_) return;
  ServeParked();
  const int maxconns = std::clamp(GetSettings()->GetInt("maxconns"), 0, kMaxMaxConns);
  // Connections turned away are closed at once, so a whole queue of them is worked through
  // within one tick and the peer behind them is not kept waiting.
  for (int i = 0; i < dvrListenSocket::kBacklog && listener_->Pending(); ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (static_cast<int>(connections_.size()) >= 2 * maxconns && GivesWayLocked() == connections_.end()) return;
    }
    AcceptConnection();
  }
}

int dvrServerBoard::WaitingLimit() {
  // One address never takes more than half the table, so another can still log in.
  const int maxconns = std::clamp(GetSettings()->GetInt("maxconns"), 1, kMaxMaxConns);
  return std::clamp(loginGuard_.GetLimits().waitingPerAddress, 1, maxconns);
}

std::vector<std::shared_ptr<dvrServerThread>>::iterator dvrServerBoard::GivesWayLocked() {
  using Phase = dvrServerThread::Phase;
  std::map<std::string, int> waiting;
  for (auto& t : connections_) waiting[t->GetPeerAddress()] += !t->IsLoggedIn();
  auto rank = [](Phase p) { return p == Phase::kEnding ? 0 : p == Phase::kSilent ? 1 : p == Phase::kSpoke ? 2 : 3; };
  auto best = connections_.end();
  int bestRank = 3, bestWaiting = 0;
  // The table is in accept order: on a tie the earlier one has waited longer.
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    const int r = rank((*it)->GetPhase());
    const int w = waiting[(*it)->GetPeerAddress()];
    if (r < bestRank || (r == bestRank && r < 3 && w > bestWaiting)) {
      best = it;
      bestRank = r;
      bestWaiting = w;
    }
  }
  return best;
}

int dvrServerBoard::AcceptConnection() {
  if (!listener_) return 0;
  std::unique_ptr<dvrSocket> socket = listener_->Accept();
  if (!socket) return 0;
  const std::string peer = dvrServerThread::PeerName(socket.get());
  const int limit = WaitingLimit();
  int waiting = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : connections_) waiting += !t->IsLoggedIn() && t->GetPeerAddress() == peer;
  }
  if (waiting >= limit) {
    ++turnedAway_;
    const uint64_t now = dvr::MonotonicMs();
    if (now >= nextTurnedAwayLogMs_) {
      dvr::Logf("[SERVER] Closed a connection from %s: %d of its connections are waiting for their login "
                "(%llu closed so far).",
                peer.c_str(), waiting, static_cast<unsigned long long>(turnedAway_));
      nextTurnedAwayLogMs_ = now + kTurnedAwayLogMs;
    }
    socket->Close();
    return 0;
  }
  // A login sends its header at once: one that has already spoken is not taken for idle.
  const bool spoke = socket->WaitReadable(0) > 0;
  return Place(std::move(socket), peer, spoke, dvr::MonotonicMs());
}

int dvrServerBoard::Place(std::unique_ptr<dvrSocket> socket, const std::string& peer, bool spoke, uint64_t acceptedMs) {
  std::shared_ptr<dvrServerThread> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int maxconns = std::clamp(GetSettings()->GetInt("maxconns"), 0, kMaxMaxConns);
    if (static_cast<int>(connections_.size()) >= std::min(2 * maxconns, kMaxConnections)) {
      // Only a connection that speaks takes another's place: silent ones wait aside, without a
      // thread, and are closed when they stay silent.
      auto it = spoke ? GivesWayLocked() : connections_.end();
      if (it == connections_.end()) {
        Park(std::move(socket), peer, acceptedMs);
        return 0;
      }
      gone = *it;
      closing_.push_back(gone);
      connections_.erase(it);
      gone->RequestStop();
    }
  }
  if (gone)
    gaveWayLog_.Write("[SERVER] Closed a connection from " + gone->GetPeerAddress() +
                      " that had not logged in: a new connection took its place.");
  auto thread = std::make_shared<dvrServerThread>(this, g_registry, std::move(socket));
  if (spoke) thread->MarkSpoke();
  thread->SetAcceptedMs(acceptedMs);
  {
    // In the table before it runs: a peer that leaves at once still finds its entry to remove.
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<int>(connections_.size()) >= kMaxConnections) return 0;
    connections_.push_back(thread);
  }
  thread->SetAcceptLogged(LogForAddress(peer, "[SERVER] Accepted a connection."));
  ++accepted_;
  thread->Start();
  return 1;
}

void dvrServerBoard::Park(std::unique_ptr<dvrSocket> socket, const std::string& peer, uint64_t acceptedMs) {
  if (parked_.size() >= kMaxParked) {
    gaveWayLog_.Write("[SERVER] Closed a silent connection from " + parked_.front().peer + ": the table is full.");
    parked_.pop_front();
  }
  parked_.push_back({std::move(socket), peer, acceptedMs});
}

void dvrServerBoard::ServeParked() {
  const uint64_t now = dvr::MonotonicMs();
  const uint64_t loginMs = static_cast<uint64_t>(std::max(0, GetTimeouts().loginMs));
  std::deque<Parked> waiting;
  waiting.swap(parked_);
  for (Parked& p : waiting) {
    const bool spoke = p.socket->WaitReadable(0) > 0;
    if (spoke) {
      bool room = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const int maxconns = std::clamp(GetSettings()->GetInt("maxconns"), 0, kMaxMaxConns);
        room = static_cast<int>(connections_.size()) < 2 * maxconns || GivesWayLocked() != connections_.end();
      }
      if (room) {
        Place(std::move(p.socket), p.peer, true, p.acceptedMs);
        continue;
      }
    }
    // A silent one has a moment to speak; one that spoke waits for a place up to its login time.
    if (now < p.acceptedMs + (spoke ? loginMs : kParkedSilentMs)) {
      parked_.push_back(std::move(p));
    } else {
      gaveWayLog_.Write("[SERVER] Closed a connection from " + p.peer + " that waited for a place: the table is full.");
    }
  }
}

int dvrServerBoard::RemoveConnection(dvrServerThread* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto* list : {&connections_, &closing_}) {
    auto it = std::find_if(list->begin(), list->end(), [&](auto& t) { return t.get() == thread; });
    if (it == list->end()) continue;
    // Joined later by Poll or the destructor: a thread never joins itself.
    ended_.push_back(std::move(*it));
    list->erase(it);
    return 1;
  }
  return 0;
}

void dvrServerBoard::JoinEnded() {
  std::vector<std::shared_ptr<dvrServerThread>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended.swap(ended_);
  }
  for (auto& t : ended) {
    t->Join();
    endedCpuNs_ += t->CpuNs();
  }
}

bool dvrServerBoard::QueueCommand(const dvrServerThread* from, std::string line, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  // The line was answered OK: it waits for room rather than being dropped.
  queueRoom_.wait(lock, [&] {
    return stop.load() || (queuedBy_[from] < kMaxQueuedLinesPerConnection && queue_.size() < kMaxQueuedLines);
  });
  if (stop) return false;
  queue_.push_back(std::move(line));
  ++queuedBy_[from];
  return true;
}

void dvrServerBoard::WakeQueued() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  queueRoom_.notify_all();
}

void dvrServerBoard::RunQueuedCommands() {
  std::deque<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    lines.swap(queue_);
    queuedBy_.clear();
    queueRoom_.notify_all();
  }
  for (auto& line : lines) {
    ExecuteCommand(line);
    ++linesRun_;
  }
}

size_t dvrServerBoard::QueuedLineCount() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.size();
}

bool dvrServerBoard::LogForAddress(const std::string& address, const std::string& message) {
  std::lock_guard<std::mutex> lock(addressLogMutex_);
  // Many addresses at once: their counts start again rather than the map growing.
  if (addressLogs_.size() >= dvrLoginGuard::kMaxAddresses && !addressLogs_.count(address)) addressLogs_.clear();
  return addressLogs_.try_emplace(address, 1000, 2).first->second.Write(message);
}

int dvrServerBoard::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(connections_.size());
}

std::vector<dvrServerThread*> dvrServerBoard::ConnectionTable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<dvrServerThread*> out;
  for (auto& t : connections_) out.push_back(t.get());
  return out;
}

uint16_t dvrServerBoard::GetListeningPort() const { return listener_ ? listener_->GetPort() : 0; }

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
  for (auto* list : {&connections_, &closing_, &ended_})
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
