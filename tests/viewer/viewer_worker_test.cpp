// The record viewer's worker: a masked search stepping under the engine's mutex while another
// thread reads the engine, its ends (hit, day's end, stop), and a day load cancelled part way.
#include "gui/viewer/viewer_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/store/store_fixture.h"

namespace {

using namespace std::chrono_literals;

// An engine whose steps answer from a script; its fields are plain, so an access outside the
// mutex is a data race that ThreadSanitizer reports.
struct FakeEngine : dvrSearchEngine {
  int hitAt = -1, endAt = -1;  // 1-based step numbers; -1 never
  int steps = 0;
  int speed = 1;
  int Step() override {
    ++steps;
    return steps == hitAt ? 1 : 0;
  }
  bool AtDayEnd() override {
    if (steps == endAt) speed = 0;
    return speed == 0;
  }
  void Pause() override { speed = 0; }
};

TEST(ViewerWorker, MaskedSearchEnds) {
  struct Case {
    const char* name;
    int hitAt, endAt;
    dvrSearchEnd end;
    int steps;
  };
  const Case cases[] = {
      {"a hit at the 5th step pauses there", 5, -1, dvrSearchEnd::Hit, 5},
      {"the day's end without a hit", -1, 3, dvrSearchEnd::DayEnd, 3},
      {"a hit on the day's last step counts as a hit", 4, 4, dvrSearchEnd::Hit, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvrEngineMutex mutex;
    FakeEngine engine;
    engine.hitAt = c.hitAt;
    engine.endAt = c.endAt;
    std::atomic<int> ended{-1};
    dvrViewerWorker worker;
    worker.Start([&](const std::atomic<bool>& stop) { ended = static_cast<int>(RunMaskedSearch(mutex, engine, stop)); });
    // The GUI thread meanwhile reads the engine under the mutex, as a tick does.
    int seenSteps = 0;
    while (worker.Running()) {
      dvrGuiEngineHold hold(mutex);
      EXPECT_LE(engine.steps, c.steps) << "no step past the end";
      seenSteps = engine.steps;
    }
    worker.Stop();
    EXPECT_LE(seenSteps, c.steps);
    EXPECT_EQ(ended.load(), static_cast<int>(c.end));
    EXPECT_EQ(engine.steps, c.steps);
    EXPECT_EQ(engine.speed, 0) << "paused in the step that ended the search";
  }
}

TEST(ViewerWorker, StopEndsASearchThatFindsNothing) {
  dvrEngineMutex mutex;
  FakeEngine engine;
  std::atomic<int> ended{-1};
  dvrViewerWorker worker;
  worker.Start([&](const std::atomic<bool>& stop) { ended = static_cast<int>(RunMaskedSearch(mutex, engine, stop)); });
  // The GUI thread gets the mutex between the worker's steps, again and again; it lets go between
  // reads as a tick does, or an unfair mutex could keep the worker out for the whole loop.
  int last = -1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (last < 200 && std::chrono::steady_clock::now() < deadline) {
    {
      dvrGuiEngineHold hold(mutex);
      EXPECT_GE(engine.steps, last);
      last = engine.steps;
    }
    std::this_thread::sleep_for(50us);
  }
  EXPECT_TRUE(worker.Active());
  worker.Stop();
  EXPECT_FALSE(worker.Active());
  EXPECT_FALSE(worker.Running());
  EXPECT_EQ(ended.load(), static_cast<int>(dvrSearchEnd::Stopped));
  EXPECT_EQ(engine.speed, 1) << "a stop leaves the speed to whoever stopped it";
  EXPECT_GT(engine.steps, 0);
}

TEST(ViewerWorker, StartStopsTheJobStillRunning) {
  dvrViewerWorker worker;
  std::atomic<int> firstStopped{0}, secondRan{0};
  worker.Start([&](const std::atomic<bool>& stop) {
    while (!stop.load()) std::this_thread::sleep_for(1ms);
    firstStopped = 1;
  });
  worker.Start([&](const std::atomic<bool>&) { secondRan = 1; });
  EXPECT_EQ(firstStopped.load(), 1) << "joined before the next job starts";
  worker.Stop();
  EXPECT_EQ(secondRan.load(), 1);
}

TEST(ViewerWorker, OneWorkerRunsJobAfterJob) {
  // The worker keeps its thread between jobs: each job starts with a clear stop flag, and what a
  // job holds is gone once Stop returns, whether the job ran out or was stopped.
  struct Case {
    const char* name;
    bool waitsForStop;  // else it returns at once
  };
  const Case cases[] = {{"stopped", true}, {"ran out", false}, {"stopped again", true}, {"ran out again", false}};
  dvrViewerWorker worker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    std::atomic<int> stopAtStart{-1}, returned{0};
    worker.Start([&, held = std::move(held), wait = c.waitsForStop](const std::atomic<bool>& stop) {
      stopAtStart = stop.load() ? 1 : 0;
      while (wait && !stop.load()) std::this_thread::sleep_for(1ms);
      returned = 1;
    });
    EXPECT_TRUE(worker.Active());
    if (c.waitsForStop) {
      while (stopAtStart.load() < 0) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(worker.Running());
    } else {
      while (worker.Running()) std::this_thread::sleep_for(1ms);
    }
    worker.Stop();
    EXPECT_EQ(stopAtStart.load(), 0);
    EXPECT_EQ(returned.load(), 1);
    EXPECT_TRUE(watch.expired()) << "the job's state outlived Stop";
    EXPECT_FALSE(worker.Active());
    EXPECT_FALSE(worker.Running());
  }
}

TEST(ViewerWorker, DestroyingTheWorkerStopsItsJob) {
  std::atomic<int> stopped{0};
  {
    dvrViewerWorker worker;
    worker.Start([&](const std::atomic<bool>& stop) {
      while (!stop.load()) std::this_thread::sleep_for(1ms);
      stopped = 1;
    });
  }
  EXPECT_EQ(stopped.load(), 1);
  dvrViewerWorker unused;  // never started: nothing to end
}

TEST(ViewerWorker, DayLoadCancelledPartWayLoadsNoDay) {
  storetest::StoreDir dir;
  dir.MakeDrives({{'c', 40}});
  const long day = 2 * 86400;
  dir.CraftIndexDay('c', 40, 50000, day, 4);
  auto fs = dir.Open(false);
  dvrPlayback playback(0);
  playback.SetStore(fs.get());
  const dvrRecordDate date = storetest::RecordAt(day).date;

  std::atomic<int> percent{0};
  dvrDayLoadResult result;
  result.loaded = -1;
  dvrViewerWorker worker;
  worker.Start([&](const std::atomic<bool>& stop) { result = RunDayLoad(playback, date, stop, percent); });
  // Stopped once the load is a page in: its first page of forty is read.
  while (percent.load() < 2 && worker.Running()) std::this_thread::sleep_for(100us);
  worker.Stop();
  EXPECT_EQ(result.loaded, 0);
  int shares = 0;
  for (int s : result.hourShares) shares += s;
  EXPECT_EQ(shares, 0);
  uint64_t frames = 0;
  for (uint32_t f : playback.dayCounts.hourFrames) frames += f;
  EXPECT_EQ(frames, 0u) << "no part of the day is left in the engine";
  EXPECT_EQ(playback.SeekHour(0), 0);

  worker.Start([&](const std::atomic<bool>& stop) { result = RunDayLoad(playback, date, stop, percent); });
  worker.Stop();  // asked to stop at once: it may or may not have read a chunk, never half a day
  EXPECT_EQ(result.loaded, 0);

  worker.Start([&](const std::atomic<bool>& stop) { result = RunDayLoad(playback, date, stop, percent); });
  while (worker.Running()) std::this_thread::sleep_for(1ms);
  worker.Stop();
  EXPECT_EQ(result.loaded, 1);
  EXPECT_EQ(percent.load(), 100);
  shares = 0;
  for (int s : result.hourShares) shares += s;
  EXPECT_GE(shares, 76);  // integer shares of 24 hours
  EXPECT_EQ(playback.inputCounts[3].hourFrames[12], playback.dayCounts.hourFrames[12] / 4);
}

}  // namespace
