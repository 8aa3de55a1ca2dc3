#include "capture/capture_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"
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

TEST(CaptureThread, PauseIsFourFifthsOfAFrame) {
  const std::pair<int, int> cases[] = {{25, 32}, {30, 26}, {12, 66}, {1, 800}, {0, 10}};
  for (auto [rate, ms] : cases) EXPECT_EQ(dvrCaptureThread::PauseMs(rate), ms) << rate;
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

}  // namespace
