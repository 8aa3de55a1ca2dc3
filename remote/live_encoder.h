// Live pictures for network clients, encoded once per new source picture. Every connection that
// asks for one camera with the same key-frame rate and quality shares one channel: its own thread
// encodes the source's next picture as it arrives, with the channel's recompression camera, once a
// connection has taken the newest encoded picture (or waits for one), and the channel keeps the
// pictures since the newest key frame, so each connection gets the picture after the one it had
// (or the newest key frame when it fell behind) and always decodes an unbroken chain. A request
// thus finds its picture ready, or waits for the source rather than for an encode, and a channel
// nobody asks encodes nothing.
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
#include <tuple>
#include <vector>

class dvrBoard;
class dvrCamera;
class dvrImageBuffers;
class dvrVirtualCamera;

struct dvrLivePicture {
  uint64_t sequence = 0;  // 1, 2, ... within its channel
  int32_t tag = 0;        // the source picture's tag
  int32_t keyFrame = 0;
  uint32_t width = 0, height = 0, format = 0;
  std::vector<uint8_t> bytes;
};

// Where one connection stands in a channel.
struct dvrLiveCursor {
  uint64_t last = 0;  // sequence of the last picture handed out; 0 before the first
};

class dvrLiveChannel {
 public:
  // A chain never grows past this even if the encoder stopped making key frames.
  static constexpr size_t kMaxChain = 128;

  // board: the server board the recompression camera belongs to (not owned by the camera).
  dvrLiveChannel(dvrBoard* board, const std::shared_ptr<dvrCamera>& source, int keyInterval, int quality);
  ~dvrLiveChannel();
  dvrLiveChannel(const dvrLiveChannel&) = delete;
  dvrLiveChannel& operator=(const dvrLiveChannel&) = delete;

  // The next picture for the cursor. When the cursor has the newest picture, waits up to waitMs
  // for the encode of a newer source picture, and encodes the current one again when none came.
  // Null when the source has no picture, the encode failed, or stop became true.
  std::shared_ptr<const dvrLivePicture> Next(dvrCamera& source, dvrLiveCursor& cursor, int waitMs,
                                             const std::atomic<bool>& stop);
  // Ends every wait at once (the waiters then look at their stop flags).
  void WakeAll();

  bool Serves(const std::shared_ptr<dvrCamera>& source) const;
  uint64_t EncodeCount() const { return encodes_.load(); }
  // Encodes made by every channel of the process, and the CPU time of the channels' own threads
  // (benchmarks).
  static uint64_t TotalEncodes();
  static int64_t TotalThreadCpuNs();

 private:
  std::shared_ptr<const dvrLivePicture> Pick(const dvrLiveCursor& cursor) const;  // under mutex_
  // Encodes the source's current picture outside the lock; true when a picture was added.
  bool Encode(std::unique_lock<std::mutex>& lock, dvrCamera& source);
  // The channel's thread: encodes each new source picture while one is wanted.
  void Run();
  std::unique_ptr<dvrVirtualCamera> NewCamera(const std::string& id) const;

  std::weak_ptr<dvrCamera> source_;
  dvrBoard* const board_;
  const int keyInterval_, quality_;
  // The source buffers the last encode read (only while encoding_ is held).
  std::weak_ptr<dvrImageBuffers> encodedFrom_;
  bool sawSource_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<dvrVirtualCamera> camera_;
  std::deque<std::shared_ptr<const dvrLivePicture>> chain_;
  uint64_t nextSequence_ = 1;
  bool encoding_ = false;
  bool haveTag_ = false;
  int32_t lastTag_ = 0;
  uint64_t rounds_ = 0;  // finished encode attempts
  bool lastFailed_ = false;
  // A connection has the newest picture or waits for one: the next source picture is encoded.
  bool wanted_ = false;
  bool ending_ = false;
  std::atomic<uint64_t> encodes_{0};
  std::thread thread_;  // last: it starts once everything above is set
};

// The channels of one server board, found by camera identifier, key-frame rate and quality.
class dvrLiveChannels {
 public:
  explicit dvrLiveChannels(dvrBoard* board) : board_(board) {}
  // The channel for the source with these values; made when none serves it.
  std::shared_ptr<dvrLiveChannel> Get(const std::shared_ptr<dvrCamera>& source, const std::string& id,
                                      int keyInterval, int quality);
  void WakeAll();
  // Channels in use.
  int Count();

 private:
  dvrBoard* board_;
  std::mutex mutex_;
  std::map<std::tuple<std::string, int, int>, std::weak_ptr<dvrLiveChannel>> channels_;
};
