#include "gui/viewer/viewer_worker.h"

void dvrViewerWorker::Start(Job job) {
  Stop();
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this, job = std::move(job)] {
    job(stop_);
    running_ = false;
  });
}

void dvrViewerWorker::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  running_ = false;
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
    engine.LetWaitingIn();
  }
  return dvrSearchEnd::Stopped;
}
