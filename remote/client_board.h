// The network client board: another recorder's cameras as a board of this one. The control
// connection carries one request at a time (settings, dome lines, remote playback); the receiver
// thread alone fetches live pictures on the data connection. Connecting runs on a worker thread;
// the board's Poll, on the GUI thread, builds the cameras or shows why it failed.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/virtual_camera.h"
#include "remote/protocol.h"
#include "store/playback.h"

class dvrSocket;
class dvrClientBoard;

// Where a picture passes from the receiver to a client camera's capture thread. The receiver
// writes every field and then sets ready (release, and notifies it, so a reader may wait on it);
// the camera reads them after seeing ready (acquire), clears it when done and tells the receiver
// (dvrClientBoard::NotifySlotFreed).
struct dvrImageSlot {
  char id[dvrProtocol::kCameraIdField] = {};
  uint32_t width = 0, height = 0, format = 0, size = 0, keyFrame = 0;
  std::vector<uint8_t> data = std::vector<uint8_t>(dvrProtocol::kMaxLivePicture);
  std::atomic<uint32_t> ready{0};
};

// Time-outs and pauses of a client board (milliseconds); tests shorten them.
struct dvrClientTimeouts {
  int connectMs = dvrProtocol::kConnectTimeoutMs;
  int blockMs = dvrProtocol::kBlockTimeoutMs;
  // A camera the server answers {0} for is asked again after this long.
  int emptyRetryMs = 1000;
};

// The receiver: fetches a picture for every subscribed slot that is not ready, into its own
// buffer, and copies it into the slot only while that slot is still subscribed.
class dvrClientThread {
 public:
  static constexpr int kSubscriptions = 32;
  static constexpr int kMaxFailures = 128;
  // The pause after a pass whose exchanges failed; a pass with nothing to fetch waits for a slot.
  static constexpr int kPauseMs = 3;
  // How long Stop lets an exchange finish before it cuts it.
  static constexpr int kGoodbyeWaitMs = 1000;

  dvrClientThread(dvrClientBoard* board, std::unique_ptr<dvrSocket> data);
  ~dvrClientThread();
  void Start();
  // From any thread but its own: the loop ends, an exchange in progress gets a moment to finish
  // (then it fails), joined; a connection still in step is ended with request 99.
  void Stop();
  // Ended by itself (too many failures, or a reply out of step).
  bool HasGivenUp() const { return gaveUp_.load(); }

  // The bandwidth step: once a second the delay after each picture grows or shrinks by 5 ms.
  static int NextDelay(int delayMs, uint64_t bytes, uint64_t elapsedMs, int limitKbps);
  int GetDelayMs() const { return delayMs_.load(); }

 private:
  enum class Fetch { kOk, kEmpty, kFailed, kOutOfStep };
  void Entry();
  Fetch FetchImage(int index, const std::string& id);
  bool Pause(int ms);
  // Until a subscribed slot can take a picture or a camera's retry falls due; false when stopped.
  bool WaitForSlot();

  dvrClientBoard* board_;
  std::unique_ptr<dvrSocket> data_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gaveUp_{false};
  bool exited_ = false;  // under waitMutex_
  bool inStep_ = true;   // no exchange cut off half-way; the thread's own, read after the join
  std::mutex waitMutex_;
  std::condition_variable wake_;
  uint64_t retryAtMs_[kSubscriptions] = {};
  std::vector<uint8_t> buffer_;
  uint64_t bytes_ = 0;
  uint64_t checkMs_ = 0;
  std::atomic<int> delayMs_{0};
};

// One camera of the remote recorder.
class dvrClientCamera : public dvrCamera {
 public:
  dvrClientCamera(std::shared_ptr<dvrBoard> board, int frameRate);
  ~dvrClientCamera() override;

  int Grab() override;
  int SetBrightness(int value) override;
  int SetContrast(int value) override;
  int SetSharpness(int value) override;
  int SetColor(int value) override;
  int CreateCompressor(int type) override;
  int SetSetting(const dvrCommandArgs& args) override;
  int DomeCommand(const dvrCommandArgs& args) override;
  void BuildResolutionChoices() override;
  void BuildFormatChoices() override;

  void SetRemoteId(std::string_view id);
  std::string GetRemoteId() const;
  void SetActive(int on) { active_ = on ? 1 : 0; }
  int IsActive() const { return active_.load(); }
  dvrImageSlot& Slot() { return *slot_; }
  // The line sent for a dome command: the dome word and its arguments after the remote camera.
  static std::string DomeLine(const dvrCommandArgs& args, const std::string& remoteId);

 private:
  dvrClientBoard* Board() const;
  int Forward(const std::string& line);
  int RebuildForSize(int width, int height);

  mutable std::mutex remoteMutex_;
  std::string remoteId_;
  std::unique_ptr<dvrImageSlot> slot_ = std::make_unique<dvrImageSlot>();
  std::atomic<int> active_{0};
  // A new decoder takes nothing before a key frame: a picture of the chain it never saw would
  // only decode as damage.
  std::atomic<bool> awaitKey_{true};
};

class dvrClientBoard : public dvrBoard, public dvrPlaybackClient, public dvrRemoteFrameSource {
 public:
  dvrClientBoard();
  ~dvrClientBoard() override;

  int Open() override { return 1; }
  int GetInputCount() override { return remoteCount_.load(); }
  int GetCameraModel(int input) override { return kModelClient; }
  int SetSetting(const dvrCommandArgs& args) override;
  const char* GetTypeName() override { return "Client"; }
  // GUI thread: applies a finished connect (cameras built, receiver started, or "lastmsg"),
  // disconnects a lost board, runs a pending "autoconnect".
  void Poll() override;

  // Starts a connect on the worker thread; 0 when one is already running.
  int StartConnect();
  // Any thread but the GUI thread: starts a connect unless connected and waits for its
  // network part; true when the control connection is logged in.
  bool ConnectAndWait();
  // GUI thread.
  int Disconnect();
  bool IsConnected() const { return connected_.load(); }
  bool IsConnecting() const { return connecting_.load(); }
  bool IsLost() const { return lost_.load(); }
  // Counts the connections made: what was begun on one connection (a remote viewer's playback,
  // which the server keeps per connection) cannot go on over the next.
  uint64_t GetConnectionNumber() const { return connection_.load(); }
  // Marks the board lost: requests fail at once and Poll disconnects it.
  void MarkLost();
  // GUI thread. The connects whose end Poll has applied (the cameras built, or "lastmsg" telling
  // why not): a window that asked for a connect waits for this number to move.
  uint64_t GetEndedConnects() const { return ended_; }
  bool LastConnectSucceeded() const { return lastOk_; }
  // The last ended connect was dropped by Disconnect before it was made.
  bool LastConnectCancelled() const { return cancelled_; }
  // The server's own text when it refused the last ended connect's login; empty otherwise.
  const std::string& GetRefusal() const { return refusal_; }
  void SetLastMessage(const std::string& text);
  // Any thread: the connect worker and the receiver read them while they run.
  void SetTimeouts(const dvrClientTimeouts& t);
  dvrClientTimeouts GetTimeouts() const;

  // The password for a login, decrypted; false (logged) when it cannot be.
  bool LoginPassword(std::string& clear);

  // Control-connection requests; 1 on success.
  int SendCommand(const std::string& line);
  int ReadIndexRecord(dvrIndexRecord& record, int drive, int page, uint32_t frame);
  int ReadFrameData(uint8_t* buffer, uint32_t& length, int drive, int page, uint32_t offset, size_t capacity);
  int ListRecordedDays(dvrDateSlot* days, int& count);
  int PlaybackCommand(int code);
  // One remote playback step (139, 14) and its position list (109).
  int ListPlaybackItems(dvrPositionEntry* list, uint32_t& count);
  int ReadPlaybackList(dvrPositionEntry* list, uint32_t& count);
  int SendPlaybackPosition(const dvrPositionEntry& entry);
  int ReceivePlaybackPosition(dvrPositionEntry& entry);
  int SeekHourMinute(int hour, int minute);

  // dvrPlaybackClient
  int LoadDayIndex(const dvrRecordDate& date, dvrDayBlock& block, dvrDayCounts& counts,
                   dvrDayCounts* inputCounts) override;
  int SeekTime(int hour, int minute) override { return SeekHourMinute(hour, minute); }
  int SendPosition(const dvrPositionEntry& p) override { return SendPlaybackPosition(p); }
  int ReceivePosition(dvrPositionEntry& p) override { return ReceivePlaybackPosition(p); }
  int Control(int code) override { return PlaybackCommand(code); }
  // The engine makes its step (139, 14) itself: only the list.
  int FetchPositionList(dvrPositionEntry* list, uint32_t& count) override { return ReadPlaybackList(list, count); }
  int FetchIndexRecord(const dvrStorePosition& position, dvrIndexRecord& record) override {
    return ReadIndexRecord(record, position.drive, position.page, position.frame);
  }
  int ListDays(dvrDateSlot* days, int& count) override { return ListRecordedDays(days, count); }
  // dvrRemoteFrameSource
  int ReadRemoteFrameData(int drive, int page, uint32_t offset, uint8_t* buffer, uint32_t& length,
                          size_t capacity) override {
    return ReadFrameData(buffer, length, drive, page, offset, capacity);
  }

  // The subscription table (one lock for every client board): a slot is fetched for while
  // subscribed; 0 when not connected, no receiver runs, the slot is already in or none is free.
  int Subscribe(const char* id, dvrImageSlot* slot);
  int Unsubscribe(dvrImageSlot* slot);
  int SubscriptionCount() const;
  static std::mutex& SubscriptionLock();
  // Told, under SubscriptionLock, whenever a slot may take a picture again: its camera took the
  // picture, it was subscribed, or a receiver is stopping. Receivers with nothing to fetch wait on it.
  static std::condition_variable& SlotFreed();
  static void NotifySlotFreed();
  int GetBandwidthLimit() { return GetSettings()->GetInt("bwlimit"); }

  // The local identifier of a remote camera: "<ident>_<last four>", numbered before the tail
  // when taken; empty (logged) for a remote identifier that cannot be used.
  static std::string LocalIdentifier(const std::string& ident, const std::string& remoteId,
                                     const std::function<bool(const std::string&)>& taken);
  // The lines of a server's settings script this board runs for a camera: "set camera tmpID
  // <key> ..." for keys of the camera's table other than "resolution", "format" and "vcam".
  static std::vector<std::string> AcceptedScriptLines(const std::string& script, const dvrSettingTable& table);

 private:
  struct RemoteCamera {
    dvrProtocol::CameraRecord record;
    std::string script;
  };
  struct Outcome {
    bool ok = false;
    std::string message;
    std::string refusal;  // the server's text, when it refused a login
    std::unique_ptr<dvrSocket> control, data;
    std::vector<RemoteCamera> cameras;
  };
  void ConnectWork();
  bool RunConnect(Outcome& out);
  void ApplyOutcome(Outcome& out);
  void StopReceiver();
  // Disconnect; endsConnect: a connect it drops counts as ended (cancelled).
  // lost: the server went; that was said instead of the disconnect.
  int Close(bool endsConnect, bool lost = false);
  void JoinWorker();
  std::unique_ptr<dvrSocket> OpenConnection(Outcome& out);
  bool Login(dvrSocket& s, Outcome* out);
  bool LoadCameraList(dvrSocket& s, Outcome& out);

  // Under requestMutex_: header and status on the control connection.
  bool Request(uint32_t code, uint32_t arg = 0);
  bool SendOn(dvrSocket& s, const void* data, size_t n);
  bool ReceiveOn(dvrSocket& s, void* data, size_t n);
  // refusal: the server's text of a refused status.
  bool RequestOn(dvrSocket& s, uint32_t code, uint32_t arg, std::string* refusal = nullptr);
  bool ReadStatus(dvrSocket& s, std::string* refusal = nullptr);
  bool ReadParams(dvrProtocol::ParamBlock& p);
  bool WriteParams(const dvrProtocol::ParamBlock& p);
  // A reply out of bounds: logged, the board lost.
  int OutOfStep(const char* what);
  int VersionMismatch();

  friend class dvrClientThread;
  struct Subscription {
    std::string id;
    dvrImageSlot* slot = nullptr;
  };
  Subscription subs_[dvrClientThread::kSubscriptions];  // under SubscriptionLock()
  std::atomic<bool> receiving_{false};

  mutable std::mutex timeoutsMutex_;
  dvrClientTimeouts timeouts_;
  std::mutex requestMutex_;
  std::unique_ptr<dvrSocket> control_;
  std::unique_ptr<dvrClientThread> receiver_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> connecting_{false};
  std::atomic<bool> lost_{false};
  std::atomic<uint64_t> connection_{0};
  std::atomic<int> remoteCount_{0};
  bool constructed_ = false;
  bool autoconnectPending_ = false;
  uint64_t ended_ = 0;
  bool lastOk_ = false;
  bool cancelled_ = false;
  std::string refusal_;

  std::mutex outcomeMutex_;
  std::condition_variable outcomeDone_;
  std::unique_ptr<Outcome> outcome_;
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  // The sockets a running connect uses, so that a stop can wake them.
  std::mutex pendingMutex_;
  std::vector<dvrSocket*> pending_;
};

// Registers family 51 and camera model 50.
void RegisterClientBoard();
// The hook by which "openwindow viewer <board>" connects a client board off the GUI thread.
bool ConnectClientBoardForViewer(const std::shared_ptr<dvrBoard>& board);
