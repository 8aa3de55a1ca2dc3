// The live view's tick with 16 cameras of the simulated boards (8 HiCap, 8 XeCap) capturing at 25
// frames a second, at 352 x 288 or 704 x 576, their 16 camera windows in a 4 x 4 grid: time per tick (mean, 95th percentile) and pictures drawn per
// camera and second. Beside it, in the same run and on the same cameras, the baseline: 16 bare
// camera views in a plain frame, each drawing its camera's new picture. Needs a display (run it
// under tests/app/with_display.sh); the working directory is a fresh folder that links the
// build's resources.
//
// Usage: bench_live_tick [seconds per measurement, default 5]
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/gui_wiring.h"
#include "app/system/wiring.h"
#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/system.h"
#include "gui/export/avi_export.h"
#include "gui/export/avi_file.h"
#include "gui/draw/camera_panel.h"
#include "gui/live/camera_parent_window.h"
#include "gui/live/camera_window.h"
#include "gui/gui_manager.h"
#include "gui/live/live_window.h"
#include "gui/main_window.h"
#include "platform/log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCameras = 16;
constexpr double kTickMs = 40.0;

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// The device-context views' paints keep the toolkit's queue from ever running empty: there the
// pump ends at its deadline. The OpenGL views' start-up wants the queue drained.
bool g_pumpToDeadline = false;

void Pump(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  do {
    while ((!g_pumpToDeadline || Clock::now() < end) && wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    if (Clock::now() < end) wxMilliSleep(1);
  } while (Clock::now() < end);
}

struct Figures {
  double meanMs = 0, p95Ms = 0, framesPerCameraSecond = 0;
  double grabbedPerCameraSecond = 0;  // what the cameras delivered meanwhile: the most that can be drawn
};

// Pictures the cameras have grabbed so far (each one is motion-tested once).
uint64_t Grabbed() {
  uint64_t n = 0;
  for (const auto& c : g_registry->GetCameras()) n += c->GetStatistics().motionTests.load();
  return n;
}

// Runs pass() on the 40 ms cadence of the main timer for `seconds`, events pumped in between.
Figures Measure(double seconds, const std::function<void()>& pass, const std::function<uint64_t()>& frames) {
  std::vector<double> times;
  const uint64_t before = frames();
  const uint64_t grabbedBefore = Grabbed();
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    const auto t0 = Clock::now();
    pass();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // Like the toolkit's timer: the next tick comes at least 40 ms after this one began.
    while (Clock::now() - t0 < std::chrono::milliseconds(40)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t0 + std::chrono::milliseconds(40) -
                                                                              Clock::now()).count();
      Pump(static_cast<int>(std::max<int64_t>(left, 1)));
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Figures f;
  for (double t : times) f.meanMs += t;
  f.meanMs /= times.size();
  std::sort(times.begin(), times.end());
  f.p95Ms = times[static_cast<size_t>(0.95 * (times.size() - 1))];
  f.framesPerCameraSecond = (frames() - before) / elapsed / kCameras;
  f.grabbedPerCameraSecond = (Grabbed() - grabbedBefore) / elapsed / kCameras;
  return f;
}

// One configuration: the recorder starts in a fresh folder, opens the live view, measures it,
// then the bare views on the same cameras, and stops.
void Run(int resolution, int drawmode, double seconds) {
  namespace fs = std::filesystem;
  g_pumpToDeadline = drawmode != 0;
  const fs::path dir = fs::temp_directory_path() / ("live_tick_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::error_code ec;
  for (const char* sub : {"resources", "languages", "help"})
    fs::create_directory_symlink(fs::path(DVR_BUILD_DIR) / "data" / sub, dir / sub, ec);
  {
    // The test board's camera has one picture size: the simulated boards' cameras have both. One
    // engine or converter group an input gives each of them 25 pictures a second.
    std::ofstream sim(dir / "boards.sim");
    sim << "hicap 7\nxecap 5 " << kCameras / 2 << "\n";
    std::ofstream a(dir / "autoexec.vtd");
    a << "set global global drawmode int " << drawmode << "\naddallcards\n";
    for (int i = 0; i < kCameras; ++i) {
      const bool hicap = i < kCameras / 2;
      const int choice = hicap ? (resolution ? 0 : 2) : (resolution ? 1 : 7);
      a << "addcamera " << (hicap ? "HiCap " : "XeCap ") << i % (kCameras / 2) << " cam" << i + 1 << " 25\n";
      a << "set camera cam" << i + 1 << " resolution int " << choice << "\n";
    }
    a << "start\n";
  }
  // Read when the recorder first looks for a board: the same file serves every run.
  setenv("DVR_BOARD_SIM", (dir / "boards.sim").c_str(), 1);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  dvr::LogOpen("vantor.log");
  ResetQuitRequest();
  InstallSubsystems();
  InstallGuiSubsystems();
  SubsystemHooks().postStop = nullptr;
  SystemStart();
  Pump(500);
  auto* live = g_guiManager ? dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)) : nullptr;
  auto* main = g_guiManager ? dynamic_cast<dvrMainWindow*>(g_guiManager->GetWindow(dvrWindowKind::Main)) : nullptr;
  if (!live || !main || live->GetCount() != kCameras) {
    std::fprintf(stderr, "The live view did not open with %d windows.\n", kCameras);
    std::exit(1);
  }
  // The rows are labelled with the pictures the cameras deliver, not with what was asked.
  int pictureW = 0, pictureH = 0;
  for (const auto& c : g_registry->GetCameras()) {
    const std::shared_ptr<dvrImageBuffers> b = c->GetImageRef();
    std::lock_guard<std::recursive_mutex> lock(b->Mutex());
    if (pictureW && (b->GetWidth() != pictureW || b->GetHeight() != pictureH)) {
      std::fprintf(stderr, "The cameras deliver pictures of different sizes.\n");
      std::exit(1);
    }
    pictureW = b->GetWidth();
    pictureH = b->GetHeight();
  }
  // Only this program ticks the live view.
  main->GetTimer()->Stop();
  main->Hide();
  live->Arrange(0, 0, 4);
  Pump(1500);
  auto liveFrames = [live] {
    uint64_t n = 0;
    for (int i = 0; i < live->GetCount(); ++i) n += live->GetWindowAt(i)->GetView()->GetFrameCounter();
    return n;
  };
  Measure(1.0, [live] { live->Tick(); }, liveFrames);  // warm-up
  const Figures tick = Measure(seconds, [live] { live->Tick(); }, liveFrames);

  // The same while the active window is exported to an AVI file (Motion JPEG at the avires size).
  const std::string clip = (dir / "export.avi").string();
  SetAviPathDialog([clip](wxWindow*, const std::string&, const std::string&) { return clip; });
  SetAviCompressorDialog([](wxWindow*, const std::vector<std::string>&, int) { return AviPreselectedCompressor(0); });
  wxCommandEvent aviTool(wxEVT_TOOL, dvrCameraParentWindow::kToolSaveAvi);
  live->GetEventHandler()->ProcessEvent(aviTool);
  if (!live->IsRecording()) {
    std::fprintf(stderr, "The AVI export did not start.\n");
    std::exit(1);
  }
  const Figures exporting = Measure(seconds, [live] { live->Tick(); }, liveFrames);
  live->GetEventHandler()->ProcessEvent(aviTool);
  SetAviPathDialog({});
  SetAviCompressorDialog({});

  // The baseline: bare views of the same size in a plain frame, drawing each new picture.
  const wxSize cell = live->GetWindowAt(0)->GetView()->GetSize();
  live->Iconize();
  auto* plain = new wxFrame(nullptr, wxID_ANY, "bare views", wxPoint(0, 0), wxSize(cell.x * 4, cell.y * 4));
  std::vector<dvrCameraPanel*> views;
  const auto cameras = g_registry->GetCameras();
  for (int i = 0; i < kCameras; ++i) {
    dvrCameraPanel* v = drawmode == 0 ? new dvrCameraPanel(plain) : new dvrCameraBitmapPanel(plain);
    v->SetSize((i % 4) * cell.x, (i / 4) * cell.y, cell.x - 2, cell.y - 2);
    v->SetCamera(cameras[i]);
    views.push_back(v);
  }
  plain->Show();
  Pump(1500);
  auto barePass = [&] {
    for (int i = 0; i < kCameras; ++i)
      if (cameras[i]->TryLock()) views[i]->Draw(1);
  };
  auto bareFrames = [&] {
    uint64_t n = 0;
    for (dvrCameraPanel* v : views) n += v->GetFrameCounter();
    return n;
  };
  Measure(1.0, barePass, bareFrames);
  const Figures bare = Measure(seconds, barePass, bareFrames);
  plain->Destroy();
  Pump(200);

  std::printf("%dx%d drawmode %d: live tick mean %.3f ms, p95 %.3f ms, %.1f pictures/camera/s of %.1f grabbed | bare "
              "views mean %.3f ms, p95 %.3f ms, %.1f pictures/camera/s of %.1f grabbed | tick/baseline %.2f (goal <= "
              "1.10), tick/40 ms %.3f (goal < 1.0)\n",
              pictureW, pictureH, drawmode, tick.meanMs, tick.p95Ms, tick.framesPerCameraSecond,
              tick.grabbedPerCameraSecond, bare.meanMs, bare.p95Ms, bare.framesPerCameraSecond,
              bare.grabbedPerCameraSecond, tick.meanMs / bare.meanMs, tick.meanMs / kTickMs);
  std::printf("    with an AVI export running: live tick mean %.3f ms, p95 %.3f ms, %.1f pictures/camera/s | "
              "exporting/not %.2f\n",
              exporting.meanMs, exporting.p95Ms, exporting.framesPerCameraSecond, exporting.meanMs / tick.meanMs);
  std::fflush(stdout);
  SystemShutdown();
  ResetQuitRequest();
  Pump(300);
  dvr::LogClose();
  fs::current_path(previous);
  fs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(wxArgc, wxArgv)) {
    std::fprintf(stderr, "The toolkit cannot start: no display?\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  wxTheApp->SetExitOnFrameDelete(false);
  wxInitAllImageHandlers();
  dvr::InstallToolkitLogTarget();
  std::setlocale(LC_NUMERIC, "C");
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    Run(0, 0, seconds);
    Run(1, 0, seconds);
    Run(0, 1, seconds);
  }
  wxEntryCleanup();
  return 0;
}
