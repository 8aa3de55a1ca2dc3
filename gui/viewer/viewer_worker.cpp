/*
 * Runs the viewer's jobs on one long-lived thread and holds the two job bodies it runs. Start
 * hands a job to Loop under the mutex. Stop raises the stop flag and waits on idle_ until busy_
 * clears. The destructor sets quit_ so Loop returns before the join. RunDayLoad and
 * RunMaskedSearch each take the stop flag that Loop passes to every job.
 */
#include "gui/viewer/viewer_worker.h"

dvrViewerWorker::~dvrViewerWorker() {
  Stop();
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void dvrViewerWorker::Start(Job job) {
  Stop();
  // stop_ is cleared only after Stop has waited out the previous job, so the new job never sees
  // the old stop request.
  stop_ = false;
  running_ = true;
  active_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = std::move(job);
    busy_ = true;
  }
  if (thread_.joinable())
    wake_.notify_one();
  else
    thread_ = std::thread([this] { Loop(); });
}

void dvrViewerWorker::Stop() {
  if (!active_) return;
  stop_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ clears only after Loop has destroyed the job object, so whatever the job captured is
  // gone when Stop returns.
  idle_.wait(lock, [this] { return !busy_; });
  running_ = false;
  active_ = false;
}

void dvrViewerWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || next_; });
    if (quit_) return;
    Job job = std::move(next_);
    next_ = nullptr;
    // The job runs without the mutex, so Stop's wait on idle_ does not block it.
    lock.unlock();
    job(stop_);
    // What the job holds goes before Stop returns, as it did when the thread ended with it.
    job = nullptr;
    running_ = false;
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

dvrDayLoadResult RunDayLoad(dvrPlayback& playback, const dvrRecordDate& date, const std::atomic<bool>& stop,
                            std::atomic<int>& percent, const std::function<void(int)>& onProgress) {
  dvrDayLoadResult out;
  percent = 0;
  playback.SetProgressWindow([&percent, &onProgress](int p) {
    percent = p;
    if (onProgress) onProgress(p);
  });
  out.loaded = playback.LoadDay(date, &stop);
  playback.ClearProgressWindow();
  if (out.loaded == 1)
    for (int h = 0; h < 24; ++h) out.hourShares[h] = playback.HourShare(h);
  percent = 100;
  return out;
}

dvrSearchEnd RunMaskedSearch(dvrEngineMutex& engine, dvrSearchEngine& search, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    {
      std::lock_guard<dvrEngineMutex> hold(engine);
      if (search.Step() > 0) {
        search.Pause();
        return dvrSearchEnd::Hit;
      }
      if (search.AtDayEnd()) {
        search.Pause();
        return dvrSearchEnd::DayEnd;
      }
    }
    // Outside the hold, a GUI thread waiting in GuiLock gets the mutex before the worker's next
    // step takes it again.
    engine.LetWaitingIn();
  }
  return dvrSearchEnd::Stopped;
}
