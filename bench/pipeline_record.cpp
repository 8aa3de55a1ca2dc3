// The whole recording road: test-board cameras grab, test for motion, encode under the encode
// lock and record into a real store in a temporary folder. Right after each run, in the same
// process, libavcodec encodes as many of the same pictures directly: the CPU per recorded frame is
// given as a ratio to that raw encode. The test board's pattern fill is counted on neither side.
//
// Usage: bench_pipeline_record [seconds per run, default 5] [largest camera count, default 32]
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/raw_encode.h"
#include "capture/board.h"
#include "capture/camera.h"
#include "capture/capture_thread.h"
#include "capture/colour.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/log.h"
#include "store/file_system.h"

namespace {

double CpuSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using dvrbench::ThreadCpuSeconds;

// CPU the capture threads spent in the test board's pattern fill, in nanoseconds.
std::atomic<int64_t> g_fillNs{0};

// A generic camera that captures the size of its choice and keeps its pattern fill apart.
class BenchCamera : public dvrCamera {
 public:
  BenchCamera(std::shared_ptr<dvrBoard> board, int rate, int resolution) : dvrCamera(std::move(board), rate, 1) {
    BuildResolutionChoices();
    GetSettings()->SetInt("resolution", resolution);
  }
  int Grab() override {
    const double t0 = ThreadCpuSeconds();
    const int r = dvrCamera::Grab();
    g_fillNs += static_cast<int64_t>((ThreadCpuSeconds() - t0) * 1e9);
    return r;
  }
};

void Sparse(const std::string& path, uint64_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

struct Result {
  double fpsPerCamera = 0;
  long recorded = 0;
  long dropped = 0;
  double cpuPerFrame = 0;
  double lockWaitMsPerCameraSecond = 0;
  double slowestStopMs = 0;
};

Result RunPipeline(const std::string& root, int cameras, int resolution, double seconds) {
  std::filesystem::remove_all(root);
  const std::string drives = root + "/drives";
  setenv("DVR_DRIVES", drives.c_str(), 1);
  const int pages = 6;
  for (int p = 0; p < pages; ++p) {
    char name[64];
    snprintf(name, sizeof name, "/d/capture/vtd%04d.idx", p);
    Sparse(drives + name, kPageIndexFileSize);
    snprintf(name, sizeof name, "/d/capture/vtd%04d.vd", p);
    Sparse(drives + name, kPageDataFileSize);
  }
  {
    std::filesystem::create_directories(drives + "/c/vantor");
    FILE* f = fopen((drives + "/c/vantor/vantor.drv").c_str(), "w");
    fprintf(f, "d\n%d\n###\n", pages);
    fclose(f);
  }
  Result r;
  auto store = std::make_unique<dvrFileSystem>(dvr::MapDrivePath(kDriveListPath));
  g_fileSystem = store.get();
  auto board = std::make_shared<dvrBoard>();
  board->SetName("bench");
  std::vector<std::shared_ptr<dvrCamera>> cams;
  for (int i = 0; i < cameras; ++i) {
    auto c = std::make_shared<BenchCamera>(board, 25, resolution);
    c->Attach(i);
    c->SetId("cam" + std::to_string(i));
    if (!c->Setup()) std::exit(1);
    cams.push_back(c);
  }
  g_fillNs = 0;
  const double c0 = CpuSeconds();
  const uint64_t t0 = dvr::MonotonicMs();
  for (auto& c : cams) c->StartCapture();
  dvr::SleepMs(static_cast<unsigned>(seconds * 1000));
  for (auto& c : cams) {
    const auto s0 = std::chrono::steady_clock::now();
    c->StopCapture();
    r.slowestStopMs = std::max(
        r.slowestStopMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count());
  }
  const double wall = (dvr::MonotonicMs() - t0) / 1000.0;
  const double cpu = CpuSeconds() - c0 - g_fillNs.load() / 1e9;
  int64_t waitUs = 0;
  for (auto& c : cams) {
    auto& s = c->GetStatistics();
    r.recorded += s.stored.load();
    r.dropped += s.droppedQueueFull.load() + s.droppedOversize.load();
    waitUs += s.encodeWaitUs.load();
  }
  cams.clear();
  g_fileSystem = nullptr;
  store.reset();
  r.fpsPerCamera = r.recorded / wall / cameras;
  r.cpuPerFrame = r.recorded ? cpu / r.recorded : 0;
  r.lockWaitMsPerCameraSecond = waitUs / 1000.0 / cameras / wall;
  std::filesystem::remove_all(root);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int most = argc > 2 ? std::atoi(argv[2]) : 32;
  dvr::LogOpen("/dev/null");
  InitYuvTables();
  char tmpl[] = "/tmp/dvrbench.XXXXXX";
  const std::string root = std::string(mkdtemp(tmpl)) + "/store";
  printf("%-9s %4s %12s %9s %8s %16s %16s %7s %19s %12s\n", "size", "cams", "rec fps/cam", "recorded", "drops",
         "cpu ms/rec frame", "raw encode ms", "ratio", "lock wait ms/cam/s", "max stop ms");
  const struct {
    int w, h, resolution;
  } sizes[] = {{352, 288, 0}, {704, 576, 1}};
  for (const auto& s : sizes) {
    for (int n : {1, 4, 8, 16, 32}) {
      if (n > most) break;
      // Pipeline and baseline alternate, the baseline on as many pictures as were recorded, so
      // the machine's drift moves both.
      const Result r = RunPipeline(root, n, s.resolution, seconds);
      // The recorder's encoder: every picture a key frame, quality 95.
      const double raw = dvrbench::RawEncodeCpuPerFrame(s.w, s.h, static_cast<int>(std::max<long>(r.recorded, 50)), 1,
                                                        95LL * s.w * 180, false);
      printf("%4dx%-4d %4d %12.2f %9ld %8ld %16.3f %16.3f %7.2f %19.1f %12.1f\n", s.w, s.h, n, r.fpsPerCamera,
             r.recorded, r.dropped, r.cpuPerFrame * 1000, raw * 1000, raw > 0 ? r.cpuPerFrame / raw : 0.0,
             r.lockWaitMsPerCameraSecond, r.slowestStopMs);
      fflush(stdout);
    }
  }
  std::filesystem::remove_all(std::filesystem::path(root).parent_path());
  return 0;
}
