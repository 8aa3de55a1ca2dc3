// The record viewer's worker thread: a day load or a masked search runs on it while the GUI thread
// shows progress and stays responsive. No toolkit call happens on it; a job hands its result to a
// callback that posts it to a window, and that window stops and joins the worker before it goes.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "store/playback.h"
#include "store/records.h"

class dvrViewerWorker {
 public:
  using Job = std::function<void(const std::atomic<bool>& stop)>;
  dvrViewerWorker() = default;
  // Stops a running job and ends the thread.
  ~dvrViewerWorker();
  dvrViewerWorker(const dvrViewerWorker&) = delete;
  dvrViewerWorker& operator=(const dvrViewerWorker&) = delete;

  // Runs job on the worker's thread (made on the first call and kept for the worker's life, so a
  // job costs a wake-up, not a thread); a job still running is stopped and waited for first.
  void Start(Job job);
  // Asks the job to end and waits until it has returned and its state is gone; nothing when none
  // runs. What the job wrote is visible to the caller afterwards.
  void Stop();
  // True from Start until Stop, even when the job has already returned.
  bool Active() const { return active_.load(); }
  // True while the job has not returned.
  bool Running() const { return running_.load(); }

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;  // a job handed over, or the end of the thread
  std::condition_variable idle_;  // the job handed over has returned
  Job next_;          // under mutex_
  bool busy_ = false;  // under mutex_: a job handed over that has not returned
  bool quit_ = false;  // under mutex_
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> active_{false};
};

// A day load as the viewer runs it: LoadDay with its cancel check and progress, then the hour
// shares. Aborted or empty: 0 and no day.
struct dvrDayLoadResult {
  int loaded = 0;
  int hourShares[24] = {};
};
// onProgress, when set, runs on the worker after each progress step.
dvrDayLoadResult RunDayLoad(dvrPlayback& playback, const dvrRecordDate& date, const std::atomic<bool>& stop,
                            std::atomic<int>& percent, const std::function<void(int)>& onProgress = nullptr);

// The engine's mutex during a masked search. The worker takes it for one step at a time; the GUI
// thread's hold (GuiLock) is let in before the worker's next step, so a tick never waits long.
class dvrEngineMutex {
 public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  void GuiLock() {
    ++waiting_;
    m_.lock();
    --waiting_;
  }
  // Called by the worker between its steps.
  void LetWaitingIn() {
    while (waiting_.load()) std::this_thread::yield();
  }

 private:
  std::mutex m_;
  std::atomic<int> waiting_{0};
};
// A scoped GuiLock.
class dvrGuiEngineHold {
 public:
  explicit dvrGuiEngineHold(dvrEngineMutex& m) : m_(m) { m_.GuiLock(); }
  ~dvrGuiEngineHold() { m_.unlock(); }
  dvrGuiEngineHold(const dvrGuiEngineHold&) = delete;
  dvrGuiEngineHold& operator=(const dvrGuiEngineHold&) = delete;

 private:
  dvrEngineMutex& m_;
};

// What a masked search needs of the engine; every call is made with the engine's mutex held.
class dvrSearchEngine {
 public:
  virtual ~dvrSearchEngine() = default;
  // One read step: the frames shown with motion in a mask.
  virtual int Step() = 0;
  // The day has no more frames in the playing direction.
  virtual bool AtDayEnd() = 0;
  virtual void Pause() = 0;
};

enum class dvrSearchEnd { Hit, DayEnd, Stopped };

// Steps until a hit or the day's end (both pause the engine in the same hold of the mutex, so no
// other step runs past the hit) or a stop. The mutex is held for one step at a time.
dvrSearchEnd RunMaskedSearch(dvrEngineMutex& engine, dvrSearchEngine& search, const std::atomic<bool>& stop);
