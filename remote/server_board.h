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

// One accepted connection and the thread that serves it.
class dvrServerThread {
 public:
  // Live pictures and frame blocks, after the words of their reply.
  static constexpr size_t kImageBufferSize = 0x40000;

  // Takes the cameras of the registry as they are now: they are the ones served live.
  dvrServerThread(dvrServerBoard* board, dvrDeviceRegistry* registry, std::unique_ptr<dvrSocket> socket);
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
  bool IsLoggedIn() const { return loggedIn_.load(); }
  // Where the connection is on its way to a login; the board gives the place of one that has
  // not come far to a new connection when the table is full.
  enum class Phase { kSilent, kSpoke, kChecking, kLoggedIn, kEnding };
  Phase GetPhase() const { return phase_.load(); }
  // Something has arrived from the peer.
  void MarkSpoke();
  // The connection's end is logged only when its accept was, so the two lines stay paired.
  void SetAcceptLogged(bool logged) { acceptLogged_ = logged; }
  // Before Start: the login time runs from the accept, however long it waited for its place.
  void SetAcceptedMs(uint64_t ms) { acceptedMs_ = ms; }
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
  // Milliseconds left of the login time from the accept (0 or less: ran out).
  int64_t LoginMsLeft() const;
  // Logs that the login time ran out; 0.
  int NoLoginInTime();
  // For lines a peer can make happen at will: at most one a second per connection, with the
  // count of those left out.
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
  std::atomic<bool> loggedIn_{false};
  std::atomic<Phase> phase_{Phase::kSilent};
  std::atomic<bool> acceptLogged_{true};
  dvr::RateLimitedLog peerLog_;
  std::unique_ptr<dvrPlayback> playback_;
  std::vector<Served> served_;
  int keyFrameRate_ = dvrProtocol::kDefaultKeyFrameRate;
  int quality_ = dvrProtocol::kDefaultQuality;
  dvrServerTimeouts timeouts_;
  uint64_t acceptedMs_ = 0;
  std::atomic<bool> started_{false};
  std::atomic<int64_t> finalCpuNs_{-1};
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

  dvrServerBoard();
  // Ends every connection (asked to stop, woken, joined) before the listener goes.
  ~dvrServerBoard() override;

  // Listens on "port" (every IPv4 address unless DVR_SERVER_ADDRESS names one). Port 0: no
  // listener, 1. A port that cannot be listened on is logged and gives 0.
  int Open() override;
  int GetInputCount() override { return 0; }
  int SetSetting(const dvrCommandArgs& args) override;
  const char* GetTypeName() override { return "server"; }
  // GUI thread: joins ended connection threads, runs the lines peers forwarded (in order),
  // accepts the pending connections while the table has room.
  void Poll() override;

  // Accepts one pending connection. A peer address that already has as many connections waiting
  // for their login as it may is turned away: the connection is closed at once, 0. In a full
  // table the new connection takes the place of one that has not logged in (below).
  int AcceptConnection();
  // 1 when the thread was in the table; its entry leaves it, the rest keep their order.
  int RemoveConnection(dvrServerThread* thread);

  // A line a peer sent, for Poll to run on the GUI thread. While that connection already has its
  // share waiting, waits until the tick has taken them; false (nothing queued) when stop is set.
  bool QueueCommand(const dvrServerThread* from, std::string line, const std::atomic<bool>& stop);
  // Wakes the connections waiting in QueueCommand to look at their stop flags.
  void WakeQueued();
  // For lines about an address that any peer can make happen at will (connects and closes):
  // at most two a second per address (a client opens two connections), with the count of
  // those left out. False when the line was left out.
  bool LogForAddress(const std::string& address, const std::string& message);

  // Lines waiting for the tick, and lines run since the board was made (tests).
  size_t QueuedLineCount();
  uint64_t GetLinesRun() const { return linesRun_.load(); }
  int GetConnectionCount() const;
  // Connections accepted since the board was made.
  uint64_t GetAcceptedCount() const { return accepted_.load(); }
  uint16_t GetListeningPort() const;
  void SetTimeouts(const dvrServerTimeouts& t);
  dvrServerTimeouts GetTimeouts() const;
  dvrLoginGuard& LoginGuard() { return loginGuard_; }
  dvrLiveChannels& LiveChannels() { return live_; }
  // CPU time of every connection thread, ended or running (nanoseconds).
  int64_t ConnectionCpuNs() const;
  // The table in order (tests).
  std::vector<dvrServerThread*> ConnectionTable() const;

 private:
  static constexpr uint64_t kTurnedAwayLogMs = 10000;
  // Accepted while the table was full: no thread, only the socket.
  static constexpr size_t kMaxParked = 256;
  static constexpr uint64_t kParkedSilentMs = 200;
  struct Parked {
    std::unique_ptr<dvrSocket> socket;
    std::string peer;
    uint64_t acceptedMs = 0;
  };

  int WaitingLimit();
  // Gives the accepted socket a thread and a place in the table, or parks it; 1 when placed.
  int Place(std::unique_ptr<dvrSocket> socket, const std::string& peer, bool spoke, uint64_t acceptedMs);
  void Park(std::unique_ptr<dvrSocket> socket, const std::string& peer, uint64_t acceptedMs);
  // Places the parked connections that have spoken where there is room; closes those past their wait.
  void ServeParked();
  // Under mutex_: the connection whose place a new one may take, or null. Never one logged in
  // or in its password check; first one refused, then one silent since its accept, then one
  // that has spoken; within that from the address holding the most, the longest waiting.
  std::vector<std::shared_ptr<dvrServerThread>>::iterator GivesWayLocked();
  void EndConnections();
  void JoinEnded();
  void RunQueuedCommands();

  std::unique_ptr<dvrListenSocket> listener_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<dvrServerThread>> connections_;
  std::vector<std::shared_ptr<dvrServerThread>> closing_;  // gave their places, not yet ended
  std::vector<std::shared_ptr<dvrServerThread>> ended_;
  std::mutex queueMutex_;
  std::condition_variable queueRoom_;
  std::deque<std::string> queue_;
  std::map<const dvrServerThread*, size_t> queuedBy_;
  std::mutex addressLogMutex_;
  std::map<std::string, dvr::RateLimitedLog> addressLogs_;
  dvr::RateLimitedLog gaveWayLog_;  // a flood from many addresses makes these
  dvrServerTimeouts timeouts_;
  dvrLoginGuard loginGuard_;
  dvrLiveChannels live_;
  std::atomic<int64_t> endedCpuNs_{0};
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> linesRun_{0};
  std::deque<Parked> parked_;         // GUI thread
  uint64_t turnedAway_ = 0;           // GUI thread
  uint64_t nextTurnedAwayLogMs_ = 0;  // GUI thread
};

// The registry of the connection the calling thread serves; the global one on other threads.
dvrDeviceRegistry* ConnectionRegistry();

// Registers the server board family and the no-decode playback cameras of server connections.
void RegisterServerBoard();
