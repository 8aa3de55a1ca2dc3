#include "capture/capture_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "core/interpreter.h"
#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace {

struct Stored {
  std::vector<uint8_t> payload;
  dvrIndexRecord record;
};

// Stands in for the store: answers from a script (then `otherwise`) and keeps what it took.
class FakeStore {
 public:
  explicit FakeStore(std::deque<int> script = {}, int otherwise = 1) : script_(std::move(script)), otherwise_(otherwise) {
    SetFrameQueue([this](const uint8_t* p, const dvrIndexRecord& r, uint32_t len) { return Take(p, r, len); });
  }
  ~FakeStore() { SetFrameQueue(nullptr); }
  int Take(const uint8_t* p, const dvrIndexRecord& r, uint32_t len) {
    std::lock_guard<std::mutex> lock(m_);
    ++calls_;
    int answer = otherwise_;
    if (!script_.empty()) {
      answer = script_.front();
      script_.pop_front();
    }
    if (answer == 1) frames_.push_back({std::vector<uint8_t>(p, p + len), r});
    return answer;
  }
  std::vector<Stored> Frames() {
    std::lock_guard<std::mutex> lock(m_);
    return frames_;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }

 private:
  std::mutex m_;
  std::deque<int> script_;
  int otherwise_;
  int calls_ = 0;
  std::vector<Stored> frames_;
};

// Polls until the condition holds; the test's own time-out is the limit that matters.
template <typename F>
bool Eventually(F f, int seconds = 60) {
  const uint64_t end = dvr::MonotonicMs() + static_cast<uint64_t>(seconds) * 1000;
  while (!f()) {
    if (dvr::MonotonicMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::shared_ptr<dvrCamera> Camera(const char* id, int input = 2, int rate = 25) {
  auto board = std::make_shared<dvrBoard>();
  board->SetName("b");
  auto cam = std::make_shared<dvrCamera>(board, rate, 1);
  EXPECT_EQ(cam->Attach(input), 1);
  cam->SetId(id);
  EXPECT_EQ(cam->Setup(), 1);
  return cam;
}

// The next grab is due one period after the last one was due; a camera that fell behind catches
// up by one picture at most; a rate of 0 pauses 10 ms after each picture.
TEST(CaptureThread, NextGrabIsDueOnePeriodAfterTheLast) {
  using ms = std::chrono::milliseconds;
  using us = std::chrono::microseconds;
  const dvrCaptureThread::Clock::time_point t{std::chrono::hours(1)};
  struct Case {
    int rate;
    us nowAfterDue;  // when the picture due at t was done
    us nextAfterDue;
  };
  const Case cases[] = {
      {25, ms(5), ms(40)},       {25, ms(39), ms(40)},   {25, ms(70), ms(40)},  // on time or late within a period
      {25, ms(100), ms(60)},     {25, ms(5000), ms(4960)},                     // far behind: one period of catch-up
      {30, ms(1), us(33333)},    {12, ms(1), us(83333)}, {1, ms(790), ms(1000)},
      {0, ms(7), ms(17)},        {-3, ms(7), ms(17)},
  };
  for (const auto& c : cases) {
    const auto next = dvrCaptureThread::NextDue(t, t + c.nowAfterDue, c.rate);
    EXPECT_EQ(std::chrono::duration_cast<us>(next - t).count(), c.nextAfterDue.count())
        << c.rate << " fps, done " << c.nowAfterDue.count() << " us after its due time";
  }
}

// The grabs a hand-over to the store made the camera pass over: the grid slots between the last
// grab and the next, as far as the time in the store covers them; none at a rate of 0 or without
// time in the store.
TEST(CaptureThread, GrabsPassedOverWhileInTheStoreAreTheStoresOnly) {
  using ms = std::chrono::milliseconds;
  const dvrCaptureThread::Clock::time_point t{std::chrono::hours(1)};
  struct Case {
    int rate;
    ms done;  // when the pass that began at t was over
    ms held;  // of it in the store's calls
    int missed;
  };
  const Case cases[] = {
      {25, ms(39), ms(30), 0},     {25, ms(70), ms(70), 0},      // within the catch-up
      {25, ms(120), ms(110), 1},   {25, ms(5000), ms(5000), 123},  // slots 40 .. 4920 passed over
      {25, ms(5000), ms(400), 10}, {25, ms(5000), ms(0), 0},       // a slow grab is not the store's
      {10, ms(1000), ms(1000), 8}, {0, ms(5000), ms(5000), 0},
  };
  for (const auto& c : cases) {
    const auto next = dvrCaptureThread::NextDue(t, t + c.done, c.rate);
    EXPECT_EQ(dvrCaptureThread::MissedGrabs(t, next, c.held, c.rate), c.missed)
        << c.rate << " fps, done after " << c.done.count() << " ms, " << c.held.count() << " ms in the store";
  }
}

// A board that waits for each picture, as boards do that deliver at their own pace, and notes when
// each picture was taken.
class WaitingBoard : public dvrBoard {
 public:
  explicit WaitingBoard(unsigned waitMs) : waitMs_(waitMs) { SetName("w"); }
  int GetImage(int input, dvrImageBuffers* buffers) override {
    if (waitMs_ && !dvrCaptureThread::PauseHere(waitMs_)) return 0;
    {
      std::lock_guard<std::mutex> lock(m_);
      taken_.push_back(std::chrono::steady_clock::now());
    }
    return dvrBoard::GetImage(input, buffers);
  }
  size_t Taken() {
    std::lock_guard<std::mutex> lock(m_);
    return taken_.size();
  }
  // The median time between two pictures, in milliseconds: a late wake-up here and there moves it
  // little, the pause a thread adds to every picture moves it all.
  double MedianIntervalMs() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<double> d;
    for (size_t i = 1; i < taken_.size(); ++i)
      d.push_back(std::chrono::duration<double, std::milli>(taken_[i] - taken_[i - 1]).count());
    std::sort(d.begin(), d.end());
    return d.empty() ? 0 : d[d.size() / 2];
  }

 private:
  unsigned waitMs_;
  std::mutex m_;
  std::vector<std::chrono::steady_clock::time_point> taken_;
};

// The camera runs at its set rate: the grab and the store's hand-over come out of the period, and
// a board that waits longer than a period for its picture simply sets the pace.
TEST(CaptureThread, CamerasRunAtTheirSetRate) {
  struct Case {
    unsigned grabMs;
    int rate;
    double lowMs, highMs;  // the median interval between pictures
  };
  // Paced by a pause after each picture, as before, these would be about 175, 120 and 240 ms.
  const Case cases[] = {
      {0, 5, 188, 212},
      {30, 10, 88, 112},
      {150, 10, 145, 205},
  };
  for (const auto& c : cases) {
    FakeStore store;
    auto board = std::make_shared<WaitingBoard>(c.grabMs);
    auto cam = std::make_shared<dvrCamera>(board, c.rate, 1);
    ASSERT_EQ(cam->Attach(0), 1);
    cam->SetId("paced");
    ASSERT_EQ(cam->Setup(), 1);
    ASSERT_EQ(cam->StartCapture(), 1);
    ASSERT_TRUE(Eventually([&] { return board->Taken() >= 12; }));
    cam->StopCapture();
    EXPECT_GT(cam->GetStatistics().stored.load(), 0);
    const double median = board->MedianIntervalMs();
    EXPECT_GE(median, c.lowMs) << c.rate << " fps, grab " << c.grabMs << " ms";
    EXPECT_LE(median, c.highMs) << c.rate << " fps, grab " << c.grabMs << " ms";
  }
}

TEST(CaptureThread, IndexRecordsCarryInputTailTimeAndSize) {
  struct tm when {};
  when.tm_year = 124;
  when.tm_mon = 1;
  when.tm_mday = 29;
  when.tm_hour = 23;
  when.tm_min = 58;
  when.tm_sec = 7;
  when.tm_isdst = -1;
  const time_t t = mktime(&when);
  struct Case {
    int input;
    const char* id;
    const char tail[4];
  };
  const Case cases[] = {
      {0, "cam01", {'a', 'm', '0', '1'}},
      {31, "ab", {0, 0, 'a', 'b'}},
      {300, "gate", {'g', 'a', 't', 'e'}},
  };
  for (const auto& c : cases) {
    dvrIndexRecord r = dvrCaptureThread::BuildIndexRecord(c.input, 1, c.id, 704, 576, t, 0x12345);
    EXPECT_EQ(r.input, c.input & 0xFF) << c.id;
    EXPECT_EQ(std::memcmp(r.idTail, c.tail, 4), 0) << c.id;
    EXPECT_EQ(r.keyFrame, 1);
    EXPECT_EQ(r.date.year, 124);
    EXPECT_EQ(r.date.month, 1);
    EXPECT_EQ(r.date.day, 29);
    EXPECT_EQ(r.hour, 23);
    EXPECT_EQ(r.minute, 58);
    EXPECT_EQ(r.second, 7);
    EXPECT_EQ(r.dataOffset, 0u);
    EXPECT_EQ(r.tick, 0x2345);
    EXPECT_EQ(r.width, 704);
    EXPECT_EQ(r.height, 576);
  }
}

TEST(CaptureThread, BlocksHoldCodeMotionBitsAndPictureWithinTheirLimit) {
  dvrImageBuffers buffers;
  ASSERT_TRUE(buffers.Init(352, 288, DVR_PIXEL_UYVY, 2));
  uint8_t* grid = buffers.GetBuffer(DVR_BUF_MOTION);
  grid[0] = 200;  // cell 0 above the threshold: bit 0 of byte 0
  grid[9] = 50;   // cell 9: bit 1 of byte 1
  std::vector<uint8_t> block(dvrCaptureThread::kBlockSize);
  struct Case {
    int size;
    uint32_t length;
  };
  const Case cases[] = {{0, 202}, {1000, 1202}, {DVR_MAX_RECORDED_PICTURE, 0x1FFFC}, {DVR_MAX_RECORDED_PICTURE + 1, 0},
                        {DVR_MAX_COMPRESSED_SIZE, 0}};
  for (const auto& c : cases) {
    std::memset(buffers.GetCompressed(), 0x5A, DVR_MAX_COMPRESSED_SIZE);
    buffers.SetCompressedSize(c.size);
    const uint32_t len = dvrCaptureThread::BuildBlock(buffers, "FMPG", block.data(), block.size());
    EXPECT_EQ(len, c.length) << c.size;
    if (!len) continue;
    EXPECT_EQ(std::memcmp(block.data(), "FMPG", 4), 0);
    EXPECT_EQ(block[4], 0x01);
    EXPECT_EQ(block[5], 0x02);
    EXPECT_EQ(block[201], 0x00);
    if (c.size) {
      EXPECT_EQ(block[len - 1], 0x5A);
    }
  }
}

TEST(CaptureThread, RecordsEncodedPicturesWithTheirRecords) {
  FakeStore store;
  auto cam = Camera("cam01", 7);
  ASSERT_EQ(cam->StartCapture(), 1);
  ASSERT_TRUE(Eventually([&] { return store.Frames().size() >= 3; }));
  cam->StopCapture();
  const auto frames = store.Frames();
  const dvrCameraStats& s = cam->GetStatistics();
  EXPECT_EQ(static_cast<size_t>(s.stored.load()), frames.size());
  EXPECT_GE(s.encoded.load(), s.stored.load());
  EXPECT_EQ(s.droppedQueueFull.load(), 0);
  EXPECT_GT(s.lastSize.load(), 0);
  EXPECT_GT(s.averageSize.load(), 0);
  EXPECT_GT(s.fps.load(), 0.0f);
  for (const auto& f : frames) {
    EXPECT_EQ(f.record.input, 7);
    EXPECT_EQ(std::memcmp(f.record.idTail, "am01", 4), 0);
    EXPECT_EQ(f.record.width, 352);
    EXPECT_EQ(f.record.height, 288);
    EXPECT_EQ(f.record.keyFrame, 1);
    ASSERT_GT(f.payload.size(), 202u);
    EXPECT_EQ(std::memcmp(f.payload.data(), "FMPG", 4), 0);
  }
  // Every payload decodes to a picture of the camera's size.
  dvrImageBuffers out;
  ASSERT_TRUE(out.Init(352, 288, DVR_PIXEL_RGB24, 2));
  dvrFmpgCompressor decoder(&out, DVR_COMPRESS_DECODE);
  ASSERT_EQ(decoder.Open(), 1);
  for (const auto& f : frames) {
    const size_t n = f.payload.size() - 202;
    std::memcpy(out.GetCompressed(), f.payload.data() + 202, n);
    out.SetCompressedSize(static_cast<int>(n));
    EXPECT_EQ(decoder.Decode(), 1);
  }
}

TEST(CaptureThread, DropsAreCountedNeverReportedAsStored) {
  struct Case {
    std::deque<int> script;
    int otherwise;
    int stored;  // at least
    int dropped;  // at least
  };
  const Case cases[] = {
      {{}, 0, 0, 3},            // queue full every time
      {{2, 2, 2, 1}, 0, 1, 1},  // busy three times, then taken: one frame, four calls
  };
  for (const auto& c : cases) {
    dvrtest::LogCapture log;
    FakeStore store(c.script, c.otherwise);
    auto cam = Camera("cam");
    ASSERT_EQ(cam->StartCapture(), 1);
    ASSERT_TRUE(Eventually([&] {
      return cam->GetStatistics().stored.load() >= c.stored && cam->GetStatistics().droppedQueueFull.load() >= c.dropped;
    }));
    cam->StopCapture();
    const auto& s = cam->GetStatistics();
    EXPECT_EQ(static_cast<size_t>(s.stored.load()), store.Frames().size());
    if (c.stored == 0) {
      EXPECT_EQ(s.stored.load(), 0);
      EXPECT_EQ(s.motionFlag.load(), 0);
    } else {
      EXPECT_GE(store.Calls(), 4);
    }
    EXPECT_TRUE(log.Contains("not recorded (the store's queue is full)"));
  }
}

// A store whose writer is stuck in a write, as on a disk that stopped answering: it takes frames
// into its slots until they are full, then answers as the store does while its writer runs (a
// wait of up to 10 ms for a free slot, then 2). Release lets the writer drain the slots.
class StalledWriterStore {
 public:
  static constexpr int kSlots = 8;
  StalledWriterStore() : writer_([this] { Drain(); }) {
    SetFrameQueue([this](const uint8_t*, const dvrIndexRecord&, uint32_t) { return QueueFrame(); });
  }
  ~StalledWriterStore() {
    SetFrameQueue(nullptr);
    {
      std::lock_guard<std::mutex> lock(m_);
      ending_ = true;
    }
    cv_.notify_all();
    writer_.join();
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stalled_ = false;
    }
    cv_.notify_all();
  }
  int Written() {
    std::lock_guard<std::mutex> lock(m_);
    return written_;
  }

 private:
  int QueueFrame() {
    std::unique_lock<std::mutex> lock(m_);
    if (queued_ >= kSlots &&
        !cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return queued_ < kSlots; }))
      return 2;
    ++queued_;
    cv_.notify_all();
    return 1;
  }
  void Drain() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [this] { return ending_ || (!stalled_ && queued_ > 0); });
      if (ending_) return;
      --queued_;
      ++written_;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  int queued_ = 0;
  int written_ = 0;
  bool stalled_ = true;
  bool ending_ = false;
  std::thread writer_;
};

// A stalled disk costs frames, not the camera: each frame waits a bounded time, is counted as
// dropped and the camera goes on grabbing (live picture and motion); the log says so once per
// interval; once the disk answers again, recording resumes.
TEST(CaptureThread, AStalledWriterDropsFramesAndCapturingGoesOn) {
  dvrtest::LogCapture log;
  StalledWriterStore store;
  auto cam = Camera("cam");
  const dvrCameraStats& s = cam->GetStatistics();
  ASSERT_EQ(cam->StartCapture(), 1);
  ASSERT_TRUE(Eventually([&] { return s.droppedQueueFull.load() >= 3; }, 20));
  const int tag = cam->GetImage()->GetTag();
  ASSERT_TRUE(Eventually([&] { return cam->GetImage()->GetTag() >= tag + 3; }, 20));
  EXPECT_EQ(s.stored.load(), StalledWriterStore::kSlots);
  EXPECT_EQ(store.Written(), 0);
  int lines = 0;
  for (const auto& l : log.Lines())
    if (l.find("not recorded (the store's queue is full)") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1);
  store.Release();
  ASSERT_TRUE(Eventually([&] { return s.stored.load() >= StalledWriterStore::kSlots + 3; }, 20));
  cam->StopCapture();
  EXPECT_TRUE(Eventually([&] { return store.Written() == s.stored.load(); }, 20));
}

// A board that counts the pictures it hands out.
class CountingBoard : public dvrBoard {
 public:
  CountingBoard() { SetName("count"); }
  int GetImage(int input, dvrImageBuffers* buffers) override {
    const int r = dvrBoard::GetImage(input, buffers);
    if (r) ++grabbed;
    return r;
  }
  std::atomic<int> grabbed{0};
};

// Stands in for a store that is fast, slow or held: each call waits `holdMs` (the first `heldCalls`
// calls) or until Release, answers "busy" for `busyMs` from the first call, then takes the frame.
// It notes how long each call kept the caller.
class SlowStore {
 public:
  SlowStore(unsigned holdMs, int heldCalls, bool holdUntilReleased, unsigned busyMs)
      : holdMs_(holdMs), heldCalls_(heldCalls), untilReleased_(holdUntilReleased), busyMs_(busyMs) {
    SetFrameQueue([this](const uint8_t*, const dvrIndexRecord&, uint32_t) { return Take(); });
  }
  ~SlowStore() {
    Release();
    SetFrameQueue(nullptr);
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  bool Holding() {
    std::lock_guard<std::mutex> lock(m_);
    return holding_;
  }
  int Taken() {
    std::lock_guard<std::mutex> lock(m_);
    return taken_;
  }
  // Each call's time in the store, in milliseconds.
  std::vector<double> Held() {
    std::lock_guard<std::mutex> lock(m_);
    return held_;
  }

 private:
  int Take() {
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_);
    if (!first_) first_ = dvr::MonotonicMs();
    if (calls_++ < heldCalls_) {
      holding_ = true;
      if (untilReleased_)
        cv_.wait(lock, [this] { return released_; });
      else
        cv_.wait_for(lock, std::chrono::milliseconds(holdMs_), [] { return false; });
      holding_ = false;
    }
    int answer = 1;
    if (dvr::MonotonicMs() - first_ < busyMs_) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // as the store waits for a free slot
      lock.lock();
      answer = 2;
    } else {
      ++taken_;
    }
    held_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    return answer;
  }

  const unsigned holdMs_;
  const int heldCalls_;
  const bool untilReleased_;
  const unsigned busyMs_;
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t first_ = 0;
  int calls_ = 0;
  int taken_ = 0;
  bool holding_ = false;
  bool released_ = false;
  std::vector<double> held_;
};

// The sum of the counts in the camera's "not recorded" lines that give this reason.
int LoggedDrops(const dvrtest::LogCapture& log, const std::string& camera, const std::string& reason) {
  int sum = 0;
  const std::string head = "Camera " + camera + ": ";
  const std::string tail = " frame(s) not recorded (" + reason + ").";
  for (const auto& l : log.Lines()) {
    const size_t at = l.find(head);
    if (at == std::string::npos || l.find(tail) == std::string::npos) continue;
    sum += std::atoi(l.c_str() + at + head.size());
  }
  return sum;
}

// Every picture the camera was due to take while it recorded is accounted for: stored, or counted
// and logged as not recorded. A store that holds the capture thread costs the grabs that fall due
// meanwhile (at least the whole periods of its hold, less the one the thread catches up); a busy
// store costs frames, not the camera's pace.
TEST(CaptureThread, FramesTheStoreCouldNotTakeAreCountedAndLogged) {
  struct Case {
    const char* name;
    unsigned holdMs;
    int heldCalls;
    bool untilReleased;
    unsigned busyMs;
  };
  const Case cases[] = {
      {"store fast", 0, 0, false, 0},
      {"store slow", 250, 6, false, 0},
      {"store held, then free", 0, 1, true, 0},
      {"store busy, then free", 0, 0, false, 1500},
  };
  constexpr int kRate = 25;
  constexpr double kPeriodMs = 1000.0 / kRate;
  const std::string kWaited = "the store kept the camera waiting";
  const std::string kFull = "the store's queue is full";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dvrtest::LogCapture log;
    SlowStore store(c.holdMs, c.heldCalls, c.untilReleased, c.busyMs);
    auto board = std::make_shared<CountingBoard>();
    auto cam = std::make_shared<dvrCamera>(board, kRate, 1);
    ASSERT_EQ(cam->Attach(0), 1);
    cam->SetId("tally");
    ASSERT_EQ(cam->Setup(), 1);
    const dvrCameraStats& s = cam->GetStatistics();
    ASSERT_EQ(cam->StartCapture(), 1);
    if (c.untilReleased) {
      ASSERT_TRUE(Eventually([&] { return store.Holding(); }, 20));
      // Held for two seconds at least, whatever the load.
      const uint64_t until = dvr::MonotonicMs() + 2000;
      while (dvr::MonotonicMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      store.Release();
    }
    ASSERT_TRUE(Eventually([&] { return store.Taken() >= 10; }));
    cam->StopCapture();

    // Every picture grabbed had motion and was offered to the store.
    const int grabbed = board->grabbed.load();
    ASSERT_EQ(s.encoded.load(), grabbed);
    EXPECT_EQ(s.stored.load(), store.Taken());
    const int full = LoggedDrops(log, "tally", kFull);
    const int waited = LoggedDrops(log, "tally", kWaited);
    EXPECT_EQ(grabbed, s.stored.load() + full) << log.Text();
    EXPECT_EQ(s.droppedQueueFull.load(), full);
    EXPECT_EQ(s.droppedStoreWait.load(), waited);

    // The grabs the store's holds cost, by the stand-in's own clock.
    int due = 0;
    for (double held : store.Held()) due += std::max(0, static_cast<int>(held / kPeriodMs) - 2);
    EXPECT_GE(waited, due) << log.Text();
    if (c.heldCalls == 0) {
      // A store that answers at once, or busy, costs frames but not the camera's pace: the thread
      // waits for it no longer than its next grab (a preempted thread may still miss a few).
      EXPECT_LT(waited * 4, grabbed) << log.Text();
    } else {
      EXPECT_GT(waited, 0);
    }
    if (c.busyMs) {
      EXPECT_GT(full, 0);
    } else {
      EXPECT_EQ(full, 0) << log.Text();
    }
  }
}

// A board whose pictures are noise from edge to edge: no quantiser brings one under the store's
// limit at 704 x 576.
class NoiseBoard : public dvrBoard {
 public:
  int GetImage(int, dvrImageBuffers* buffers) override {
    uint8_t* p = buffers->GetBuffer(DVR_BUF_CURRENT);
    const size_t n = static_cast<size_t>(buffers->GetPictureBytes());
    for (size_t i = 0; i < n; ++i) {
      seed_ = seed_ * 1103515245u + 12345u;
      p[i] = static_cast<uint8_t>(seed_ >> 16);
    }
    return 1;
  }

 private:
  uint32_t seed_ = 7;
};

// A generic camera at the second size of its list, 704 x 576.
class LargeCamera : public dvrCamera {
 public:
  explicit LargeCamera(std::shared_ptr<dvrBoard> board) : dvrCamera(std::move(board), 25, 1) {
    BuildResolutionChoices();
    GetSettings()->SetInt("resolution", 1);
  }
};

// A camera whose pictures never fit a stored frame is named in the log, not left silent, in the
// user's language from end to end.
class OversizeLine : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(dvrtest::UseLanguage(GetParam())); }
  void TearDown() override { dvrtest::UseLanguage(""); }
  wxInitializer toolkit_;
};

TEST_P(OversizeLine, PicturesThatNeverFitAreCountedAndLoggedForTheirCamera) {
  const bool fi = *GetParam() != '\0';
  dvrtest::LogCapture log;
  FakeStore store;
  auto board = std::make_shared<NoiseBoard>();
  board->SetName("noise");
  auto cam = std::make_shared<LargeCamera>(board);
  ASSERT_EQ(cam->Attach(0), 1);
  cam->SetId("snowcam");
  ASSERT_EQ(cam->Setup(), 1);
  ASSERT_EQ(cam->GetImage()->GetWidth(), 704);
  ASSERT_EQ(cam->StartCapture(), 1);
  ASSERT_TRUE(Eventually([&] { return cam->GetStatistics().droppedOversize.load() >= 2; }));
  cam->StopCapture();
  EXPECT_EQ(cam->GetStatistics().stored.load(), static_cast<int>(store.Frames().size()));
  EXPECT_TRUE(log.Contains(
      fi ? "Kamera snowcam: 1 kuvaa jäi tallentamatta (kuva on suurempi kuin tallennettuun kehykseen mahtuu)."
         : "Camera snowcam: 1 frame(s) not recorded (the picture is larger than a stored frame can hold)."))
      << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Languages, OversizeLine, ::testing::Values("", "fi"));

TEST(CaptureThread, WithoutAStoreFramesAreEncodedAndDropped) {
  SetFrameQueue(nullptr);
  auto cam = Camera("cam");
  ASSERT_EQ(cam->StartCapture(), 1);
  ASSERT_TRUE(Eventually([&] { return cam->GetStatistics().encoded.load() >= 2; }));
  cam->StopCapture();
  EXPECT_EQ(cam->GetStatistics().stored.load(), 0);
}

TEST(CaptureThread, ARemoteCameraIsOnlyGrabbed) {
  FakeStore store;
  auto cam = Camera("cam");
  cam->GetInput().remote = 1;
  cam->GetStatistics().motionLevel = 77;
  cam->GetStatistics().motionFlag = 1;
  ASSERT_EQ(cam->StartCapture(), 1);
  ASSERT_TRUE(Eventually([&] { return cam->GetImage()->GetTag() >= 3; }));
  cam->StopCapture();
  EXPECT_EQ(cam->GetStatistics().encoded.load(), 0);
  EXPECT_EQ(cam->GetStatistics().motionLevel.load(), 77);
  EXPECT_EQ(cam->GetStatistics().motionFlag.load(), 1);
  EXPECT_EQ(store.Calls(), 0);
}

TEST(CaptureThread, ManyCamerasRecordTogetherUnderTheEncodeLock) {
  FakeStore store;
  std::vector<std::shared_ptr<dvrCamera>> cams;
  for (int i = 0; i < 6; ++i) cams.push_back(Camera(("c" + std::to_string(i)).c_str(), i));
  for (auto& c : cams) ASSERT_EQ(c->StartCapture(), 1);
  ASSERT_TRUE(Eventually([&] {
    for (auto& c : cams)
      if (c->GetStatistics().stored.load() < 2) return false;
    return true;
  }));
  for (auto& c : cams) c->StopCapture();
  for (const auto& f : store.Frames()) {
    ASSERT_LT(f.record.input, 6);
    const std::string tail(f.record.idTail + 2, 2);
    EXPECT_EQ(tail, "c" + std::to_string(f.record.input));
  }
}

// The encode lock covers the codec's own work only. A camera whose compressor reports each step:
// with the lock held elsewhere, the picture is still converted; once the codec is done, the result
// is copied, the block built and the frame queued while another thread holds the lock.
class StepCompressor : public dvrFmpgCompressor {
 public:
  StepCompressor(dvrImageBuffers* b, std::function<void()> onFinish)
      : dvrFmpgCompressor(b, DVR_COMPRESS_ENCODE), onFinish_(std::move(onFinish)) {}
  int PrepareEncode() override {
    ++prepared;
    return dvrFmpgCompressor::PrepareEncode();
  }
  int FinishEncode() override {
    onFinish_();
    return dvrFmpgCompressor::FinishEncode();
  }
  std::atomic<int> prepared{0};

 private:
  std::function<void()> onFinish_;
};

class StepCamera : public dvrCamera {
 public:
  StepCamera(std::shared_ptr<dvrBoard> board, std::function<void()> onFinish)
      : dvrCamera(std::move(board), 25, 1), onFinish_(std::move(onFinish)) {}
  int CreateCompressor(int) override {
    // An encoder that fails to open leaves the camera without one, as the camera's own does.
    if (refuseNext) {
      ReplaceCompressor(nullptr);
      steps = nullptr;
      return 0;
    }
    auto c = std::make_unique<StepCompressor>(GetImage(), onFinish_);
    c->SetKeyInterval(1);
    if (!c->Open()) return 0;
    steps = c.get();
    ReplaceCompressor(std::move(c));
    return 1;
  }
  StepCompressor* steps = nullptr;
  bool refuseNext = false;

 private:
  std::function<void()> onFinish_;
};

TEST(CaptureThread, OnlyTheCodecsOwnWorkRunsUnderTheEncodeLock) {
  FakeStore store;
  std::mutex m;
  std::condition_variable cv;
  bool finishing = false, otherHolds = false;
  // The first result waits until another thread has taken the lock (bounded, so a lock held
  // across this step fails the test instead of hanging it).
  auto onFinish = [&] {
    std::unique_lock<std::mutex> lock(m);
    if (finishing) return;
    finishing = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return otherHolds; });
  };
  auto board = std::make_shared<dvrBoard>();
  board->SetName("b");
  auto cam = std::make_shared<StepCamera>(board, onFinish);
  ASSERT_EQ(cam->Attach(0), 1);
  cam->SetId("steps");
  ASSERT_EQ(cam->Setup(), 1);
  ASSERT_NE(cam->steps, nullptr);

  std::unique_lock<std::mutex> encode(dvrCaptureThread::EncodeLock());
  ASSERT_EQ(cam->StartCapture(), 1);
  EXPECT_TRUE(Eventually([&] { return cam->steps->prepared.load() >= 1; }, 20)) << "converted under the lock";
  EXPECT_EQ(cam->GetStatistics().encoded.load(), 0);
  encode.unlock();

  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return finishing; }));
  }
  // Taken while the result is still to be copied: the encoding thread let it go first.
  const uint64_t until = dvr::MonotonicMs() + 5000;
  while (!encode.try_lock() && dvr::MonotonicMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(encode.owns_lock());
  {
    std::lock_guard<std::mutex> lock(m);
    otherHolds = true;
  }
  cv.notify_all();
  EXPECT_TRUE(Eventually([&] { return !store.Frames().empty(); }, 20)) << "block built under the lock";
  encode.unlock();
  cam->StopCapture();
  EXPECT_GE(cam->GetStatistics().stored.load(), 1);
}

// A new quality while capturing re-creates the encoder, with the thread waiting for the encode
// lock on a picture it has prepared: when the new one fails to open the camera has none, and the
// prepared picture is dropped; when it opens, the next pictures are recorded with it.
TEST(CaptureThread, AnEncoderReplacedDuringTheWaitForTheEncodeLockIsNotUsedForThePreparedPicture) {
  struct Case {
    const char* name;
    bool opens;
  };
  for (const Case c : {Case{"fails", false}, Case{"opens", true}}) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    auto board = std::make_shared<dvrBoard>();
    board->SetName("b");
    auto cam = std::make_shared<StepCamera>(board, [] {});
    ASSERT_EQ(cam->Attach(0), 1);
    cam->SetId("requality");
    ASSERT_EQ(cam->Setup(), 1);
    ASSERT_NE(cam->steps, nullptr);
    StepCompressor* first = cam->steps;

    std::unique_lock<std::mutex> encode(dvrCaptureThread::EncodeLock());
    ASSERT_EQ(cam->StartCapture(), 1);
    ASSERT_TRUE(Eventually([&] { return first->prepared.load() >= 1; }, 20));
    cam->refuseNext = !c.opens;
    dvrCommandArgs line;
    dvrCommandInterpreter::Tokenize("set camera requality compress int 3", line);
    cam->SetSetting(line);
    EXPECT_EQ(cam->GetCompressor() != nullptr, c.opens);
    encode.unlock();
    if (c.opens) {
      EXPECT_TRUE(Eventually([&] { return !store.Frames().empty(); }, 20));
    }
    cam->StopCapture();
    if (!c.opens) {
      EXPECT_TRUE(store.Frames().empty());
    }
  }
}

}  // namespace
