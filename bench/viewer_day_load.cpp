// The record viewer's day load: a worker loads the day with its progress and abort checks, the hour
// shares and the chart's cells follow, while the GUI thread only starts it, polls the progress as
// its timer would and takes the result. Beside it, in the same run, a plain read of the day's index
// files in chunks (the baseline of the ratio), and dvrPlayback::LoadDay alone (the three
// alternate, best of 31); days of 1, 5 and 20 pages of 100 000 records.
// The GUI thread waits for the result as its event loop would: woken at once, else every 40 ms.
// Prints the ratio and the GUI thread's longest block.
// Usage: bench_viewer_day_load [directory]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/plain_read.h"
#include "gui/viewer/viewer_logic.h"
#include "gui/viewer/viewer_worker.h"
#include "platform/atomic_file.h"
#include "platform/drive_path.h"
#include "store/file_system.h"
#include "store/playback.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr uint32_t kPerPage = 100000;
constexpr uint32_t kBlock = 304;
constexpr int kRounds = 31;
const dvrRecordDate kDay{124, 2, 15};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A day of `pages` pages on drive c, 16 cameras, spread over the day.
bool MakeDay(int pages) {
  std::filesystem::create_directories(dvr::MapDrivePath("c:/capture"));
  std::filesystem::create_directories(dvr::MapDrivePath("c:/vantor"));
  uint32_t counters[kMaxPagesPerDrive] = {};
  std::vector<uint8_t> bytes(static_cast<size_t>(kPerPage) * kIndexRecordSize);
  for (int p = 0; p < pages; ++p) {
    for (uint32_t k = 0; k < kPerPage; ++k) {
      const uint64_t n = static_cast<uint64_t>(p) * kPerPage + k;
      const uint32_t second = static_cast<uint32_t>(n * 86400 / (uint64_t{kPerPage} * static_cast<uint64_t>(pages)));
      dvrIndexRecord r;
      r.input = static_cast<uint8_t>(n % 16);
      r.keyFrame = n % 12 == 0;
      SetIdentifierTail(r.idTail, "cam" + std::to_string(n % 16));
      r.date = kDay;
      r.hour = static_cast<uint8_t>(second / 3600);
      r.minute = static_cast<uint8_t>(second / 60 % 60);
      r.second = static_cast<uint8_t>(second % 60);
      r.dataOffset = k * kBlock;
      EncodeIndexRecord(r, &bytes[static_cast<size_t>(k) * kIndexRecordSize]);
    }
    if (!dvr::ReplaceFileAtomically(dvr::MapDrivePath(PageIndexFileName('c', p)),
                                    std::string_view(reinterpret_cast<char*>(bytes.data()), bytes.size())))
      return false;
    const std::string vd = dvr::MapDrivePath(PageDataFileName('c', p));
    const int fd = ::open(vd.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, kPageDataFileSize) != 0) return false;
    uint8_t l[4];
    PutU32(l, kBlock - 4);
    if (::pwrite(fd, l, 4, static_cast<off_t>(kPerPage - 1) * kBlock) != 4) return false;
    ::close(fd);
    counters[p] = kPerPage;
  }
  uint8_t m[kMasterFileSize];
  EncodeMasterFile(counters, m);
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(MasterFileName('c')), std::string_view(reinterpret_cast<char*>(m), sizeof m));
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(kDriveListPath), "c\n" + std::to_string(pages) + "\n###\n");
  dvrWritePosition w;
  w.position = {0, 0, static_cast<uint16_t>(pages - 1), kPerPage};
  w.dataOffset = kPerPage * kBlock;
  uint8_t pb[kPositionFileSize];
  EncodePositionFile(w, pb);
  return dvr::ReplaceFileAtomically(dvr::MapDrivePath(kPositionPath), std::string_view(reinterpret_cast<char*>(pb), sizeof pb));
}

struct ViewerLoad {
  double total = 0;        // from the start to the result taken
  double longestGui = 0;   // the GUI thread's longest step
  int loaded = 0;
  size_t cells = 0;
};

// The viewer's path: what the search dialog's SelectDay, its progress timer and OnLoadDone do, on
// the worker the dialog keeps for its life.
ViewerLoad LoadThroughViewer(dvrViewerWorker& worker, dvrPlayback& playback, const std::vector<int>& inputs) {
  ViewerLoad out;
  std::atomic<int> percent{0};
  // The result's event: the GUI thread wakes for it at once, else every 40 ms for the gauge.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  dvrDayLoadResult result;
  int gauge = 0;
  auto gui = [&](auto step) {
    const auto a = Clock::now();
    step();
    out.longestGui = std::max(out.longestGui, Seconds(a, Clock::now()));
  };
  const auto start = Clock::now();
  gui([&] {
    worker.Start([&](const std::atomic<bool>& stop) {
      result = RunDayLoad(playback, kDay, stop, percent);
      {
        std::lock_guard<std::mutex> hold(m);
        done = true;
      }
      cv.notify_one();
    });
  });
  for (;;) {
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, std::chrono::milliseconds(40), [&] { return done; })) break;
    lock.unlock();
    gui([&] { gauge = std::clamp(percent.load(), 0, 100); });
  }
  gui([&] {
    worker.Stop();
    out.loaded = result.loaded;
    out.cells = ChartCells(playback, inputs).count();
  });
  out.total = Seconds(start, Clock::now());
  (void)gauge;
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : "";
  const bool own = base.empty();
  if (own) {
    char tmpl[] = "/tmp/bench-viewer-load.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    base = tmpl;
  }
  std::vector<int> inputs;
  for (int i = 0; i < 16; ++i) inputs.push_back(i);
  for (int pages : {1, 5, 20}) {
    const std::string dir = base + "/day" + std::to_string(pages);
    ::setenv("DVR_DRIVES", (dir + "/drives").c_str(), 1);
    if (!MakeDay(pages)) {
      std::fprintf(stderr, "cannot write the day under %s\n", dir.c_str());
      return 1;
    }
    auto store = std::make_unique<dvrFileSystem>(dvr::MapDrivePath(kDriveListPath), false);
    auto playback = std::make_unique<dvrPlayback>(0);
    playback->SetStore(store.get());
    int plainLoaded = playback->LoadDay(kDay);  // warms the page cache
    std::vector<std::string> indexFiles;
    for (int p = 0; p < pages; ++p) indexFiles.push_back(dvr::MapDrivePath(PageIndexFileName('c', p)));
    uint64_t bytesRead = 0;
    double plain = 1e9, viewer = 1e9, read = 1e9, longest = 0;
    ViewerLoad last;
    dvrViewerWorker worker;  // the search dialog's
    for (int round = 0; round < kRounds; ++round) {
      auto a = Clock::now();
      bytesRead = dvrbench::PlainReadIndexFiles(indexFiles);
      read = std::min(read, Seconds(a, Clock::now()));
      a = Clock::now();
      plainLoaded = playback->LoadDay(kDay);
      plain = std::min(plain, Seconds(a, Clock::now()));
      last = LoadThroughViewer(worker, *playback, inputs);
      viewer = std::min(viewer, last.total);
      longest = std::max(longest, last.longestGui);
    }
    std::printf("day of %2d pages (%7u records): viewer path %.3f ms (result %d, %zu chart cells); plain read of "
                "the index bytes %.3f ms (%llu bytes); ratio %.3f; LoadDay alone %.3f ms (result %d, %.3f of the "
                "read); GUI thread's longest block %.3f ms\n",
                pages, pages * kPerPage, viewer * 1000, last.loaded, last.cells, read * 1000,
                static_cast<unsigned long long>(bytesRead), viewer / read, plain * 1000, plainLoaded, plain / read,
                longest * 1000);
  }
  if (own) std::filesystem::remove_all(base);
  return 0;
}
