// Sustained recording: frames/s and MB/s through the store with 1, 4 and 16 producers, beside a
// raw loop that writes the same bytes into files of the same file system batched as the store's
// writer batches them (runs of blocks in one vectored write, then their records in one write) and
// flushes them (also with the one copy per frame that handing a frame over takes), and beside the
// cadence ceiling of a writer that takes 18 frames a pass and sleeps 20 ms after each pass.
// The "vs" columns are time per frame, ours over the other's: lower is better.
// Usage: bench_store_writer [directory]   (default: a temporary directory under /tmp)
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "store/file_system.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_root;

std::string Path(const std::string& rest) { return g_root + "/c/" + rest; }

bool Reserve(const std::string& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

// Every run starts on an empty page: zero records (the store counts the records a page holds,
// whatever the counters say, and looks past a damaged record for more) and the state a clean stop
// leaves on them. The state files and their save marker go, and a store opened and closed on the
// empty page writes them again, so the measured store starts from its saved state as a recorder
// does after a clean stop, not through recovery.
void ResetState() {
  dvr::File index;
  if (!index.OpenExisting(Path("capture/vtd0000.idx"), true)) return;
  const std::vector<uint8_t> block(1 << 20, 0);
  const int64_t size = index.Size();
  for (int64_t at = 0; at < size; at += static_cast<int64_t>(block.size()))
    index.WriteAt(block.data(), static_cast<size_t>(std::min<int64_t>(size - at, block.size())), at);
  index.SyncData();
  index.Close();
  for (const char* name : {kSaveMarkerPath, kPositionPath, kDateTablePath})
    std::filesystem::remove(dvr::MapDrivePath(name));
  std::filesystem::remove(dvr::MapDrivePath(MasterFileName('c')));
  dvrFileSystem(Path("vantor/vantor.drv"), false);
}

dvrIndexRecord Record() {
  dvrIndexRecord r;
  SetIdentifierTail(r.idTail, "cam0001");
  r.date = {124, 2, 15};
  r.hour = 12;
  r.keyFrame = 1;
  return r;
}

struct StoreResult {
  double seconds = 0;
  uint64_t stored = 0, drops = 0, busy = 0;
  double saveMs = 0;
};

StoreResult RunStore(uint32_t length, int producers, uint64_t frames) {
  ResetState();
  ::sync();  // every run starts without the write-back of the one before
  std::vector<uint8_t> payload(length, 0x5A);
  std::memcpy(payload.data(), "FMPG", 4);
  const dvrIndexRecord record = Record();
  std::atomic<uint64_t> drops{0}, busy{0};
  StoreResult r;
  {
    dvrFileSystem fs(Path("vantor/vantor.drv"));
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < producers; ++t) {
      threads.emplace_back([&, t] {
        uint64_t mine = frames / producers + (static_cast<uint64_t>(t) < frames % producers ? 1 : 0);
        uint64_t d = 0, b = 0;
        for (uint64_t i = 0; i < mine; ++i) {
          int a;
          while ((a = fs.QueueFrame(payload.data(), record, length)) == 2) {
            ++b;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (a == 0) ++d;
        }
        drops += d;
        busy += b;
      });
    }
    for (auto& th : threads) th.join();
    // The writer drains the queue and flushes the page before it ends: all of it is counted.
    fs.StopWriter();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto saveStart = Clock::now();
    fs.Save();
    r.saveMs = std::chrono::duration<double, std::milli>(Clock::now() - saveStart).count();
  }
  r.drops = drops;
  r.busy = busy;
  r.stored = frames - r.drops;
  return r;
}

// The store's writer puts the frames it takes in one pass in runs whose blocks lie back to back:
// frames join a run while it holds less than this, and a pass takes at most the queue's frames.
constexpr uint64_t kStoreRunBytes = 64 * 1024;

// The same frames written as the store's writer writes them: each run of frames one vectored write
// of their blocks from slot-like buffers, then one write of their records; the data and the index
// flushed at the end. handOver: each frame is first copied into its buffer, as the store's queue does.
double RunRaw(uint32_t length, uint64_t frames, bool handOver = false) {
  ::sync();
  dvr::File data, index;
  data.OpenExisting(g_root + "/raw.vd", true);
  index.OpenExisting(g_root + "/raw.idx", true);
  // As many buffers as the store has slots, so neither side writes from one cache-hot buffer.
  std::vector<std::vector<uint8_t>> blocks(kFrameSlotCount, std::vector<uint8_t>(4 + length, 0x5A));
  for (auto& b : blocks) PutU32(b.data(), length);
  std::vector<uint8_t> records(static_cast<size_t>(kMaxQueuedFrames) * kIndexRecordSize);
  for (int i = 0; i < kMaxQueuedFrames; ++i) EncodeIndexRecord(Record(), &records[static_cast<size_t>(i) * kIndexRecordSize]);
  std::vector<uint8_t> source(length, 0x5A);
  struct iovec run[kMaxQueuedFrames];
  auto start = Clock::now();
  uint64_t offset = 0;
  for (uint64_t i = 0; i < frames;) {
    if (offset + 4 + length > kPageDataLimit) offset = 0;
    int n = 0;
    uint64_t bytes = 0;
    while (i + n < frames && n < kMaxQueuedFrames && bytes < kStoreRunBytes &&
           offset + bytes + 4 + length <= kPageDataLimit) {
      auto& block = blocks[(i + n) % kFrameSlotCount];
      if (handOver) std::memcpy(block.data() + 4, source.data(), length);
      run[n].iov_base = block.data();
      run[n].iov_len = block.size();
      bytes += block.size();
      ++n;
    }
    data.WriteVAt(run, n, offset);
    index.WriteAt(records.data(), static_cast<size_t>(n) * kIndexRecordSize, i * kIndexRecordSize);
    offset += bytes;
    i += static_cast<uint64_t>(n);
  }
  data.SyncData();
  index.SyncData();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : "";
  bool own = base.empty();
  if (own) {
    char tmpl[] = "/tmp/bench-store.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    base = tmpl;
  }
  g_root = base + "/drives";
  std::filesystem::create_directories(Path("capture"));
  std::filesystem::create_directories(Path("vantor"));
  ::setenv("DVR_DRIVES", g_root.c_str(), 1);
  // The stores' log (the set-up's store recovers the emptied page each time and says so).
  dvr::LogOpen(base + "/store.log");
  if (!Reserve(Path("capture/vtd0000.idx"), kPageIndexFileSize) ||
      !Reserve(Path("capture/vtd0000.vd"), kPageDataFileSize) || !Reserve(g_root + "/raw.idx", kPageIndexFileSize) ||
      !Reserve(g_root + "/raw.vd", kPageDataFileSize)) {
    std::fprintf(stderr, "cannot reserve page files under %s (fallocate)\n", g_root.c_str());
    return 1;
  }
  dvr::ReplaceFileAtomically(Path("vantor/vantor.drv"), "c\n1\n###\n");

  const uint32_t sizes[] = {2048, 10240, 61440, kMaxStoredLength};
  const int producerCounts[] = {1, 4, 16};
  const double ceilingFps = 18.0 / 0.020;  // 18 frames a pass, at least 20 ms a pass
  std::printf("%-9s %4s %10s %9s %10s %9s %9s %11s %10s %10s %9s %8s\n", "frame", "prod", "frames/s", "MB/s", "raw f/s",
              "raw MB/s", "vs raw", "vs raw+copy", "vs cadence", "drops/fr", "busy/fr", "save ms");
  const char* only = std::getenv("BENCH_FRAME_SIZE");  // one frame size, e.g. for profiling
  for (uint32_t size : sizes) {
    if (only && std::strtoul(only, nullptr, 10) != size) continue;
    uint64_t frames = std::max<uint64_t>(4000, std::min<uint64_t>(200000, (160ull << 20) / size));
    // A first pass over the same bytes, so both runs write into extents already in use.
    RunRaw(size, frames);
    RunStore(size, 4, frames);
    double raw = 1e9, rawCopy = 1e9;
    for (int i = 0; i < 3; ++i) raw = std::min(raw, RunRaw(size, frames));
    for (int i = 0; i < 3; ++i) rawCopy = std::min(rawCopy, RunRaw(size, frames, true));
    const double rawFps = frames / raw, rawCopyFps = frames / rawCopy;
    for (int producers : producerCounts) {
      StoreResult best;
      best.seconds = 1e9;
      for (int i = 0; i < 3; ++i) {
        StoreResult r = RunStore(size, producers, frames);
        if (r.seconds < best.seconds) best = r;
      }
      const double fps = best.stored / best.seconds;
      std::printf("%-9u %4d %10.0f %9.1f %10.0f %9.1f %9.2f %11.2f %10.2f %10.4f %9.4f %8.1f\n", size, producers, fps,
                  fps * (4.0 + size) / 1e6, rawFps, rawFps * (4.0 + size) / 1e6, rawFps / fps, rawCopyFps / fps, ceilingFps / fps,
                  static_cast<double>(best.drops) / frames, static_cast<double>(best.busy) / frames, best.saveMs);
    }
  }
  if (own) std::filesystem::remove_all(base);
  return 0;
}
