// A ring of small pages recorded through the real writer, as a recorder records it: a wall clock
// that a test steps (the records' times) beside a millisecond tick that runs true (25 frames a
// second, however fast the test hands them over), clean stops,
// crashes (nothing reaches the files after the crash) and restarts. After the last run every frame
// of the newest recording is looked for in the ring.
#pragma once
#include <time.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/store/file_layer.h"
#include "tests/store/store_fixture.h"

namespace storetest {

class Ring {
 public:
  // Frames of kLength bytes: kPageLimit holds kPerPage of them.
  static constexpr uint32_t kLength = 500;
  static constexpr uint32_t kPerPage = 60;
  static constexpr uint32_t kPageLimit = kPerPage * (4 + kLength) + 100;
  static constexpr int kFrameMs = 40;  // 25 frames a second

  explicit Ring(int pages = 3) : pages_(pages) { dir_.MakeDrives({{'c', pages}}); }
  ~Ring() { fs_.reset(); }

  StoreDir& dir() { return dir_; }
  dvrFileSystem& fs() { return *fs_; }
  dvrtest::LogCapture& log() { return log_; }
  FileLayer& layer() { return layer_; }

  void Start() {
    layer_.RefuseState(0, {});
    layer_.RefuseSyncs(0, {});
    fs_ = dir_.Open();
    recording_.clear();
    startSerial_ = serial_;
  }
  // Frames of a camera at 25 a second: the wall clock and the tick run on by 40 ms each.
  void Record(int frames) {
    for (int i = 0; i < frames; ++i) {
      const time_t now = static_cast<time_t>(clockMs_ / 1000);
      struct tm t {};
      gmtime_r(&now, &t);
      dvrIndexRecord r = MakeRecord({static_cast<uint16_t>(t.tm_year), static_cast<uint8_t>(t.tm_mon),
                                     static_cast<uint8_t>(t.tm_mday)},
                                    t.tm_hour, t.tm_min, t.tm_sec);
      r.tick = static_cast<uint16_t>(tickMs_);
      const uint64_t serial = ++serial_;
      ASSERT_EQ(Queue(*fs_, r, kLength, serial), 1);
      recording_.push_back(serial);
      clockMs_ += kFrameMs;
      tickMs_ += kFrameMs;
    }
    WaitWritten();
  }
  // Records a frame every 20 ms until one is stored (the store waits a moment before it tries
  // again after a failure).
  void RecordUntilStored() {
    const uint64_t before = fs_->StoredFrames();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs_->StoredFrames() == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "nothing is stored";
      Record(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Records until the write page has `left` frames of room; 0 fills it.
  void RecordUntilRoomFor(uint32_t left) {
    const uint32_t frame = fs_->GetWritePosition().position.frame;
    if (frame + left < kPerPage) Record(static_cast<int>(kPerPage - left - frame));
  }
  // The wall clock steps; the tick runs on.
  void Step(long seconds) { clockMs_ += static_cast<int64_t>(seconds) * 1000; }
  // Nothing recorded for a while: both clocks run on.
  void Pause(long ms) {
    clockMs_ += ms;
    tickMs_ += static_cast<uint64_t>(ms);
  }
  void Stop() {
    Locate();
    fs_.reset();
  }
  // Killed once everything handed over is written (or lost).
  void Crash() {
    WaitWritten();
    Locate();
    fs_->SimulateCrash();
    fs_.reset();
  }
  // Killed at the named point of the writer's next save or page move, while frames are recorded.
  void CrashAt(const char* point, int maxFrames = 3 * kPerPage) {
    const std::string want = point;
    bool hit = false;
    fs_->SetCrashHook([&, want](const char* at) { return hit = hit || want == at; });
    for (int i = 0; i < maxFrames && !hit; ++i) Record(1);
    EXPECT_TRUE(hit) << "never reached " << point;
    WaitWritten();
    Locate();
    fs_->SetCrashHook(nullptr);
    fs_.reset();
  }
  // The state files cannot be written from now on (errno err) until the next start; the page
  // files still take frames.
  void RefuseState(int err) {
    const std::string position = dir_.Path(kPositionPath);
    layer_.RefuseState(err, {position.substr(0, position.rfind('/') + 1), "master.hcp"});
  }
  // The power fails once everything handed over is written (or lost): every write to the page
  // files named by drop since that file's last sync is gone.
  void CutPower(int drop) {
    WaitWritten();
    Locate();
    fs_->SimulateCrash();
    fs_.reset();
    Cut(drop);
  }
  // ... at the named point of the writer's next save or page move.
  void CutPowerAt(const char* point, int drop) {
    CrashAt(point);
    Cut(drop);
  }
  // The recording since the last start is the one that must come through whole: where its frames
  // are is taken when it ends.
  void Newest() { locate_ = true; }

  struct Result {
    uint64_t overwritten = 0;  // frames of the newest recording whose place holds another frame
    uint64_t hidden = 0;       // ... still there, but not in the ring
    uint64_t outOfOrder = 0;   // places in the ring where an older frame follows a newer one
    uint64_t invalid = 0;      // frames in the ring whose block is not a frame that was recorded
    std::string first;         // the first of them, for the message
  };
  // Every frame of the newest recording must be in the ring now, and the ring in order; the store
  // is stopped first.
  Result Check() {
    if (fs_) Stop();
    auto fs = dir_.Open(false);
    Result res;
    std::map<uint64_t, int> inRing;
    uint64_t last = 0;
    const dvrWritePosition w = fs->GetWritePosition();
    int d = w.position.drive, p = w.position.page;
    for (int i = 0; i < pages_; ++i) {
      p = (p + 1) % pages_;
      for (uint32_t k = 0; k < fs->GetPageImages(d, p); ++k) {
        const uint64_t s = SerialAt(*fs, d, p, k);
        if (s == ~uint64_t{0}) {
          if (res.invalid++ == 0 && res.first.empty())
            res.first = "page " + std::to_string(p) + " frame " + std::to_string(k) + " is not a recorded frame";
          continue;
        }
        inRing[s] = 1;
        if (s <= last && res.outOfOrder++ == 0)
          res.first = "page " + std::to_string(p) + " frame " + std::to_string(k) + ": " + std::to_string(s) +
                      " after " + std::to_string(last);
        last = s;
      }
    }
    for (uint64_t s : newest_) {
      auto at = places_.find(s);
      if (inRing.count(s)) continue;
      if (SerialAt(*fs, 0, at->second.first, at->second.second) == s)
        ++res.hidden;
      else
        ++res.overwritten;
    }
    return res;
  }

 private:
  // After a power cut only the frames whose record and block both reached the disk are the
  // newest recording.
  void Cut(int drop) {
    layer_.CutPower(drop);
    std::vector<uint64_t> durable;
    for (uint64_t s : newest_)
      if (SerialOnDisk(places_[s].first, places_[s].second) == s) durable.push_back(s);
    newest_ = durable;
  }
  // The serial of the frame that record k of the page names, read from the files as they are.
  uint64_t SerialOnDisk(int page, uint32_t k) {
    dvr::File index, data;
    uint8_t b[kIndexRecordSize], l[4];
    if (!index.OpenExisting(dir_.Path(PageIndexFileName('c', page)), false) ||
        !data.OpenExisting(dir_.Path(PageDataFileName('c', page)), false) ||
        !index.ReadAt(b, sizeof b, uint64_t{k} * kIndexRecordSize))
      return ~uint64_t{0};
    const dvrIndexRecord r = DecodeIndexRecord(b);
    if (!IsValidRecordTime(r) || !data.ReadAt(l, 4, r.dataOffset) || GetU32(l) != kLength) return ~uint64_t{0};
    std::vector<uint8_t> payload(kLength);
    uint64_t s = 0;
    if (!data.ReadAt(payload.data(), kLength, r.dataOffset + 4) || !CheckPayload(payload.data(), kLength, &s))
      return ~uint64_t{0};
    return s;
  }
  void WaitWritten() {
    const uint64_t handed = serial_ - startSerial_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs_->StoredFrames() + fs_->LostFrames() < handed) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the writer does not write";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Where the frames of the newest recording are as the store counts them when it ends (frames
  // written after its last save included): those on the write page and the page before it, which
  // a short recording after the restart must not touch.
  void Locate() {
    if (!locate_) return;
    locate_ = false;
    const int w = fs_->GetWritePosition().position.page;
    std::map<uint64_t, bool> ours;
    for (uint64_t s : recording_) ours[s] = true;
    std::vector<int> pages{w};
    if (pages_ > 1) pages.push_back((w + pages_ - 1) % pages_);
    for (int p : pages)
      for (uint32_t k = 0; k < fs_->GetPageImages(0, p); ++k) {
        const uint64_t s = SerialAt(*fs_, 0, p, k);
        if (ours.count(s)) {
          places_[s] = {p, k};
          newest_.push_back(s);
        }
      }
  }

  int pages_;
  FileLayer layer_;
  SmallPages small_{kPageLimit};
  StoreDir dir_;
  dvrtest::LogCapture log_;
  std::unique_ptr<dvrFileSystem> fs_;
  int64_t clockMs_ = int64_t{1899849600} * 1000;  // 15 March 2030
  uint64_t tickMs_ = 12345;
  uint64_t serial_ = 0;
  uint64_t startSerial_ = 0;
  bool locate_ = false;
  std::vector<uint64_t> recording_, newest_;
  std::map<uint64_t, std::pair<int, uint32_t>> places_;
};

}  // namespace storetest
