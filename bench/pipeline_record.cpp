// The whole recording road: test-board cameras grab, test for motion, encode under the encode
// lock and record into a real store in a temporary folder. Right after each run, in the same
// process, as many threads do the same work plainly (bench/raw_encode.h): the same test board's
// pictures, paced the same way at the same rate, tested for motion by the same test, converted by
// the same code, encoded through libavcodec under one process-wide lock and their blocks written
// and flushed into plain files by one writer thread batched as the store's writer batches. The
// headline ("ratio") is the CPU per recorded frame over that baseline's CPU per frame, with the
// motion test of every picture the pipeline grabbed and did not record charged to the baseline too
// (recording stores only the pictures with motion, the baseline every picture). "encode only"
// compares with the baseline's conversion and encode alone (no motion test, no writes), "per grab"
// the CPU per grabbed frame with the baseline's per frame. The test board's pattern fill is counted
// on neither side; both are measured over the same time after a warm-up second.
//
// Usage: bench_pipeline_record [seconds per run, default 5] [largest camera count, default 32]
//                              [only this camera count, any] [only this width, 352 or 704]
//                              [rounds, default 3: pipeline and baseline alternate, the least CPU
//                              per frame of each is taken]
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

using dvrbench::ProcessCpuSeconds;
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
  double fpsPerCamera = 0;      // recorded
  double grabbedPerCamera = 0;  // grabbed (and tested for motion)
  double wakesPerFrame = 0;     // store writer wake-ups per stored frame
  long recorded = 0;
  long grabbed = 0;
  long dropped = 0;
  double cpuPerFrame = 0;
  double cpuPerGrab = 0;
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
  struct Counts {
    long grabbed = 0, recorded = 0, dropped = 0;
    int64_t waitUs = 0;
  };
  auto counts = [&cams] {
    Counts c;
    for (auto& cam : cams) {
      auto& s = cam->GetStatistics();
      c.grabbed += s.motionTests.load();
      c.recorded += s.stored.load();
      c.dropped += s.droppedQueueFull.load() + s.droppedOversize.load();
      c.waitUs += s.encodeWaitUs.load();
    }
    return c;
  };
  for (auto& c : cams) c->StartCapture();
  dvr::SleepMs(1000);
  const Counts n0 = counts();
  const int64_t fill0 = g_fillNs.load();
  const uint64_t wakes0 = store->WriterWakeups(), stored0 = store->StoredFrames();
  const double c0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  dvr::SleepMs(static_cast<unsigned>(seconds * 1000));
  const Counts n1 = counts();
  const double cpu = ProcessCpuSeconds() - c0 - (g_fillNs.load() - fill0) / 1e9;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t wakes = store->WriterWakeups() - wakes0, stored = store->StoredFrames() - stored0;
  for (auto& c : cams) {
    const auto s0 = std::chrono::steady_clock::now();
    c->StopCapture();
    r.slowestStopMs = std::max(
        r.slowestStopMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count());
  }
  cams.clear();
  g_fileSystem = nullptr;
  store.reset();
  r.recorded = n1.recorded - n0.recorded;
  r.dropped = n1.dropped - n0.dropped;
  r.fpsPerCamera = r.recorded / wall / cameras;
  r.grabbedPerCamera = (n1.grabbed - n0.grabbed) / wall / cameras;
  r.cpuPerFrame = r.recorded ? cpu / r.recorded : 0;
  const long grabbed = n1.grabbed - n0.grabbed;
  r.grabbed = grabbed;
  r.cpuPerGrab = grabbed ? cpu / grabbed : 0;
  r.lockWaitMsPerCameraSecond = (n1.waitUs - n0.waitUs) / 1000.0 / cameras / wall;
  r.wakesPerFrame = stored ? static_cast<double>(wakes) / stored : 0;
  std::filesystem::remove_all(root);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int most = argc > 2 ? std::atoi(argv[2]) : 32;
  const int only = argc > 3 ? std::atoi(argv[3]) : 0;
  const int onlyWidth = argc > 4 ? std::atoi(argv[4]) : 0;
  const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  dvr::LogOpen("/dev/null");
  InitYuvTables();
  char tmpl[] = "/tmp/dvrbench.XXXXXX";
  const std::string folder = mkdtemp(tmpl), root = folder + "/store";
  printf("%-9s %4s %7s %11s %9s %9s %9s %9s %10s %10s %10s %10s %9s %8s %9s %9s %9s\n", "size", "cams", "ratio",
         "encode only", "per grab", "grab/cam", "rec/cam", "raw/thr", "cpu ms/rec", "cpu ms/grb", "raw ms/frm",
         "motion ms", "write ms", "drops", "lock ms/s", "wakes/frm", "stop ms");
  const struct {
    int w, h, resolution;
  } sizes[] = {{352, 288, 0}, {704, 576, 1}};
  for (const auto& s : sizes) {
    if (onlyWidth && s.w != onlyWidth) continue;
    const std::vector<int> counts = only ? std::vector<int>{only} : std::vector<int>{1, 4, 8, 16, 32};
    for (int n : counts) {
      if (n > most && !only) continue;
      // Pipeline and baseline alternate, so the machine's drift moves both; a run that other work
      // on the machine slowed is outdone by another.
      Result r;
      dvrbench::PacedEncodeResult raw;
      for (int round = 0; round < rounds; ++round) {
        const Result ours = RunPipeline(root, n, s.resolution, seconds);
        if (round == 0 || ours.cpuPerFrame < r.cpuPerFrame) r = ours;
        // The recorder's encoder: every picture a key frame, quality 95.
        const dvrbench::PacedEncodeResult plain = dvrbench::PacedRawEncode(
            s.w, s.h, n, 25, seconds, 1, dvrbench::RecorderBitRate(95, s.w, 1), true, folder);
        if (round == 0 || plain.cpuPerFrame + plain.motionPerFrame < raw.cpuPerFrame + raw.motionPerFrame) raw = plain;
      }
      const double unrecordedPerFrame = r.recorded ? static_cast<double>(r.grabbed - r.recorded) / r.recorded : 0;
      const double sameWork = raw.cpuPerFrame + raw.motionPerFrame * (1 + std::max(0.0, unrecordedPerFrame));
      const double encodeOnly = raw.cpuPerFrame - raw.writePerFrame, perGrab = raw.cpuPerFrame + raw.motionPerFrame;
      printf("%4dx%-4d %4d %7.2f %11.2f %9.2f %9.2f %9.2f %9.2f %10.3f %10.3f %10.3f %10.3f %9.3f %8ld %9.1f %9.2f "
             "%9.1f\n",
             s.w, s.h, n, sameWork > 0 ? r.cpuPerFrame / sameWork : 0.0,
             encodeOnly > 0 ? r.cpuPerFrame / encodeOnly : 0.0, perGrab > 0 ? r.cpuPerGrab / perGrab : 0.0,
             r.grabbedPerCamera, r.fpsPerCamera, raw.fpsPerThread, r.cpuPerFrame * 1000, r.cpuPerGrab * 1000,
             raw.cpuPerFrame * 1000, raw.motionPerFrame * 1000, raw.writePerFrame * 1000, r.dropped,
             r.lockWaitMsPerCameraSecond, r.wakesPerFrame, r.slowestStopMs);
      fflush(stdout);
    }
  }
  std::filesystem::remove_all(std::filesystem::path(root).parent_path());
  return 0;
}
