// The network server board: it listens on a TCP port, accepts one pending connection per Poll
// and serves each with its own connection thread: live cameras (recompressed for the network),
// the recordings, remote playback, and the camera and dome lines a client forwards.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/board.h"
#include "platform/log.h"
#include "remote/live_encoder.h"
#include "remote/login_guard.h"
#include "remote/peer_log.h"
#include "remote/protocol.h"

class dvrSocket;
class dvrListenSocket;
class dvrCamera;
class dvrPlayback;
class dvrDeviceRegistry;
class dvrUser;
class dvrServerBoard;

// How long a connection may take (milliseconds).
struct dvrServerTimeouts {
  int loginMs = dvrProtocol::kLoginTimeoutMs;
  int blockMs = dvrProtocol::kBlockTimeoutMs;
  int liveWaitMs = dvrProtocol::kLiveWaitMs;
};

// A connection whose login was checked, and the thread that serves it.
class dvrServerThread {
 public:
  // Live pictures and frame blocks, after the words of their reply.
  static constexpr size_t kImageBufferSize = 0x40000;

  // Takes the cameras of the registry as they are now: they are the ones served live. The login
  // was checked: the thread answers it first.
  dvrServerThread(dvrServerBoard* board, dvrDeviceRegistry* registry, std::unique_ptr<dvrSocket> socket,
                  std::shared_ptr<dvrUser> user, int keyFrameRate, int quality);
  ~dvrServerThread();
  dvrServerThread(const dvrServerThread&) = delete;
  dvrServerThread& operator=(const dvrServerThread&) = delete;

  void Start();
  // From any thread: the loop ends at its next wait, a transfer in progress fails at once.
  void RequestStop();
  void Join();
  const std::string& GetPeerAddress() const { return peer_; }
  // The peer's address as the connection names it in the log.
  static std::string PeerName(const dvrSocket* socket);
  // The connection's end is logged only when its accept was, so the two lines stay paired.
  void SetAcceptLogged(bool logged) { acceptLogged_ = logged; }
  // CPU time this thread has used so far (nanoseconds; 0 before it started).
  int64_t CpuNs() const;

  // 0 ends the connection.
  int Dispatch(const dvrProtocol::RequestHeader& header);
  int SendOk();
  int SendError(std::string_view text);

  int HandleLogin(uint32_t arg);
  int HandleCameraList();
  int HandleCameraSettings();
  int HandleLiveImage();
  int HandleCommand();
  int HandleRecordedDays();
  int HandleDayIndex();
  int HandlePlaybackItems();
  int HandleIndexRecord();
  int HandleGetPosition();
  int HandleSetPosition();
  int HandlePlaybackControl(uint32_t code);
  int HandleSeek(uint32_t frames);
  int HandleFrameData();
  int HandleSeekHourMinute();

 private:
  struct Served {
    std::string id;
    std::shared_ptr<dvrLiveChannel> channel;
    dvrLiveCursor cursor;
  };

  void Entry();
  void OnExit();
  bool Write(const void* data, size_t n);
  bool Read(void* data, size_t n);
  bool WriteParams(const dvrProtocol::ParamBlock& p);
  bool ReadParams(dvrProtocol::ParamBlock& p);
  // The buffer of live pictures and frame blocks, made on first use.
  uint8_t* Image();
  // For lines a peer can make happen at will: at most one a second per connection, with the
  // count of those left out, within the budget of every peer's lines.
  void LogLimited(const std::string& message);
  // Waits ms or until a stop is asked; false when stopped.
  bool Pause(int ms);
  Served* FindServed(const std::string& id);
  std::string SettingsScript(dvrCamera& camera);

  dvrServerBoard* board_;
  dvrDeviceRegistry* registry_;
  std::unique_ptr<dvrSocket> socket_;
  std::string peer_;
  std::thread thread_;
  std::mutex joinMutex_;
  std::atomic<bool> stop_{false};
  std::mutex stopMutex_;
  std::condition_variable stopped_;
  std::vector<uint8_t> image_;
  std::shared_ptr<dvrUser> user_;
  std::atomic<bool> acceptLogged_{true};
  dvr::RateLimitedLog peerLog_;
  std::unique_ptr<dvrPlayback> playback_;
  std::vector<Served> served_;
  int keyFrameRate_ = dvrProtocol::kDefaultKeyFrameRate;
  int quality_ = dvrProtocol::kDefaultQuality;
  dvrServerTimeouts timeouts_;
  std::atomic<bool> started_{false};
  std::atomic<int64_t> finalCpuNs_{-1};
};

// What a login check came to: null refusal when the user may log in.
struct dvrLoginVerdict {
  const char* refusal = nullptr;  // the text the peer is told
  const char* reason = nullptr;   // the log's
  bool blocked = false;           // this failure blocked the address
  std::shared_ptr<dvrUser> user;
};

class dvrServerBoard : public dvrBoard {
 public:
  static constexpr int kMaxConnections = 64;
  static constexpr int kMinMaxConns = 1;
  static constexpr int kMaxMaxConns = 32;
  // Lines waiting for the tick, per connection: a flooding peer's connection waits for its
  // lines to run before it reads more, so the peer's own socket holds it back.
  static constexpr size_t kMaxQueuedLinesPerConnection = 8;
  static constexpr size_t kMaxQueuedLines = kMaxConnections * kMaxQueuedLinesPerConnection;
  // Connections that have not logged in: no thread, a few bytes each.
  static constexpr size_t kMaxWaiting = 1024;
  // Threads that check passwords.
  static constexpr int kCheckThreads = 2;

  dvrServerBoard();
  // Ends every connection (asked to stop, woken, joined) before the listener goes.
  ~dvrServerBoard() override;

  // Listens on "port" (every IPv4 address unless DVR_SERVER_ADDRESS names one). Port 0: no
  // listener, 1. A port that cannot be listened on is logged and gives 0. Without a listener the
  // connections that have not logged in are closed.
  int Open() override;
  int GetInputCount() override { return 0; }
  int SetSetting(const dvrCommandArgs& args) override;
  const char* GetTypeName() override { return "server"; }
  // GUI thread: joins ended connection threads and runs the lines peers forwarded (in order).
  // Accepts and logins are the login loop's; a login loop that had to end is started again here.
  void Poll() override;

  // 1 when the thread was in the table; its entry leaves it, the rest keep their order.
  int RemoveConnection(dvrServerThread* thread);

  // A line a peer sent, for Poll to run on the GUI thread (run false: a refused line, which the
  // tick only takes). While that connection already has its share waiting, waits until the tick
  // has taken them, so refused lines are read no faster than accepted ones; false (nothing
  // queued) when stop is set.
  bool QueueCommand(const dvrServerThread* from, std::string line, const std::atomic<bool>& stop, bool run = true);
  // Wakes the connections waiting in QueueCommand to look at their stop flags.
  void WakeQueued();
  // For lines about an address that any peer can make happen at will (connects and closes): a
  // few a second per address and the budget of every peer's lines. False when the line was left
  // out.
  bool LogForAddress(const std::string& address, const std::string& message) {
    return peerLog_.ForAddress(address, message);
  }
  dvrPeerLog& PeerLog() { return peerLog_; }
  // The whole check of a login from address that the login guard let begin; the refusal logged.
  dvrLoginVerdict CheckLogin(const std::string& address, const std::string& name, const std::string& password);

  // Lines waiting for the tick, and lines run since the board was made (tests).
  size_t QueuedLineCount();
  uint64_t GetLinesRun() const { return linesRun_.load(); }
  // Connections logged in and waiting for their login.
  int GetConnectionCount() const;
  // Connections waiting for their login: from address, those that have not sent it yet; every
  // one from every address when address is empty.
  int GetWaitingCount(const std::string& address = "") const;
  // Connections accepted since the board was made.
  uint64_t GetAcceptedCount() const { return accepted_.load(); }
  uint16_t GetListeningPort() const { return port_.load(); }
  void SetTimeouts(const dvrServerTimeouts& t);
  dvrServerTimeouts GetTimeouts() const;
  dvrLoginGuard& LoginGuard() { return loginGuard_; }
  dvrLiveChannels& LiveChannels() { return live_; }
  // CPU time of every connection thread, ended or running (nanoseconds).
  int64_t ConnectionCpuNs() const;
  // At most how many connections may wait for their login at once (tests; kMaxWaiting). Fewer
  // do while descriptors are few: the room follows the current descriptor limit.
  void SetWaitingRoom(size_t n);
  // The room as the descriptor limit leaves it now.
  static size_t RoomForDescriptors();
  // The logged-in connections in order (tests).
  std::vector<dvrServerThread*> ConnectionTable() const;

 private:
  static constexpr uint64_t kTurnedAwayLogMs = 10000;
  // Accepts per round of the login loop, so reading the waiting connections keeps up.
  static constexpr int kAcceptsPerRound = 256;
  // Silent connections read again before one gives its place to a newcomer.
  static constexpr int kLooksBeforeClosing = 8;
  // A check begins at least this long before its login's time runs out, so it is answered in time.
  static constexpr int kCheckMarginMs = 1000;
  // Polls in a row that fail before the login loop ends and the listener closes.
  static constexpr int kPollFailuresToEnd = 50;

  // A connection on its way to a login, read by the login loop with its deadline.
  enum class Stage { kRefusing, kSilent, kSpoke, kHeader, kBlock, kChecking };
  struct Waiting {
    int fd = -1;
    std::string peer;
    uint64_t acceptedMs = 0;
    uint64_t deadlineMs = 0;  // of the login; of the reply while refusing
    Stage stage = Stage::kSilent;
    bool acceptLogged = true;
    bool known = false;  // its address logged in before as its user: checked first, never gives way to others
    int failures = 0;    // of its address as its login came: the fewest are checked first and give way last
    int* held = nullptr; // in waitingBy_ (its count) while it has not sent its login
    size_t got = 0;
    uint8_t bytes[dvrProtocol::kLoginSize] = {};
    const char* refusal = nullptr;
  };

  int TableLimit() const;
  int WaitingLimit() const;
  void StartLoginThreads();
  void StopLoginLoop();
  void WakeLoginLoop();
  void LoginLoop();
  void CheckLoop();
  // Under mutex_: the login loop's steps.
  void AcceptLocked(uint64_t now, size_t room);
  void ReadLocked(Waiting& w, uint64_t now);
  void ExpireLocked(uint64_t now);
  // Under mutex_: the connection that gives its place to a newcomer: one refused and waiting for
  // its answer, then one that has sent nothing, then part of a header, then a login (its header
  // answered or its block read) from the address with the most failures; among equals the
  // address holding the most, then the longest waiting. Never one in its check nor one from an
  // address that logged in before as its user; null when none may.
  Waiting* GivesWayLocked();
  // Under mutex_: room for a newcomer in a room of room places; false when none may give way.
  bool MakeRoomLocked(uint64_t now, size_t room);
  // Under mutex_: a connection leaves the room before its login was checked: a login is answered
  // with a refusal and counted as a failure of its address; one waiting for its refusal gets it
  // now. The loop takes it out of the list.
  void GiveWayLocked(Waiting& w, uint64_t now, const char* logLine);
  // Under mutex_: closes its socket (logging logLine with its address); the loop takes it out of
  // the list. A login whose check had not begun is not counted.
  void CloseWaitingLocked(Waiting& w, const char* logLine);
  void UncountLocked(Waiting& w);
  // The time the loop acts on it: its deadline, or for a login waiting for its check the last
  // moment that check may begin.
  uint64_t DueLocked(const Waiting& w) const;
  int WaitingLocked() const;
  void RefuseLocked(Waiting& w, const char* refusal, uint64_t now);
  // The part of a check that needs no password: false (and v holds the refusal) when the login
  // is refused without one.
  static bool FindLoginUser(const std::string& name, dvrLoginVerdict& v);
  // Counts the check's end with the login guard and logs a refusal.
  void FinishCheck(const std::string& address, const std::string& name, dvrLoginVerdict& v);
  // Logs the block that a failure of address began.
  void LogBlock(const std::string& address);
  // The login loop: the waiting connections it may poll now (fewer while descriptors are few or
  // the system is short of memory); closes those beyond it.
  size_t RoomLocked(uint64_t now);
  // The login loop ends: the listener closes (logged) and Poll opens it again.
  void EndLoginLoopLocked(const char* why);
  void EndConnections();
  void JoinEnded();
  void RunQueuedCommands();

  std::unique_ptr<dvrListenSocket> listener_;  // the login loop's while it runs
  std::atomic<uint16_t> port_{0};
  std::atomic<int> maxconns_{kMinMaxConns};
  mutable std::mutex mutex_;
  std::condition_variable checkReady_;
  std::vector<std::shared_ptr<dvrServerThread>> connections_;
  mutable std::mutex endedMutex_;  // after mutex_
  std::vector<std::shared_ptr<dvrServerThread>> ended_;
  std::vector<std::unique_ptr<Waiting>> waiting_;  // in accept order
  std::map<std::string, int> waitingBy_;  // those that have not sent their login, by address
  std::deque<Waiting*> checks_;  // block read, check not begun, in arrival order
  int checking_ = 0;
  double checkTokens_ = 0;
  uint64_t checkTokensMs_ = 0;
  bool checkStop_ = false;
  std::vector<std::thread> checkThreads_;
  std::thread loginThread_;
  std::atomic<bool> loginStop_{false};
  int loginWake_ = -1;
  size_t maxWaiting_ = kMaxWaiting;
  size_t memoryRoom_ = kMaxWaiting;   // login loop: lowered when poll runs short of memory
  uint64_t memoryRoomUntilMs_ = 0;    // login loop
  size_t roomLogged_ = 0;             // login loop: the room last logged (0: none yet)
  bool pollErrorLogged_[2] = {};      // login loop: EINVAL, ENOMEM
  std::atomic<bool> reopen_{false};   // the login loop ended: Poll opens the listener again
  uint64_t reopenAtMs_ = 0;           // GUI thread
  uint64_t turnedAway_ = 0;           // login loop
  uint64_t nextTurnedAwayLogMs_ = 0;  // login loop
  uint64_t acceptPausedUntilMs_ = 0;  // login loop: no descriptor was free
  std::mutex queueMutex_;
  std::condition_variable queueRoom_;
  struct Queued {
    std::string line;
    bool run = true;
  };
  std::deque<Queued> queue_;
  std::map<const dvrServerThread*, size_t> queuedBy_;
  dvrPeerLog peerLog_;
  dvr::RateLimitedLog gaveWayLog_{1000, 1, &peerLog_.Budget()};  // a flood from many addresses makes these
  dvrServerTimeouts timeouts_;
  dvrLoginGuard loginGuard_;
  dvrLiveChannels live_;
  std::atomic<int64_t> endedCpuNs_{0};
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> linesRun_{0};
};

// The registry of the connection the calling thread serves; the global one on other threads.
dvrDeviceRegistry* ConnectionRegistry();

// Registers the server board family and the no-decode playback cameras of server connections.
void RegisterServerBoard();
