// Helper program of the store's oracle scripts, run in a data directory (drive root "drives"):
//   store_tool ring        records a fixed scenario through several restarts: the ring wraps to its
//                          oldest page, days change, one page collects more than ten days;
//   store_tool record RUN [LONGEST]  records frames of 2,000 to LONGEST (30,000) bytes until standard
//                          input ends, printing "P <drive> <page> <frame> <offset>" (the write position
//                          it resumes at) first, "T <serial>" before each hand-over and "Q <serial> <ms>"
//                          (taken, on the monotonic clock) or "D <serial>" (not taken) after; serials
//                          are RUN x 1,000,000 + i. Made to be killed at any moment;
//   store_tool serve SERIAL N SECOND TICK  opens the store, records N frames (serials from SERIAL, one
//                          a second from SECOND after 1 March 2024, ticks from TICK on), prints
//                          "RECORDED", then waits for SIGTERM, stops the store and prints "END";
//   store_tool dayload Y M D OUT  loads the day (year, month 1-12, day) with the playback engine and
//                          writes the result (u32), the day block, the day counts and the 256
//                          per-input counts to OUT.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/log.h"
#include "store/file_system.h"
#include "store/playback.h"
#include "tests/store/frame_pattern.h"

namespace {

std::unique_ptr<dvrFileSystem> Open() { return std::make_unique<dvrFileSystem>(dvr::MapDrivePath(kDriveListPath)); }

bool Queue(dvrFileSystem& fs, const dvrIndexRecord& r, uint32_t length, uint64_t serial) {
  auto payload = storetest::MakePayload(length, serial);
  for (;;) {
    int a = fs.QueueFrame(payload.data(), r, length);
    if (a == 1) return true;
    if (a == 0) return false;
    dvr::SleepMs(2);
  }
}

void WritePosition(int drive, int page, uint32_t frame, uint32_t offset) {
  dvrWritePosition w;
  w.position = {static_cast<uint8_t>(drive), 0, static_cast<uint16_t>(page), frame};
  w.dataOffset = offset;
  uint8_t b[kPositionFileSize];
  EncodePositionFile(w, b);
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(kPositionPath), std::string_view(reinterpret_cast<char*>(b), 16));
}

dvrIndexRecord At(int year, int month, int day, int h, int m, int s, int input) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  time_t when = timegm(&t);
  struct tm n {};
  gmtime_r(&when, &n);
  dvrIndexRecord r = storetest::MakeRecord(
      {static_cast<uint16_t>(n.tm_year), static_cast<uint8_t>(n.tm_mon), static_cast<uint8_t>(n.tm_mday)}, n.tm_hour,
      n.tm_min, n.tm_sec, input, input ? "cam0002" : "cam0001");
  return r;
}

int Ring() {
  uint64_t serial = 1;
  int failures = 0;
  auto q = [&](dvrFileSystem& fs, const dvrIndexRecord& r, uint32_t length) {
    if (!Queue(fs, r, length, serial++)) ++failures;
  };
  {
    // A first start: no state files at all. Twenty frames across midnight.
    auto fs = Open();
    for (int i = 0; i < 20; ++i) q(*fs, At(2024, 3, 14, 23, 59, 50 + i, i % 2), 1000 + 37 * i);
  }
  // Recording is moved to the last page of the ring, close to its end: it fills it and wraps to
  // the ring's first page, the oldest.
  WritePosition(1, 0, 0, kPageDataLimit - 300000);
  {
    auto fs = Open();
    for (int i = 0; i < 20; ++i) q(*fs, At(2024, 3, 15, 12, 0, i, i % 2), i < 8 ? 60000 : 3000 + i);
  }
  {
    // A restart; then one frame on each of twelve days: the page lists its first ten.
    auto fs = Open();
    for (int i = 0; i < 12; ++i) q(*fs, At(2024, 3, 16 + i, 8, 30, 0, 0), 2500);
  }
  { auto fs = Open(); }  // a restart without recording
  std::printf("frames %llu failures %d\n", static_cast<unsigned long long>(serial - 1), failures);
  return failures == 0 ? 0 : 1;
}

bool InputEnded() {
  struct pollfd p {0, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c[64];
  return ::read(0, c, sizeof c) <= 0;
}

int Record(long run, uint32_t longest) {
  auto fs = Open();
  const dvrWritePosition at = fs->GetWritePosition();
  std::printf("P %d %d %u %u\n", at.position.drive, at.position.page, at.position.frame, at.dataOffset);
  std::srand(static_cast<unsigned>(run * 7919 + 1));
  for (uint64_t i = 0;; ++i) {
    if (InputEnded()) break;
    uint64_t serial = static_cast<uint64_t>(run) * 1000000 + i;
    time_t now = ::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    dvrIndexRecord r = storetest::MakeRecord(
        {static_cast<uint16_t>(t.tm_year), static_cast<uint8_t>(t.tm_mon), static_cast<uint8_t>(t.tm_mday)},
        t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(i % 3));
    r.tick = static_cast<uint16_t>(dvr::MonotonicMs());
    uint32_t length = 2000 + static_cast<uint32_t>(std::rand()) % (longest - 2000);
    std::printf("T %llu\n", static_cast<unsigned long long>(serial));
    std::fflush(stdout);
    bool taken = Queue(*fs, r, length, serial);
    if (taken)
      std::printf("Q %llu %llu\n", static_cast<unsigned long long>(serial),
                  static_cast<unsigned long long>(dvr::MonotonicMs()));
    else
      std::printf("D %llu\n", static_cast<unsigned long long>(serial));
    std::fflush(stdout);
    if (longest <= 30000) dvr::SleepMs(1);
  }
  fs.reset();
  std::printf("END\n");
  std::fflush(stdout);
  return 0;
}

volatile sig_atomic_t g_stop = 0;

int Serve(uint64_t serial, int n, long second, unsigned tick) {
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = 1; };
  ::sigaction(SIGTERM, &sa, nullptr);  // no SA_RESTART: a blocking call sees the signal
  auto fs = Open();
  std::printf("OPEN\n");
  std::fflush(stdout);
  int taken = 0;
  for (int i = 0; i < n && !g_stop; ++i) {
    dvrIndexRecord r = storetest::RecordAt(second + i, i % 2, i % 2 ? "cam0002" : "cam0001");
    r.tick = static_cast<uint16_t>(tick + 1000u * static_cast<unsigned>(i));
    taken += Queue(*fs, r, 400 + 37 * static_cast<uint32_t>(i), serial + static_cast<uint64_t>(i));
  }
  std::printf("RECORDED %d\n", taken);
  std::fflush(stdout);
  while (!g_stop) dvr::SleepMs(5);
  fs.reset();
  std::printf("END\n");
  std::fflush(stdout);
  return 0;
}

int DayLoad(int year, int month, int day, const char* out) {
  dvrFileSystem fs(dvr::MapDrivePath(kDriveListPath), false);
  auto pb = std::make_unique<dvrPlayback>(0);
  pb->SetStore(&fs);
  dvrRecordDate date{static_cast<uint16_t>(year - 1900), static_cast<uint8_t>(month - 1), static_cast<uint8_t>(day)};
  uint32_t result = static_cast<uint32_t>(pb->LoadDay(date));
  std::string bytes(4, '\0');
  PutU32(reinterpret_cast<uint8_t*>(bytes.data()), result);
  bytes.append(reinterpret_cast<const char*>(pb->dayBlock.Bytes()), dvrDayBlock::kSize);
  std::string counts(kDayCountsSize, '\0');
  EncodeDayCounts(pb->dayCounts, reinterpret_cast<uint8_t*>(counts.data()));
  bytes += counts;
  for (const auto& c : pb->inputCounts) {
    EncodeDayCounts(c, reinterpret_cast<uint8_t*>(counts.data()));
    bytes += counts;
  }
  return dvr::ReplaceFileAtomically(out, bytes) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // What the store logs, for a test that reads it.
  if (const char* log = std::getenv("STORE_TOOL_LOG")) dvr::LogOpen(log);
  if (mode == "ring") return Ring();
  if (mode == "record" && argc > 2) {
    const long longest = argc > 3 ? std::atol(argv[3]) : 30000;
    if (longest <= 2000 || longest > static_cast<long>(kMaxStoredLength)) return 2;
    return Record(std::atol(argv[2]), static_cast<uint32_t>(longest));
  }
  if (mode == "serve" && argc > 5)
    return Serve(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]), std::atol(argv[4]),
                 static_cast<unsigned>(std::atol(argv[5])));
  if (mode == "dayload" && argc > 5) return DayLoad(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  std::fprintf(stderr, "usage: store_tool ring | store_tool record RUN\n");
  return 2;
}
