// Ticks of 1, 4 and 16 camera views drawing test-board pictures of 352 x 288 and 704 x 576,
// overlays off and on, in ms per tick (every view drawn and shown: its paint done, swapped, then
// glFinish), beside a baseline measured in the same run: as many canvases, contexts and cameras,
// each picture converted to RGBA at every draw as the view converts it, a plain glTexSubImage2D
// of it into a picture-sized texture that clamps at its edges as the view's does, one opaque
// stretched quad, swap, glFinish. The views take the path the renderer gives them (on a software
// GL through the device context); "gl ms" is the same views held to the GL path. The statistics
// move at every draw as recording moves them. "ovl/view" is the views with every overlay against
// the same views without ("gl ovl" the same on the GL path). The device-context view (drawmode 1)
// is timed beside, "dc/view" against the views of drawmode 0. Then the CPU-drawn views with their
// pictures put from X shared memory against the same views through the window's paint, with the
// X server's CPU counted too. Needs a display (run it under tests/app/with_display.sh).
#include <sys/resource.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/colour.h"
#include "capture/image_buffers.h"
#include "core/global_settings.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/draw/camera_panel.h"
#include "gui/draw/camera_picture.h"
#include "gui/draw/gl_canvas.h"
#include "gui/draw/gl_draw.h"
#include "gui/draw/gl_overlay.h"

#include <wx/utils.h>
// Last: its macros would clash with the toolkit's names.
#include <X11/Xlib.h>

namespace {

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

void PumpEvents() {
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
    for (int i = 0; i < 1000 && loop->Pending(); ++i) loop->Dispatch();
  }
  wxTheApp->ProcessPendingEvents();
}

void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->DispatchTimeout(5);
    PumpEvents();
  }
}

// A camera of the test board's kind with one grabbed picture of the given size.
class BenchCamera : public dvrCamera {
 public:
  BenchCamera(std::shared_ptr<dvrBoard> board, int w, int h) : dvrCamera(std::move(board), 25) {
    AddSize(w, h);
    AddFormat(DVR_PIXEL_UYVY);
  }
};

std::shared_ptr<dvrCamera> MakeCamera(int w, int h) {
  auto board = std::make_shared<dvrBoard>();
  auto camera = std::make_shared<BenchCamera>(board, w, h);
  camera->Attach(0);
  camera->SetId("bench");
  camera->Setup();
  std::shared_ptr<dvrImageBuffers> b = camera->GetImageRef();
  std::lock_guard<std::recursive_mutex> lock(b->Mutex());
  camera->Grab();
  // Full motion map and a mask over half the cells.
  uint8_t* motion = b->GetBuffer(DVR_BUF_MOTION);
  for (int i = 0; i < DVR_GRID_CELLS; ++i) motion[i] = static_cast<uint8_t>(1 + i % 32);
  for (int r = 0; r < DVR_GRID_ROWS; ++r)
    for (int c = 0; c < DVR_GRID_COLUMNS / 2; ++c) b->SetMaskCell(c, r, 1);
  return camera;
}

// A frame with n children laid out in a square grid over a 1024 x 768 client area.
struct Grid {
  wxFrame* frame = nullptr;
  int cols = 1;
  wxSize cell;
  Grid(int n, const char* title) {
    cols = n == 1 ? 1 : n == 4 ? 2 : 4;
    frame = new wxFrame(nullptr, wxID_ANY, title, wxPoint(0, 0), wxDefaultSize);
    frame->SetClientSize(1024, 768);
    cell = wxSize(1024 / cols, 768 / cols);
  }
  void Place(wxWindow* w, int i) const { w->SetSize((i % cols) * cell.x, (i / cols) * cell.y, cell.x, cell.y); }
  ~Grid() {
    frame->Destroy();
    PumpFor(50);
  }
};

// One way of drawing a tick of n views; its frame is shown only while it is measured.
class Scene {
 public:
  Scene(int n, const char* title) : grid(n, title) {}
  virtual ~Scene() = default;
  virtual void Tick() = 0;
  Grid grid;
};

// The baseline: per canvas a camera and a picture-sized texture; each draw converts the camera's
// picture to RGBA and uploads it whole.
class BaselineScene : public Scene {
 public:
  BaselineScene(int n, int w, int h) : Scene(n, "baseline"), w_(w), h_(h) {
    for (int i = 0; i < n; ++i) {
      auto* c = new dvrGLCanvas(grid.frame, wxID_ANY, wxDefaultPosition, grid.cell, dvrDefaultGLAttributes());
      grid.Place(c, i);
      views_.push_back({c, MakeCamera(w, h)});
    }
    grid.frame->Show();
    PumpFor(300);
    for (View& v : views_) {
      v.canvas->MakeCurrent();
      v.tw = TextureSide(w);
      v.th = TextureSide(h);
      std::vector<uint8_t> zeros(static_cast<size_t>(v.tw) * v.th * 4);
      glGenTextures(1, &v.texture);
      glBindTexture(GL_TEXTURE_2D, v.texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, v.tw, v.th, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
  }
  void Tick() override {
    for (View& v : views_) {
      v.picture.Take(*v.camera->GetImageRef(), {}, false, dvrCameraPicture::kRgba);
      v.canvas->MakeCurrent();
      const wxSize s = v.canvas->GetClientSize();
      GlSetup2D(s.x, s.y);
      glDisable(GL_BLEND);
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, v.texture);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, v.picture.pixels.data());
      glColor4f(1, 1, 1, 1);
      const float u = TextureCorner(w_, v.tw), t = TextureCorner(h_, v.th);
      glBegin(GL_QUADS);
      glTexCoord2f(0, 0);
      glVertex2f(0, 0);
      glTexCoord2f(u, 0);
      glVertex2f(s.x, 0);
      glTexCoord2f(u, t);
      glVertex2f(s.x, s.y);
      glTexCoord2f(0, t);
      glVertex2f(0, s.y);
      glEnd();
      v.canvas->SwapBuffers();
    }
    for (View& v : views_) {
      v.canvas->MakeCurrent();
      glFinish();
    }
  }

 private:
  struct View {
    dvrGLCanvas* canvas;
    std::shared_ptr<dvrCamera> camera;
    dvrCameraPicture picture;
    GLuint texture = 0;
    int tw = 0, th = 0;
  };
  int w_, h_;
  std::vector<View> views_;
};

struct Overlays {
  bool map = false, mask = false, statistics = false, light = false;
  bool Any() const { return map || mask || statistics || light; }
};
const Overlays kNone{}, kAll{true, true, true, true};

class ViewScene : public Scene {
 public:
  // shared false: pictures drawn on the CPU go through the paint, not from X shared memory.
  ViewScene(int n, int w, int h, Overlays overlays, dvrPicturePath path = dvrPicturePath::kAuto, bool shared = true)
      : Scene(n, "views"), overlays_(overlays) {
    for (int i = 0; i < n; ++i) {
      auto* v = new dvrCameraPanel(grid.frame);
      v->SetPicturePath(path);
      v->SetSharedMemory(shared);
      grid.Place(v, i);
      views_.push_back(v);
      cameras_.push_back(MakeCamera(w, h));
    }
    grid.frame->Show();
    PumpFor(300);
    for (int i = 0; i < n; ++i) {
      views_[i]->SetCamera(cameras_[i]);
      cameras_[i]->GetStatistics().motionFlag = overlays.map || overlays.light ? 1 : 0;
      cameras_[i]->GetStatistics().fps = 12.5f;
      views_[i]->ShowMotionMap(overlays.map);
      views_[i]->ShowMotionMask(overlays.mask);
      views_[i]->ShowStatistics(overlays.statistics);
    }
    for (auto* v : views_) v->Draw(0);
    first_ = Allocations();
  }
  void Tick() override {
    g_globalSettings->SetInt("showcamrec", overlays_.light ? 1 : 0);
    // The numbers move as recording moves them: every picture is encoded and stored, so the
    // statistics lines change at every draw.
    for (auto& c : cameras_) {
      dvrCameraStats& s = c->GetStatistics();
      const int64_t n = s.encoded.fetch_add(1) + 1;
      s.stored = n - n / 7;
      s.lastSize = static_cast<int32_t>(9000 + (n * 7919) % 4000);
      s.averageSize = static_cast<int32_t>(10500 + (n * 31) % 200);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto* v : views_) v->Draw(0);
    const auto t1 = std::chrono::steady_clock::now();
    for (auto* v : views_) {
      // The paint that shows a picture handed through the device context, then the GL's work.
      v->GetCanvas()->Update();
      v->GetCanvas()->MakeCurrent();
      glFinish();
    }
    drawMs_ += std::chrono::duration<double, std::milli>(t1 - t0).count();
    ++ticks_;
  }
  // Mean ms of a tick's Draw calls alone (before the closing glFinish).
  double DrawMs() const { return ticks_ ? drawMs_ / ticks_ : 0.0; }
  // Picture textures made per view and frame after the first frame.
  double AllocationsPerFrame() const {
    return ticks_ ? double(Allocations() - first_) / (double(ticks_) * views_.size()) : 0.0;
  }

 private:
  int Allocations() const {
    int a = 0;
    for (auto* v : views_) a += v->GetTextureAllocations();
    return a;
  }
  Overlays overlays_;
  std::vector<dvrCameraPanel*> views_;
  std::vector<std::shared_ptr<dvrCamera>> cameras_;
  int first_ = 0;
  long ticks_ = 0;
  double drawMs_ = 0;
};

class BitmapScene : public Scene {
 public:
  BitmapScene(int n, int w, int h, bool shared = true) : Scene(n, "device-context views") {
    for (int i = 0; i < n; ++i) {
      auto* v = new dvrCameraBitmapPanel(grid.frame);
      v->SetSharedMemory(shared);
      grid.Place(v, i);
      views_.push_back(v);
      cameras_.push_back(MakeCamera(w, h));
      v->SetCamera(cameras_.back());
    }
    grid.frame->Show();
    PumpFor(300);
  }
  void Tick() override {
    g_globalSettings->SetInt("showcamrec", 0);
    for (auto* v : views_) v->Draw(0);
    for (auto* v : views_) v->Update();  // the paint that shows the picture
  }

 private:
  std::vector<dvrCameraBitmapPanel*> views_;
  std::vector<std::shared_ptr<dvrCamera>> cameras_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU ms per tick of the last Measure, scene by scene: this process with the GL's own threads, so
// less moved by other load on the machine than the wall-clock figures.
std::vector<double> g_cpuMs;

// The X server's CPU ms so far, by the process id in its display's lock file (0 when unknown).
double ServerCpuMs() {
  static const long pid = [] {
    const char* display = std::getenv("DISPLAY");
    const char* colon = display ? std::strchr(display, ':') : nullptr;
    if (!colon) return 0L;
    long p = 0;
    if (FILE* f = std::fopen(("/tmp/.X" + std::to_string(std::atoi(colon + 1)) + "-lock").c_str(), "r")) {
      if (std::fscanf(f, "%ld", &p) != 1) p = 0;
      std::fclose(f);
    }
    return p;
  }();
  if (pid <= 0) return 0.0;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0.0;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* rest = read ? std::strrchr(line, ')') : nullptr;
  unsigned long utime = 0, stime = 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  if (!rest || std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
    return 0.0;
  }
  return (utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The X server's CPU ms per tick of the last Measure beside g_cpuMs.
std::vector<double> g_serverMs;

// Median ms per tick of each scene, measured in alternating blocks so that the machine's load
// falls on all of them alike. With sync each tick ends when the X server has done its requests.
std::vector<double> Measure(const std::vector<Scene*>& scenes, int ticks, bool sync = false) {
  constexpr int kRounds = 8;
  const int perRound = std::max(2, ticks / kRounds);
  std::vector<std::vector<double>> times(scenes.size());
  std::vector<double> cpu(scenes.size(), 0.0), server(scenes.size(), 0.0);
  for (Scene* s : scenes) s->grid.frame->Hide();
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < scenes.size(); ++k) {
      Scene* s = scenes[k];
      s->grid.frame->Show();
      s->grid.frame->Raise();
      PumpFor(30);
      for (int i = 0; i < 2; ++i) {
        s->Tick();
        PumpEvents();
      }
      for (int i = 0; i < perRound; ++i) {
        const double c0 = ProcessCpuMs(), x0 = ServerCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        s->Tick();
        if (sync) XSync(wxGetX11Display(), False);
        const auto t1 = std::chrono::steady_clock::now();
        cpu[k] += ProcessCpuMs() - c0;
        server[k] += ServerCpuMs() - x0;
        times[k].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        PumpEvents();  // outside the timing, as the main loop does between ticks
      }
      s->grid.frame->Hide();
    }
  }
  std::vector<double> medians;
  g_cpuMs.clear();
  g_serverMs.clear();
  for (size_t k = 0; k < times.size(); ++k) {
    medians.push_back(Median(times[k]));
    g_cpuMs.push_back(cpu[k] / static_cast<double>(times[k].size()));
    g_serverMs.push_back(server[k] / static_cast<double>(times[k].size()));
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  wxTheApp->SetExitOnFrameDelete(false);
  wxInitAllImageHandlers();
  std::setlocale(LC_NUMERIC, "C");
  InitYuvTables();
  dvrSettingTable globals;
  globals.SetScope("global");
  RegisterGlobalSettings(globals);
  g_globalSettings = &globals;
  const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    std::printf("%-6s %-9s %12s %12s %7s %12s %7s %9s %12s %10s %12s %8s %10s %9s\n", "views", "picture", "plain ms",
                "view ms", "ratio", "overlays ms", "ratio", "ovl/view", "tex/frame", "dc ms", "dc ratio", "dc/view",
                "gl ms", "gl ovl");
    const bool partsOnly = argc > 2 && std::string(argv[2]) == "parts";
    if (argc > 2 && std::string(argv[2]) == "one") {
      // One 1024 x 768 view, overlay by overlay.
      BaselineScene base(1, 352, 288);
      ViewScene none(1, 352, 288, kNone), map(1, 352, 288, {true, false, false, false}),
          mask(1, 352, 288, {false, true, false, false}), stats(1, 352, 288, {false, false, true, false}),
          full(1, 352, 288, kAll);
      const std::vector<double> ms = Measure({&base, &none, &map, &mask, &stats, &full}, ticks);
      std::printf("one view: plain %.2f, none %.2f, map %.2f, mask %.2f, statistics %.2f, all %.2f ms\n", ms[0],
                  ms[1], ms[2], ms[3], ms[4], ms[5]);
      return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "overlays") {
      // 16 views of 352 x 288 with every overlay against the same views without, alone (for a
      // profiler).
      BaselineScene base(16, 352, 288);
      ViewScene plain(16, 352, 288, kNone), full(16, 352, 288, kAll);
      const std::vector<double> ms = Measure({&base, &plain, &full}, ticks);
      std::printf("16 views of 352x288: plain upload %.2f ms, view %.2f ms, overlays %.2f ms, ovl/view %.2f "
                  "(goal <= 1.25); cpu %.2f / %.2f / %.2f ms, ovl/view %.2f\n",
                  ms[0], ms[1], ms[2], ms[2] / ms[1], g_cpuMs[0], g_cpuMs[1], g_cpuMs[2], g_cpuMs[2] / g_cpuMs[1]);
      return 0;
    }
    for (const auto [w, h] : {std::pair{352, 288}, {704, 576}}) {
      for (int n : {1, 4, 16}) {
        if (partsOnly) break;
        BaselineScene base(n, w, h);
        ViewScene plain(n, w, h, kNone), full(n, w, h, kAll);
        BitmapScene dc(n, w, h);
        ViewScene gl(n, w, h, kNone, dvrPicturePath::kGl), glFull(n, w, h, kAll, dvrPicturePath::kGl);
        const std::vector<double> ms = Measure({&base, &plain, &full, &dc, &gl, &glFull}, ticks);
        std::printf("%-6d %4dx%-4d %12.2f %12.2f %7.2f %12.2f %7.2f %9.2f %12.3f %10.2f %12.2f %8.2f %10.2f %9.2f\n", n,
                    w, h, ms[0], ms[1], ms[1] / ms[0], ms[2], ms[2] / ms[0], ms[2] / ms[1],
                    std::max(plain.AllocationsPerFrame(), full.AllocationsPerFrame()), ms[3], ms[3] / ms[0],
                    ms[3] / ms[1], ms[4], ms[5] / ms[4]);
        std::printf("%-6s %-9s %12.2f %12.2f %7.2f %12.2f %7.2f %9.2f %12s %10.2f %12.2f %8.2f %10.2f %9.2f\n", "  cpu",
                    "", g_cpuMs[0], g_cpuMs[1], g_cpuMs[1] / g_cpuMs[0], g_cpuMs[2], g_cpuMs[2] / g_cpuMs[0],
                    g_cpuMs[2] / g_cpuMs[1], "", g_cpuMs[3], g_cpuMs[3] / g_cpuMs[0], g_cpuMs[3] / g_cpuMs[1], g_cpuMs[4],
                    g_cpuMs[5] / g_cpuMs[4]);
        std::fflush(stdout);
      }
    }
    // The CPU-drawn views' two ways to the screen: put from X shared memory, and through the
    // window's paint as where the server offers none. Each tick ends when the X server is done.
    std::printf("\nCPU-drawn views of 352x288, put from shared memory / through the paint (ticks end with the X "
                "server done; cpu: this process, +X: with the X server)\n");
    std::printf("%-22s %9s %9s %6s %9s %9s %6s %9s %9s %6s\n", "", "shm ms", "paint ms", "ratio", "shm cpu",
                "paint cpu", "ratio", "shm +X", "paint +X", "ratio");
    for (int n : {1, 4, 16}) {
      if (partsOnly) break;
      ViewScene shm(n, 352, 288, kAll), paint(n, 352, 288, kAll, dvrPicturePath::kAuto, false);
      BitmapScene dcShm(n, 352, 288), dcPaint(n, 352, 288, false);
      const std::vector<double> ms = Measure({&shm, &paint, &dcShm, &dcPaint}, ticks, true);
      const char* names[] = {"views, overlays", "device-context views"};
      for (int k = 0; k < 2; ++k) {
        const size_t a = 2 * k, b = a + 1;
        const double ax = g_cpuMs[a] + g_serverMs[a], bx = g_cpuMs[b] + g_serverMs[b];
        std::printf("%2d %-19s %9.2f %9.2f %6.2f %9.2f %9.2f %6.2f %9.2f %9.2f %6.2f\n", n, names[k], ms[a], ms[b],
                    ms[a] / ms[b], g_cpuMs[a], g_cpuMs[b], g_cpuMs[a] / g_cpuMs[b], ax, bx, ax / bx);
      }
      std::fflush(stdout);
    }
    // What each overlay adds on its own, 16 views of 352 x 288.
    {
      BaselineScene base(16, 352, 288);
      ViewScene none(16, 352, 288, kNone), map(16, 352, 288, {true, false, false, false}),
          mask(16, 352, 288, {false, true, false, false}), stats(16, 352, 288, {false, false, true, false}),
          light(16, 352, 288, {false, false, false, true});
      const std::vector<double> ms = Measure({&base, &none, &map, &mask, &stats, &light}, ticks);
      std::printf("\n16 views of 352x288, one overlay at a time (plain upload %.2f ms, cpu %.2f ms); ratios to the "
                  "plain upload, then to the view without overlays (goal <= 1.25)\n",
                  ms[0], g_cpuMs[0]);
      const char* names[] = {"none", "motion map", "mask", "statistics", "record light"};
      const ViewScene* scenes[] = {&none, &map, &mask, &stats, &light};
      for (int k = 0; k < 5; ++k) {
        std::printf("%-14s %8.2f ms %6.2f %6.2f   cpu %8.2f ms %6.2f %6.2f   (draw calls %.2f ms)\n", names[k],
                    ms[k + 1], ms[k + 1] / ms[0], ms[k + 1] / ms[1], g_cpuMs[k + 1], g_cpuMs[k + 1] / g_cpuMs[0],
                    g_cpuMs[k + 1] / g_cpuMs[1], scenes[k]->DrawMs());
      }
    }
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    PumpFor(50);
  }
  g_globalSettings = nullptr;
  wxEntryCleanup();
  return 0;
}
