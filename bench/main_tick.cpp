// The main timer on a display (run it under tests/app/with_display.sh): its period with a live
// window whose tick does the live view's own work, converting camera pictures (352 x 288 UYVY to
// RGB24) for about 0, 10, 25 and 35 ms (a count of pictures fixed before the runs, the same on
// every side), and the delay of a task posted from another thread, beside a bare 40 ms wxTimer
// doing the same work in the same run (and beside a timer that also sleeps half a period after
// its work, as the classic main timer did).
//
// Usage: bench_main_tick [ticks per run, default 100]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/timer.h>

#include "app/system/wiring.h"
#include "capture/board.h"
#include "capture/image_buffers.h"
#include "core/system.h"
#include "gui/gui_manager.h"
#include "gui/main_window.h"
#include "platform/log.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The work of a tick: `pictures` conversions of a camera picture for drawing.
class Pictures {
 public:
  Pictures() {
    source_.Init(352, 288, DVR_PIXEL_UYVY, 2);
    board_.GetImage(0, &source_);
  }
  void Convert(int pictures) {
    for (int i = 0; i < pictures; ++i) source_.Convert(DVR_PIXEL_RGB24);
  }
  // Pictures that take about ms milliseconds here, measured once.
  int For(int ms) {
    if (ms <= 0) return 0;
    const auto a = Clock::now();
    Convert(50);
    const double one = Ms(Clock::now() - a) / 50;
    return std::max(1, static_cast<int>(ms / one));
  }

 private:
  dvrImageBuffers source_;
  dvrBoard board_;
};
Pictures* g_pictures = nullptr;
void Work(int pictures) { g_pictures->Convert(pictures); }

struct Figures {
  double mean = 0, p99 = 0;
};
Figures Summarise(std::vector<double> v) {
  Figures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  for (double x : v) f.mean += x;
  f.mean /= static_cast<double>(v.size());
  f.p99 = v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
  return f;
}

// One run's samples: tick times, and the delays of tasks posted from another thread.
struct Run {
  std::vector<Clock::time_point> ticks;
  std::mutex mutex;
  std::vector<double> delays;
  std::vector<double> Periods() const {
    std::vector<double> p;
    for (size_t i = 1; i < ticks.size(); ++i) p.push_back(Ms(ticks[i] - ticks[i - 1]));
    return p;
  }
};

// The live window stand-in: its tick costs `cost` ms.
class CostWindow : public wxFrame, public dvrManagedWindow {
 public:
  explicit CostWindow(std::function<void()> tick) : wxFrame(nullptr, wxID_ANY, "cost"), tick_(std::move(tick)) {}
  wxTopLevelWindow* GetFrame() override { return this; }
  void Tick() override { tick_(); }

 private:
  std::function<void()> tick_;
};

// Posts a task every 37 ms while the loop runs and records how long each waited.
class Poster {
 public:
  explicit Poster(Run& run) : run_(run), thread_([this] { Loop(); }) {}
  ~Poster() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Loop() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(37));
      auto posted = Clock::now();
      Run* run = &run_;
      PostToGuiThread([run, posted] {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->delays.push_back(Ms(Clock::now() - posted));
      });
    }
  }
  Run& run_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

dvrMainWindow* MainWindow() {
  return g_guiManager ? dynamic_cast<dvrMainWindow*>(g_guiManager->GetWindow(dvrWindowKind::Main)) : nullptr;
}

// The recorder's own main timer driving a live window of the given cost (pictures a tick).
void RunMainTimer(int cost, int ticks, Run& run) {
  wxGUIEventLoop loop;
  wxEventLoopActivator active(&loop);
  RegisterWindowKind(dvrWindowKind::Live, [&](const dvrWindowRequest&) -> dvrManagedWindow* {
    return new CostWindow([&, cost, ticks] {
      run.ticks.push_back(Clock::now());
      Work(cost);
      if (static_cast<int>(run.ticks.size()) > ticks) loop.Exit();
    });
  });
  ExecuteCommand("openwindow live");
  MainWindow()->GetTimer()->Start(dvrMainWindow::kInterval);
  {
    Poster poster(run);
    loop.Run();
  }
  MainWindow()->GetTimer()->Stop();
  if (wxTopLevelWindow* live = g_guiManager->GetFrame(dvrWindowKind::Live)) delete live;
  wxTheApp->ProcessPendingEvents();
}

// A bare 40 ms timer doing the same work: "refresh" and the window's cost (and, for the classic
// timer, half a period of sleep after it).
void RunBareTimer(int cost, int ticks, int sleepMs, Run& run) {
  wxGUIEventLoop loop;
  wxEventLoopActivator active(&loop);
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ExecuteCommand("refresh");
    run.ticks.push_back(Clock::now());
    Work(cost);
    if (sleepMs) wxMilliSleep(sleepMs);
    if (static_cast<int>(run.ticks.size()) > ticks) loop.Exit();
  });
  timer.Start(dvrMainWindow::kInterval);
  {
    Poster poster(run);
    loop.Run();
  }
  timer.Stop();
  wxTheApp->ProcessPendingEvents();
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(wxArgc, wxArgv)) {
    std::fprintf(stderr, "no display: run under tests/app/with_display.sh\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  wxTheApp->SetExitOnFrameDelete(false);
  std::string dir = std::filesystem::temp_directory_path().string() + "/bench_main_tick.XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;
  dvr::LogOpen("vantor.log");
  dvr::InstallToolkitLogTarget();
  InstallSubsystems();
  SubsystemHooks().createGuiManager = CreateGuiManager;
  SubsystemHooks().destroyGuiManager = DestroyGuiManager;
  std::string autoexec = "set global global startmode int 1\n";
  FILE* f = std::fopen("autoexec.vtd", "w");
  std::fputs(autoexec.c_str(), f);
  std::fclose(f);
  SystemStart();
  MainWindow()->GetTimer()->Stop();

  Pictures pictures;
  g_pictures = &pictures;
  std::printf("main timer, %d ticks per run; periods and delays in ms\n", ticks);
  std::printf("%-5s | %-17s | %-17s | %-17s | %-11s | %-21s\n", "cost", "main timer mean/p99", "bare timer mean/p99",
              "classic mean/p99", "ratio mean", "posted delay mean/p99");
  for (int ms : {0, 10, 25, 35}) {
    const int cost = pictures.For(ms);
    Run ours, bare, classic;
    RunMainTimer(cost, ticks, ours);
    RunBareTimer(cost, ticks, 0, bare);
    RunBareTimer(cost, ticks, dvrMainWindow::kInterval / 2, classic);
    Figures o = Summarise(ours.Periods()), b = Summarise(bare.Periods()), c = Summarise(classic.Periods());
    Figures d = Summarise(ours.delays), bd = Summarise(bare.delays);
    std::printf("%3d   | %7.2f / %7.2f | %7.2f / %7.2f | %7.2f / %7.2f | %5.3fx      | %6.2f / %6.2f (bare %5.2f / %5.2f)\n",
                ms, o.mean, o.p99, b.mean, b.p99, c.mean, c.p99, o.mean / b.mean, d.mean, d.p99, bd.mean, bd.p99);
  }
  SystemShutdown();
  std::filesystem::remove_all(dir);
  wxEntryCleanup();
  return 0;
}
