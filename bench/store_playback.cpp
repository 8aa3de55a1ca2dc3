// Playback: LoadDay records per second on a synthetic day of 2 M records in 8 pages (warm), beside
// a plain sequential read of the same index files in the same chunks (the two alternate, best of
// 25); and the cost of one ReadNext step with 16 cameras, beside a plain read of the 8 records a
// step reads (one open and one read, as the step does).
// Usage: bench_store_playback [directory]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/plain_read.h"
#include "platform/atomic_file.h"
#include "platform/drive_path.h"
#include "platform/file_io.h"
#include "store/file_system.h"
#include "store/playback.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kPages = 8;
constexpr uint32_t kPerPage = 250000;  // 2 M records
constexpr uint32_t kBlock = 304;

template <typename F>
double Best(int reps, F f) {
  double best = 1e9;
  for (int i = 0; i < reps; ++i) {
    auto s = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - s).count());
  }
  return best;
}

class NullWindow : public dvrPlaybackWindow {
 public:
  explicit NullWindow(std::string id) : id_(std::move(id)) {}
  std::string CameraIdentifier() const override { return id_; }
  int ShowRecordedFrame(int, int, uint32_t) override { return 1; }

 private:
  std::string id_;
};
}  // namespace

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : "";
  bool own = base.empty();
  if (own) {
    char tmpl[] = "/tmp/bench-playback.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    base = tmpl;
  }
  ::setenv("DVR_DRIVES", (base + "/drives").c_str(), 1);
  std::filesystem::create_directories(dvr::MapDrivePath("c:/capture"));
  std::filesystem::create_directories(dvr::MapDrivePath("c:/vantor"));
  const dvrRecordDate day{124, 2, 15};
  std::vector<std::string> indexFiles;
  uint32_t counters[kMaxPagesPerDrive] = {};
  for (int p = 0; p < kPages; ++p) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kPerPage) * kIndexRecordSize);
    for (uint32_t k = 0; k < kPerPage; ++k) {
      uint64_t n = static_cast<uint64_t>(p) * kPerPage + k;  // 2 M frames over the day
      uint32_t second = static_cast<uint32_t>(n * 86400 / (uint64_t{kPages} * kPerPage));
      dvrIndexRecord r;
      r.input = static_cast<uint8_t>(n % 16);
      r.keyFrame = n % 12 == 0;
      SetIdentifierTail(r.idTail, "cam" + std::to_string(n % 16));
      r.date = day;
      r.hour = static_cast<uint8_t>(second / 3600);
      r.minute = static_cast<uint8_t>(second / 60 % 60);
      r.second = static_cast<uint8_t>(second % 60);
      r.dataOffset = k * kBlock;
      EncodeIndexRecord(r, &bytes[static_cast<size_t>(k) * kIndexRecordSize]);
    }
    std::string idx = dvr::MapDrivePath(PageIndexFileName('c', p));
    dvr::ReplaceFileAtomically(idx, std::string_view(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    indexFiles.push_back(idx);
    std::string vd = dvr::MapDrivePath(PageDataFileName('c', p));
    int fd = ::open(vd.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, kPageDataFileSize) != 0) return 1;
    uint8_t l[4];
    PutU32(l, kBlock - 4);
    if (::pwrite(fd, l, 4, static_cast<off_t>(kPerPage - 1) * kBlock) != 4) return 1;
    ::close(fd);
    counters[p] = kPerPage;
  }
  uint8_t m[kMasterFileSize];
  EncodeMasterFile(counters, m);
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(MasterFileName('c')), std::string_view(reinterpret_cast<char*>(m), 2048));
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(kDriveListPath), "c\n" + std::to_string(kPages) + "\n###\n");
  dvrWritePosition w;
  w.position = {0, 0, static_cast<uint16_t>(kPages - 1), kPerPage};
  w.dataOffset = kPerPage * kBlock;
  uint8_t pb[kPositionFileSize];
  EncodePositionFile(w, pb);
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(kPositionPath), std::string_view(reinterpret_cast<char*>(pb), 16));

  auto store = std::make_unique<dvrFileSystem>(dvr::MapDrivePath(kDriveListPath), false);
  dvrFileSystem& fs = *store;
  auto playback = std::make_unique<dvrPlayback>(0);
  playback->SetStore(&fs);
  int loaded = playback->LoadDay(day);  // warms the page cache
  if (const char* n = std::getenv("BENCH_LOAD_REPEAT"))  // for profiling the load alone
    for (int i = std::atoi(n); i > 0; --i) playback->LoadDay(day);
  uint64_t bytesRead = 0;
  auto plainRead = [&] { bytesRead = dvrbench::PlainReadIndexFiles(indexFiles); };
  // The two alternate, so a busy moment of the machine does not fall on one side only.
  double load = 1e9, raw = 1e9;
  for (int round = 0; round < 25; ++round) {
    load = std::min(load, Best(1, [&] { loaded = playback->LoadDay(day); }));
    raw = std::min(raw, Best(1, plainRead));
  }
  const double records = double{kPages} * kPerPage;
  // Time per record, ours over plain, as every benchmark gives its ratio: lower is better.
  const double plainRecords = static_cast<double>(bytesRead / kIndexRecordSize);
  std::printf("LoadDay: %.0f records/s (%.3f s, result %d); plain read: %.0f records/s (%.3f s); ratio %.2f\n",
              records / load, load, loaded, plainRecords / raw, raw,
              plainRecords > 0 ? (load / records) / (raw / plainRecords) : 0.0);

  std::vector<std::unique_ptr<NullWindow>> windows;
  std::vector<dvrPlaybackWindow*> list;
  for (int i = 0; i < 16; ++i) {
    windows.push_back(std::make_unique<NullWindow>("cam" + std::to_string(i)));
    list.push_back(windows.back().get());
    playback->windowShown[i] = 1;
  }
  int count = 16;
  ViewerCameraWindows = list.data();
  ViewerCameraWindowCount = &count;
  playback->SeekHour(10);
  playback->PlayForward();
  const int steps = 2000;
  int shown = 0;
  double step = Best(3, [&] {
    playback->SeekHour(10);
    for (int i = 0; i < steps; ++i) shown += playback->ReadNext();
  }) / steps;
  // What a step reads, read plainly: the page index file opened once and the step's 8 records in
  // one read, as the step's own chunk read does.
  double plain = Best(3, [&] {
    for (int i = 0; i < steps; ++i) {
      dvr::File f;
      uint8_t b[8 * kIndexRecordSize];
      if (f.OpenExisting(indexFiles[3], false)) f.ReadAt(b, sizeof b, uint64_t(i) * sizeof b);
    }
  }) / steps;
  std::printf("ReadNext with 16 cameras: %.1f us a step (%.1f frames shown a step); its 8 records read plainly: "
              "%.1f us; ratio %.2f\n",
              step * 1e6, shown / (3.0 * steps), plain * 1e6, step / plain);
  ViewerCameraWindows = nullptr;
  ViewerCameraWindowCount = nullptr;
  playback.reset();
  store.reset();  // saves its state files while their folder is still there
  if (own) std::filesystem::remove_all(base);
  return 0;
}
