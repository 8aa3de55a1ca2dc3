// The recording store's writer: queue answers, the ring, restart, roll-forward and failures.
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/store/store_fixture.h"

using namespace storetest;

namespace {

constexpr uint32_t kNearEnd = kPageDataLimit - 100000;

dvrStorePosition Pos(int d, int p, uint32_t k) { return {static_cast<uint8_t>(d), 0, static_cast<uint16_t>(p), k}; }

TEST(StoreQueue, AnswersAndLengthBounds) {
  StoreDir dir;
  dir.MakeDrives({{'c', 1}});
  auto big = MakePayload(kMaxStoredLength + 1, 1);
  {
    auto fs = dir.Open(false);  // no writer: the slots only fill
    const dvrIndexRecord r = RecordAt(100);
    struct Case {
      uint32_t length;
      int answer;
    };
    // Lengths the store cannot hold are refused: nothing is stored, and the caller is told so.
    for (Case c : {Case{0, 0}, Case{kMaxStoredLength + 1, 0}, Case{kMaxStoredLength, 1}})
      EXPECT_EQ(fs->QueueFrame(big.data(), r, c.length), c.answer) << c.length;
    EXPECT_EQ(fs->QueueFrame(nullptr, r, 300), 0);
    // 17 more fill 18 of the 20 slots; the 19th frame finds fewer than 3 free.
    for (int i = 1; i < kMaxQueuedFrames; ++i) EXPECT_EQ(Queue(*fs, RecordAt(100 + i), 300, i), 1) << i;
    EXPECT_EQ(fs->QueueFrame(big.data(), r, 300), 0) << "with 18 queued the frame is not taken";
    fs->StartWriter();
    // Destruction drains the queue before the writer ends.
  }
  auto fs = dir.Open(false);
  ASSERT_EQ(fs->GetPageImages(0, 0), static_cast<uint32_t>(kMaxQueuedFrames));
  dvrIndexRecord r;
  ASSERT_TRUE(fs->ReadIndexRecord(r, 0, 0, 0));
  EXPECT_EQ(r.dataOffset, 0u);
  std::vector<uint8_t> buf(kFrameBufferSize);
  uint32_t length = 0;
  ASSERT_TRUE(fs->ReadFrameData(buf.data(), length, 0, 0, r.dataOffset));
  EXPECT_EQ(length, kMaxStoredLength);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + length, big.begin()));
  for (uint32_t k = 1; k < kMaxQueuedFrames; ++k) EXPECT_EQ(SerialAt(*fs, 0, 0, k), k);
  EXPECT_EQ(fs->GetWritePosition().dataOffset, 4 + kMaxStoredLength + 17 * 304u);
}

TEST(StoreQueue, EveryFrameQueuedBeforeStopIsWritten) {
  StoreDir dir;
  dir.MakeDrives({{'c', 1}});
  uint64_t taken = 0;
  {
    auto fs = dir.Open();
    for (int i = 0; i < 200; ++i) taken += Queue(*fs, RecordAt(i), 1000 + i, i) == 1;
  }
  auto fs = dir.Open(false);
  EXPECT_EQ(fs->GetPageImages(0, 0), taken);
  for (uint32_t k = 0; k < taken; k += 37) EXPECT_NE(SerialAt(*fs, 0, 0, k), ~uint64_t{0}) << k;
}

// Producers queue at once while the writer writes several frames at a time and moves on to the
// next page in the middle of a run: each frame is stored once, in each producer's order.
TEST(StoreQueue, ConcurrentProducersAcrossAPageChange) {
  StoreDir dir;
  dir.MakeDrives({{'c', 2}});
  dir.WritePosition(0, 0, 0, kPageDataLimit - 3000000);
  constexpr int kProducers = 6, kEach = 150;
  {
    auto fs = dir.Open();
    std::vector<std::thread> threads;
    for (int t = 0; t < kProducers; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const uint32_t length = i % 7 == 0 ? kMaxStoredLength : 300 + 97 * static_cast<uint32_t>(i % 50);
          EXPECT_EQ(Queue(*fs, RecordAt(i, t), length, uint64_t{1000} * t + i), 1);
        }
      });
    for (auto& th : threads) th.join();
  }
  auto fs = dir.Open(false);
  const uint32_t first = fs->GetPageImages(0, 0), second = fs->GetPageImages(0, 1);
  EXPECT_GT(first, 0u);
  EXPECT_GT(second, 0u);
  ASSERT_EQ(first + second, static_cast<uint32_t>(kProducers * kEach));
  EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 1, second));
  std::vector<int> next(kProducers, 0);
  for (int p = 0; p < 2; ++p)
    for (uint32_t k = 0; k < fs->GetPageImages(0, p); ++k) {
      const uint64_t serial = SerialAt(*fs, 0, p, k);
      ASSERT_NE(serial, ~uint64_t{0}) << "page " << p << " frame " << k;
      const int t = static_cast<int>(serial / 1000);
      ASSERT_LT(t, kProducers);
      EXPECT_EQ(static_cast<int>(serial % 1000), next[t]++) << "page " << p << " frame " << k;
    }
}

// Payload memory whose first read stops the reading thread until Release() fills it in: a
// producer caught in the middle of its copy into a slot. Needs userfaultfd for user-mode faults.
class StalledPayload {
 public:
  explicit StalledPayload(const std::vector<uint8_t>& bytes) : source_(bytes) {
    size_ = (bytes.size() + 4095) / 4096 * 4096;
    uffd_ = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
    if (uffd_ < 0) return;
    uffdio_api api{};
    api.api = UFFD_API;
    void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (::ioctl(uffd_, UFFDIO_API, &api) != 0 || at == MAP_FAILED) return;
    memory_ = static_cast<uint8_t*>(at);
    uffdio_register reg{};
    reg.range = {reinterpret_cast<uint64_t>(memory_), size_};
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    registered_ = ::ioctl(uffd_, UFFDIO_REGISTER, &reg) == 0;
  }
  ~StalledPayload() {
    Release();
    if (memory_) ::munmap(memory_, size_);
    if (uffd_ >= 0) ::close(uffd_);
  }
  bool Usable() const { return registered_; }
  const uint8_t* Data() const { return memory_; }
  // True once a thread is stopped reading the memory.
  bool WaitForReader(int ms) {
    pollfd p{uffd_, POLLIN, 0};
    uffd_msg msg{};
    return ::poll(&p, 1, ms) == 1 && ::read(uffd_, &msg, sizeof msg) == sizeof msg &&
           msg.event == UFFD_EVENT_PAGEFAULT;
  }
  void Release() {
    if (!registered_ || released_) return;
    std::vector<uint8_t> page(size_, 0);
    std::memcpy(page.data(), source_.data(), source_.size());
    uffdio_copy copy{};
    copy.dst = reinterpret_cast<uint64_t>(memory_);
    copy.src = reinterpret_cast<uint64_t>(page.data());
    copy.len = size_;
    released_ = ::ioctl(uffd_, UFFDIO_COPY, &copy) == 0;
  }

 private:
  std::vector<uint8_t> source_;
  size_t size_ = 0;
  int uffd_ = -1;
  uint8_t* memory_ = nullptr;
  bool registered_ = false, released_ = false;
};

// A producer stopped in the middle of its copy holds back nobody else's frames: they are written
// while it waits, and its own frame follows once it is copied in.
TEST(StoreQueue, AFrameStillBeingCopiedHoldsBackNoOther) {
  StoreDir dir;
  dir.MakeDrives({{'c', 1}});
  constexpr uint32_t kLength = 20000;
  constexpr int kOthers = 5;
  StalledPayload stalled(MakePayload(kLength, 77));
  if (!stalled.Usable()) GTEST_SKIP() << "userfaultfd is not available here";
  {
    auto fs = dir.Open();
    int answer = -1;
    std::thread slow([&] { answer = fs->QueueFrame(stalled.Data(), RecordAt(10), kLength); });
    ASSERT_TRUE(stalled.WaitForReader(10000));
    for (int i = 0; i < kOthers; ++i) EXPECT_EQ(Queue(*fs, RecordAt(11 + i, 1), 3000, 100 + i), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs->StoredFrames() < kOthers && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fs->StoredFrames(), static_cast<uint64_t>(kOthers)) << "the frames after the stalled one wait for it";
    stalled.Release();
    slow.join();
    EXPECT_EQ(answer, 1);
  }
  auto fs = dir.Open(false);
  ASSERT_EQ(fs->GetPageImages(0, 0), static_cast<uint32_t>(kOthers + 1));
  for (int i = 0; i < kOthers; ++i) EXPECT_EQ(SerialAt(*fs, 0, 0, i), static_cast<uint64_t>(100 + i)) << i;
  EXPECT_EQ(SerialAt(*fs, 0, 0, kOthers), 77u);
}

// Cameras hand in frames a millisecond or so apart: the writer takes them in batches on its beat
// instead of waking for each one, and every frame is still written in order. The wake-ups are
// held against the beats the stream lasted, so a loaded machine's longer pauses (each frame
// then rightly taken alone) do not count against the writer.
TEST(StoreQueue, TheWriterWakesPerBatchNotPerFrame) {
  StoreDir dir;
  dir.MakeDrives({{'c', 1}});
  constexpr int kFrames = 40;
  {
    auto fs = dir.Open();
    const uint64_t before = fs->WriterWakeups();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(Queue(*fs, RecordAt(i), 2000, i), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs->StoredFrames() < kFrames && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const uint64_t wakes = fs->WriterWakeups() - before;
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(fs->StoredFrames(), static_cast<uint64_t>(kFrames));
    // One wake-up a beat, one more at either end of the stream, and one for a late look.
    const uint64_t beats = static_cast<uint64_t>(lasted.count()) / dvrFileSystem::kBatchBeatMs + 1;
    EXPECT_LE(wakes, beats + 3) << "over " << lasted.count() << " ms";
  }
  auto fs = dir.Open(false);
  ASSERT_EQ(fs->GetPageImages(0, 0), static_cast<uint32_t>(kFrames));
  for (uint32_t k = 0; k < kFrames; ++k) EXPECT_EQ(SerialAt(*fs, 0, 0, k), k);
}

TEST(StorePassive, NoUsableDriveListMeansPassive) {
  struct Case {
    const char* name;
    const char* list;  // nullptr: no drive list at all
  };
  for (Case c : {Case{"missing", nullptr}, Case{"no drives", "###\n"}, Case{"only bad drives", "1\n2\nc\n0\n"}}) {
    StoreDir dir;
    if (c.list) dvrtest::WriteFile(dir.DriveList(), c.list);
    dvrtest::LogCapture log;
    {
      auto fs = dir.Open();
      EXPECT_TRUE(fs->IsPassive()) << c.name;
      EXPECT_FALSE(fs->IsWriterRunning()) << c.name;
      auto p = MakePayload(300, 1);
      EXPECT_EQ(fs->QueueFrame(p.data(), RecordAt(0), 300), 1) << c.name;
      EXPECT_EQ(fs->GetPageImages(0, 0), 0u);
      dvrDateSlot days[4];
      EXPECT_EQ(fs->ListRecordedDays(days, 4), 0);
    }
    EXPECT_TRUE(log.Contains("No filesystem found, working in passive mode")) << c.name;
    EXPECT_FALSE(dir.Exists(kPositionPath)) << c.name;
    EXPECT_FALSE(dir.Exists(kDateTablePath)) << c.name;
  }
}

TEST(StoreRing, PageFullGoesToTheNextPageAtItsStart) {
  // The second frame begins at o = limit - max + 4: L = max - 4 gives o + L == limit and still
  // fits; one byte more begins the next page at offset 0.
  struct Case {
    uint32_t length;
    dvrStorePosition after;
    uint32_t offsetAfter;
  };
  const Case cases[] = {
      {kMaxStoredLength - 4, Pos(0, 0, 2), kPageDataLimit + 4},
      {kMaxStoredLength - 3, Pos(0, 1, 1), 4 + kMaxStoredLength - 3},
  };
  for (const Case& c : cases) {
    StoreDir dir;
    dir.MakeDrives({{'c', 2}});
    dir.WritePosition(0, 0, 0, kPageDataLimit - 2 * kMaxStoredLength);
    {
      auto fs = dir.Open();
      ASSERT_EQ(Queue(*fs, RecordAt(0), kMaxStoredLength, 1), 1);
      ASSERT_EQ(Queue(*fs, RecordAt(1), c.length, 2), 1);
    }
    dvrtest::LogCapture log;
    auto fs = dir.Open(false);
    EXPECT_FALSE(log.Contains("refused")) << "the saved position is valid: " << c.length;
    dvrWritePosition w = fs->GetWritePosition();
    EXPECT_TRUE(w.position == c.after) << c.length;
    EXPECT_EQ(w.dataOffset, c.offsetAfter) << c.length;
    EXPECT_EQ(SerialAt(*fs, 0, 0, 0), 1u);
    EXPECT_EQ(SerialAt(*fs, c.after.drive, c.after.page, c.after.frame - 1), 2u);
  }
}

TEST(StoreRing, WrapClearsTheOldestPageAndStateSurvivesARestart) {
  StoreDir dir;
  dir.MakeDrives({{'c', 2}, {'d', 1}});
  const long day1 = 0, day2 = 86400, day3 = 2 * 86400;
  {
    auto fs = dir.Open();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Queue(*fs, RecordAt(day1 + i), 1000, 100 + i), 1);
  }
  // Recording moves on to the last drive near its page's end.
  dir.WritePosition(1, 0, 0, kNearEnd);
  {
    auto fs = dir.Open();
    EXPECT_EQ(fs->GetPageImages(0, 0), 5u);
    EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-1"}));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Queue(*fs, RecordAt(day2 + i), 60000, 200 + i), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Queue(*fs, RecordAt(day3 + i), 2000, 300 + i), 1);
  }
  std::string idx1, dte1, master1;
  {
    auto fs = dir.Open(false);
    // One 60000-byte frame fits before the end of drive d's page; the rest wrapped to drive 0 page 0,
    // whose older frames and day were cleared first.
    EXPECT_EQ(fs->GetPageImages(1, 0), 1u);
    EXPECT_EQ(fs->GetPageImages(0, 0), 6u);
    EXPECT_EQ(fs->GetPageImages(0, 1), 0u);
    EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, 6));
    EXPECT_EQ(SerialAt(*fs, 1, 0, 0), 200u);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(SerialAt(*fs, 0, 0, k), 201u + k);
    for (uint32_t k = 3; k < 6; ++k) EXPECT_EQ(SerialAt(*fs, 0, 0, k), 300u + k - 3);
    dvrDateSlot slots[kDateSlotsPerPage];
    fs->GetDateSlots(0, 0, slots);
    EXPECT_EQ(DateKey(slots[0].date), DateKey(RecordAt(day2).date));
    EXPECT_EQ(DateKey(slots[1].date), DateKey(RecordAt(day3).date));
    EXPECT_EQ(slots[2].state, kDateSlotFree);
    EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-2", "2024-3-3"}));
    idx1 = dir.ReadState(kPositionPath);
    dte1 = dir.ReadState(kDateTablePath);
    master1 = dir.ReadState("c:/capture/master.hcp");
  }
  // A restart without recording writes the same state back.
  EXPECT_EQ(dir.ReadState(kPositionPath), idx1);
  EXPECT_EQ(dir.ReadState(kDateTablePath), dte1);
  EXPECT_EQ(dir.ReadState("c:/capture/master.hcp"), master1);
  EXPECT_EQ(idx1.size(), kPositionFileSize);
  EXPECT_EQ(dte1.size(), kDateTableFileSize);
  EXPECT_EQ(master1.size(), kMasterFileSize);
}

TEST(StoreRing, EleventhDayOfAPageIsNotListedForIt) {
  StoreDir dir;
  dir.MakeDrives({{'c', 1}});
  {
    auto fs = dir.Open();
    for (int d = 0; d < 11; ++d) ASSERT_EQ(Queue(*fs, RecordAt(d * 86400L), 300, d), 1);
  }
  auto fs = dir.Open(false);
  EXPECT_EQ(fs->GetPageImages(0, 0), 11u);
  auto days = Days(*fs);
  ASSERT_EQ(days.size(), 10u);
  EXPECT_EQ(days.back(), "2024-3-10");
}

// Without the write position file the store resumes after the newest frame, judged by the full
// time of each page's last record.
TEST(StoreRebuild, ResumesAfterTheNewestFrame) {
  struct Page {
    int page;
    long firstSecond;
    int frames;
  };
  struct Case {
    const char* name;
    std::vector<Page> pages;
    dvrStorePosition expected;
  };
  const long d = 86400;
  const Case cases[] = {
      {"no frames", {}, Pos(0, 0, 0)},
      {"ascending", {{0, 10, 3}, {1, 20, 2}, {2, 30, 4}}, Pos(0, 2, 4)},
      // Same day everywhere: the date alone cannot tell, the time can.
      {"newest in the middle, same day", {{0, 3600, 3}, {1, 7200, 2}, {2, 60, 4}}, Pos(0, 1, 2)},
      {"lower-dated page after", {{0, d, 3}, {1, 2 * d, 2}, {2, 10, 4}}, Pos(0, 1, 2)},
      // The page the ring moved into, both last frames in the same second.
      {"tie on the last second", {{1, 500, 1}, {0, 497, 4}}, Pos(0, 1, 1)},
  };
  for (const Case& c : cases) {
    StoreDir dir;
    dir.MakeDrives({{'c', 3}});
    std::vector<uint32_t> counters(3, 0);
    for (const Page& p : c.pages) {
      std::vector<dvrIndexRecord> recs;
      for (int i = 0; i < p.frames; ++i) recs.push_back(RecordAt(p.firstSecond + i));
      dir.CraftFrames('c', p.page, 0, 0, recs);
      counters[p.page] = p.frames;
    }
    dir.WriteCounters('c', counters);
    dvrtest::LogCapture log;
    auto fs = dir.Open(false);
    EXPECT_TRUE(log.Contains("The index file was not found or it was corrupt.")) << c.name;
    dvrWritePosition w = fs->GetWritePosition();
    EXPECT_TRUE(w.position == c.expected) << c.name << ": page " << w.position.page << " frame " << w.position.frame;
    EXPECT_EQ(w.dataOffset, c.expected.frame * 304u) << c.name;
    // The new position file is written at once.
    EXPECT_EQ(dir.ReadState(kPositionPath).size(), kPositionFileSize) << c.name;
  }
}

TEST(StoreRollForward, FramesWrittenAfterTheLastSaveAreKept) {
  StoreDir dir;
  dir.MakeDrives({{'c', 2}});
  const std::string names[] = {kPositionPath, kDateTablePath, "c:/capture/master.hcp"};
  std::string stale[3];
  {
    auto fs = dir.Open();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Queue(*fs, RecordAt(i), 500 + i, i), 1);
    fs->StopWriter();
    ASSERT_TRUE(fs->Save());
    for (int i = 0; i < 3; ++i) stale[i] = dir.ReadState(names[i].c_str());
    fs->StartWriter();
    for (int i = 5; i < 12; ++i) ASSERT_EQ(Queue(*fs, RecordAt(86400 + i), 500 + i, i), 1);
  }
  // A crash right after the save: the state files describe 5 frames, the pages hold 12.
  for (int i = 0; i < 3; ++i) dvrtest::WriteFile(dir.Path(names[i]), stale[i]);
  {
    dvrtest::LogCapture log;
    auto fs = dir.Open();
    EXPECT_TRUE(log.Contains("7 frames written after the last save were found"));
    EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, 12));
    EXPECT_EQ(fs->GetPageImages(0, 0), 12u);
    EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-1", "2024-3-2"}));
    ASSERT_EQ(Queue(*fs, RecordAt(86400 + 20), 700, 12), 1);
  }
  auto fs = dir.Open(false);
  for (uint32_t k = 0; k < 13; ++k) EXPECT_EQ(SerialAt(*fs, 0, 0, k), k) << "frame " << k << " overwritten";
}

TEST(StoreRollForward, OlderRecordsOfThePreviousTurnAreNotTaken) {
  // Page 0 holds 12 frames of an earlier turn of the ring with the same sizes, so their offsets
  // chain; frames 5-7 of this turn replaced 5-7. Only the time tells 8-11 apart.
  StoreDir dir;
  dir.MakeDrives({{'c', 1}});
  std::vector<dvrIndexRecord> old;
  for (int i = 0; i < 12; ++i) old.push_back(RecordAt(100 + i));
  dir.CraftFrames('c', 0, 0, 0, old);
  std::vector<dvrIndexRecord> now;
  for (int i = 5; i < 8; ++i) now.push_back(RecordAt(5000 + i));
  dir.CraftFrames('c', 0, 5, 5 * 304, now, 300, 500);
  dir.WriteCounters('c', {5});
  dir.WritePosition(0, 0, 5, 5 * 304);
  auto fs = dir.Open(false);
  EXPECT_EQ(fs->GetPageImages(0, 0), 8u);
  EXPECT_EQ(SerialAt(*fs, 0, 0, 7), 502u);
}

TEST(StoreRollForward, FollowsTheRingIntoTheNextPage) {
  StoreDir dir;
  dir.MakeDrives({{'c', 2}});
  // Page 1 holds old frames; recording moved from page 0 into it after the last save.
  std::vector<dvrIndexRecord> old;
  for (int i = 0; i < 6; ++i) old.push_back(RecordAt(10 + i));
  dir.CraftFrames('c', 1, 0, 0, old, 300, 900);
  std::vector<dvrIndexRecord> p0;
  for (int i = 0; i < 3; ++i) p0.push_back(RecordAt(1000 + i));
  const uint32_t start = kPageDataLimit - 1000;
  dir.CraftFrames('c', 0, 0, start, p0, 300, 0);
  std::vector<dvrIndexRecord> p1;
  for (int i = 0; i < 2; ++i) p1.push_back(RecordAt(1003 + i));
  dir.CraftFrames('c', 1, 0, 0, p1, 300, 3);
  dir.WriteCounters('c', {1, 6});
  dir.WritePosition(0, 0, 1, start + 304);
  auto fs = dir.Open(false);
  EXPECT_EQ(fs->GetPageImages(0, 0), 3u);
  EXPECT_EQ(fs->GetPageImages(0, 1), 2u) << "the old frames 2-5 of page 1 are not counted";
  EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 1, 2));
  EXPECT_EQ(fs->GetWritePosition().dataOffset, 608u);
  // The old page's day is gone with its frames; the day of the new frames is listed.
  dvrDateSlot slots[kDateSlotsPerPage];
  fs->GetDateSlots(0, 1, slots);
  EXPECT_EQ(slots[0].state, kDateSlotUsed);
  EXPECT_EQ(slots[1].state, kDateSlotFree);
}

TEST(StoreFailures, PageThatDoesNotOpenIsSkippedAndRecordingGoesOn) {
  StoreDir dir;
  dir.MakeDrives({{'c', 3}});
  std::filesystem::remove(dir.Path(PageDataFileName('c', 1)));
  dir.WritePosition(0, 0, 0, kNearEnd);
  dvrtest::LogCapture log;
  {
    auto fs = dir.Open();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Queue(*fs, RecordAt(i), 30000, i), 1);
  }
  EXPECT_TRUE(log.Contains("cannot be opened for writing"));
  auto fs = dir.Open(false);
  EXPECT_EQ(fs->GetPageImages(0, 0), 3u);
  EXPECT_EQ(fs->GetPageImages(0, 1), 0u);
  EXPECT_EQ(fs->GetPageImages(0, 2), 7u);
  EXPECT_EQ(SerialAt(*fs, 0, 2, 0), 3u);
  EXPECT_EQ(fs->LostFrames(), 0u);
}

TEST(StoreFailures, FrameCountsOnlyWhenBothWritesComplete) {
  StoreDir dir;
  dir.MakeDrives({{'c', 2}});
  // Page 0 holds 60,000 one-byte frames: its next index record lies beyond the file-size limit
  // set below while its next block lies well inside it, so every index write fails on its own.
  constexpr uint32_t kFrames = 60000;
  dir.CraftTinyFrames('c', 0, kFrames, 25);
  dir.WriteCounters('c', {kFrames});
  dir.WritePosition(0, 0, kFrames, kFrames * 5);
  dvrtest::LogCapture log;
  uint64_t lost;
  {
    auto fs = dir.Open(false);
    ASSERT_TRUE(fs->GetWritePosition().position == Pos(0, 0, kFrames));
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = 3u << 19;  // 1.5 MiB: the 1.25 MiB date table still fits
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    fs->StartWriter();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Queue(*fs, RecordAt(3000 + i), 400, i), 1);
    fs->StopWriter();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);
    lost = fs->LostFrames();
  }
  EXPECT_EQ(lost, 3u);
  EXPECT_TRUE(log.Contains("A frame was not stored: writing the index file of page 0 of drive c failed"));
  EXPECT_TRUE(log.Contains("keeps failing; recording goes on in the next page"));
  auto fs = dir.Open(false);
  EXPECT_EQ(fs->GetPageImages(0, 0), kFrames) << "blocks written without their records do not count";
  EXPECT_EQ(fs->GetPageImages(0, 1), 3u);
  EXPECT_EQ(SerialAt(*fs, 0, 1, 0), 3u);
}

// Values from files are bounded: a refused value is logged and what it describes is rebuilt.
TEST(StoreStartUp, RefusesStateFilesThatDoNotFit) {
  struct Case {
    const char* name;
    std::function<void(StoreDir&)> spoil;
    const char* logged;
  };
  auto position = [](int d, int p, uint32_t k, uint32_t o) {
    return [=](StoreDir& dir) { dir.WritePosition(d, p, k, o); };
  };
  const Case cases[] = {
      {"drive not in the list", position(3, 0, 4, 1216), "drive index 3 is not in the drive list"},
      {"page past the drive", position(0, 2, 4, 1216), "page 2 is past the last page of drive c"},
      {"offset past the page", position(0, 0, 4, kPageDataLimit + 5), "is past the page's end"},
      {"frame past the index file", position(0, 0, 200000, 1216), "frame index 200000 does not follow the 4 frames"},
      {"frame past the counter", position(0, 0, 5, 1520), "frame index 5 does not follow the 4 frames"},
      {"frame 0 before the page's frames", position(0, 0, 0, 1216), "frame index 0 does not follow the 4 frames"},
      {"short position file",
       [](StoreDir& dir) { dvrtest::WriteFile(dir.Path(kPositionPath), std::string(15, '\0')); },
       "holds 15 bytes instead of 16"},
      {"short counter file",
       [](StoreDir& dir) { dvrtest::WriteFile(dir.Path("c:/capture/master.hcp"), std::string(100, '\0')); },
       "holds 100 bytes instead of 2048"},
      {"oversize counter file",
       [](StoreDir& dir) { dvrtest::WriteFile(dir.Path("c:/capture/master.hcp"), std::string(4096, '\0')); },
       "holds 4096 bytes instead of 2048"},
      {"missing counter file", [](StoreDir& dir) { std::filesystem::remove(dir.Path("c:/capture/master.hcp")); },
       "Page counters of drive c rebuilt"},
      {"counter above the index file", [](StoreDir& dir) { dir.WriteCounters('c', {4, 0xFFFFFFF0u}); },
       "Page counters of drive c disagree with the records of page 1; counted again"},
      {"short date table", [](StoreDir& dir) { dvrtest::WriteFile(dir.Path(kDateTablePath), std::string(8, 'x')); },
       "The date table"},
  };
  for (const Case& c : cases) {
    StoreDir dir;
    dir.MakeDrives({{'c', 2}});
    {
      auto fs = dir.Open();
      for (int i = 0; i < 4; ++i) ASSERT_EQ(Queue(*fs, RecordAt(86400 * 3 + i), 300, i), 1);
    }
    c.spoil(dir);
    dvrtest::LogCapture log;
    auto fs = dir.Open(false);
    EXPECT_TRUE(log.Contains(c.logged)) << c.name;
    EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, 4)) << c.name;
    EXPECT_EQ(fs->GetWritePosition().dataOffset, 4 * 304u) << c.name;
    EXPECT_EQ(fs->GetPageImages(0, 0), 4u) << c.name;
    EXPECT_EQ(fs->GetPageImages(0, 1), 0u) << c.name;
    EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-4"})) << c.name;
  }
}

}  // namespace
