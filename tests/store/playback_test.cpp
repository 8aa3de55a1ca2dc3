// The playback engine on a recording frame sink: which frames each step shows, in modes 0 and 4.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "store/playback.h"
#include "tests/store/store_fixture.h"

using namespace storetest;

namespace {

const long kDay = 86400;
const long D = 2 * kDay;  // the loaded day: 3 March 2024 (seconds from 1 March 00:00)

struct Frame {
  int page;
  long second;  // from 1 March 00:00
  int input;    // camera input; the camera "cam" + letter A, B, ...
  int key = 1;
};

std::string CameraOf(int input) { return std::string("cam") + static_cast<char>('A' + input); }

// A ring of `pages` pages of drive c holding the frames in the order given per page; writing at
// the end of writePage.
std::unique_ptr<dvrFileSystem> Build(StoreDir& dir, int pages, const std::vector<Frame>& frames, int writePage) {
  dir.MakeDrives({{'c', pages}});
  std::map<int, std::vector<dvrIndexRecord>> byPage;
  for (const Frame& f : frames) {
    std::string id = CameraOf(f.input);
    dvrIndexRecord r = RecordAt(f.second, f.input, id.c_str());
    r.keyFrame = static_cast<uint8_t>(f.key);
    byPage[f.page].push_back(r);
  }
  std::vector<uint32_t> counters(pages, 0);
  uint32_t end = 0;
  for (auto& [page, recs] : byPage) {
    uint32_t e = dir.CraftFrames('c', page, 0, 0, recs);
    counters[page] = static_cast<uint32_t>(recs.size());
    if (page == writePage) end = e;
  }
  dir.WriteCounters('c', counters);
  dir.WritePosition(0, writePage, counters[writePage], end);
  return dir.Open(false);
}

std::string Pos(const dvrStorePosition& p) { return std::to_string(p.page) + "/" + std::to_string(SignedFrame(p.frame)); }

// The store whose records the windows compare with the record the engine hands them.
const dvrFileSystem* gRecordsOf = nullptr;

class SinkWindow : public dvrPlaybackWindow {
 public:
  SinkWindow(std::string id, std::string* log) : id_(std::move(id)), log_(log) {}
  std::string CameraIdentifier() const override { return id_; }
  int ShowRecordedFrame(int drive, int page, uint32_t frame) override {
    *log_ += " " + id_.substr(3) + Pos({static_cast<uint8_t>(drive), 0, static_cast<uint16_t>(page), frame});
    return 1;
  }
  int ShowIndexedFrame(int drive, int page, uint32_t frame, const dvrIndexRecord& record) override {
    dvrIndexRecord stored;
    if (gRecordsOf && gRecordsOf->ReadIndexRecord(stored, drive, page, frame)) {
      uint8_t want[kIndexRecordSize], got[kIndexRecordSize];
      EncodeIndexRecord(stored, want);
      EncodeIndexRecord(record, got);
      EXPECT_EQ(std::memcmp(want, got, kIndexRecordSize), 0) << "the record handed with frame " << page << "/" << frame;
    }
    return ShowRecordedFrame(drive, page, frame);
  }

 private:
  std::string id_;
  std::string* log_;
};

// The viewer's windows for cameras A and B (and an empty window), published as the viewer does.
struct Viewer {
  explicit Viewer(std::string* log) : a("camA", log), b("camB", log), none("", log) {
    list[0] = &a;
    list[1] = &none;
    list[2] = &b;
    count = 3;
    ViewerCameraWindows = list;
    ViewerCameraWindowCount = &count;
  }
  ~Viewer() {
    ViewerCameraWindows = nullptr;
    ViewerCameraWindowCount = nullptr;
  }
  SinkWindow a, b, none;
  dvrPlaybackWindow* list[3];
  int count;
};

struct Case {
  const char* name;
  int pages;
  int writePage;
  std::vector<Frame> frames;
  int startHour;
  std::string control;  // "play", "back"
  int steps;
  std::string expected;  // per step "|" then the frames shown, e.g. "| A0/0 B0/1 | A0/2"
  std::string endPosition;
  int endSpeed;
};

std::string Play(const Case& c, int mode, dvrFileSystem& fs, std::string& log, dvrPlayback& pb) {
  pb.SetStore(&fs);
  gRecordsOf = &fs;
  for (int i = 0; i < dvrPlayback::kMaxCameras; ++i) pb.windowShown[i] = 1;
  EXPECT_EQ(pb.LoadDay(RecordAt(D).date), 1) << c.name;
  EXPECT_EQ(pb.SeekHour(c.startHour), 1) << c.name;
  if (c.control == "play") pb.PlayForward();
  if (c.control == "back") pb.PlayBackward();
  if (c.control == "fast") pb.FastForward();
  for (int i = 0; i < c.steps; ++i) {
    log += " |";
    pb.ReadNext();
  }
  return log;
}

TEST(Playback, SteppingTable) {
  const long h8 = D + 8 * 3600, h10 = D + 10 * 3600;
  const Case cases[] = {
      {"two alternating cameras", 1, 0,
       {{0, h10, 0}, {0, h10 + 1, 1}, {0, h10 + 2, 0}, {0, h10 + 3, 1}, {0, h10 + 4, 0}, {0, h10 + 5, 1}},
       0, "play", 4, " | A0/0 B0/1 | A0/2 B0/3 | A0/4 B0/5 |", "0/5", 0},
      {"last frames of the last hour, 23", 1, 0,
       {{0, D + 23 * 3600 + 3598, 0}, {0, D + 23 * 3600 + 3599, 0}, {0, D + kDay, 0}, {0, D + kDay + 1, 0}},
       20, "play", 3, " | A0/0 | A0/1 |", "0/1", 0},
      {"a one-frame hour, then another hour", 1, 0,
       {{0, h8 + 900, 0}, {0, D + 9 * 3600, 0}, {0, D + 9 * 3600 + 1, 0}},
       0, "play", 4, " | A0/0 | A0/1 | A0/2 |", "0/2", 0},
      {"the next day follows in the ring", 1, 0,
       {{0, h10, 0}, {0, h10 + 1, 0}, {0, h10 + kDay, 0}, {0, h10 + kDay + 1, 0}},
       0, "play", 3, " | A0/0 | A0/1 |", "0/1", 0},
      // Backward play (key frames only, speed -2) from the day's first frame, at 00:00:00.
      {"backward from the day's first frame", 1, 0,
       {{0, D - 3600, 0}, {0, D - 3599, 0}, {0, D, 0}, {0, D + 1, 0}, {0, D + 2, 0}},
       0, "back", 3, " | A0/2 | | A0/2", "0/2", 0},
      {"backward across hours of the day", 1, 0,
       {{0, h8, 0}, {0, h8 + 1, 0}, {0, h10, 0}, {0, h10 + 1, 0}, {0, h10 + 2, 0}},
       10, "back", 4, " | A0/2 | | A0/1 |", "0/0", 0},
      // Hour 11 starts at the end of page 1 and goes on at the ring's start, page 0.
      {"an hour across the ring's wrap", 2, 0,
       {{1, h10, 0}, {1, h10 + 1, 0}, {1, D + 11 * 3600, 0}, {1, D + 11 * 3600 + 1, 0},
        {0, D + 11 * 3600 + 2, 0}, {0, D + 11 * 3600 + 3, 0}, {0, D + 12 * 3600, 0}},
       11, "play", 6, " | A1/2 | A1/3 | A0/0 | A0/1 | A0/2 |", "0/2", 0},
      // Backward out of hour 11 into hour 10, whose frames lie on both pages.
      {"backward across a page boundary", 2, 1,
       {{0, h10, 0}, {0, h10 + 1, 0}, {1, h10 + 2, 0}, {1, h10 + 3, 0}, {1, D + 11 * 3600, 0}},
       11, "back", 5, " | A1/2 | | A1/1 | A0/1 |", "0/0", 0},
  };
  for (const Case& c : cases) {
    std::string viewed, served;
    StoreDir dir;
    auto fs = Build(dir, c.pages, c.frames, c.writePage);
    {
      Viewer viewer(&viewed);
      dvrPlayback pb(0);
      Play(c, 0, *fs, viewed, pb);
      EXPECT_EQ(viewed, c.expected) << c.name;
      EXPECT_EQ(Pos(pb.current.position), c.endPosition) << c.name;
      EXPECT_EQ(pb.GetSpeed(), c.endSpeed) << c.name;
    }
    SetPlaybackCameraFactory([&served] {
      std::vector<std::unique_ptr<dvrPlaybackWindow>> cams;
      cams.push_back(std::make_unique<SinkWindow>("camA", &served));
      cams.push_back(std::make_unique<SinkWindow>("camB", &served));
      return cams;
    });
    {
      dvrPlayback pb(4);
      EXPECT_EQ(pb.playbackCameraCount, 2u);
      Play(c, 4, *fs, served, pb);
      EXPECT_EQ(served, viewed) << "mode 4 shows what mode 0 shows: " << c.name;
      pb.CloseCameras();
      EXPECT_EQ(pb.playbackCameraCount, 0u);
    }
    SetPlaybackCameraFactory(nullptr);
    gRecordsOf = nullptr;
  }
}

TEST(Playback, PositionListHoldsTheTakenEntries) {
  // Camera A's frames are all taken before camera B shows up: B's frame is the one taken second.
  StoreDir dir;
  const long h10 = D + 10 * 3600;
  auto fs = Build(dir, 1, {{0, h10, 0}, {0, h10 + 1, 0}, {0, h10 + 2, 0}, {0, h10 + 3, 1}}, 0);
  std::string log;
  Viewer viewer(&log);
  dvrPlayback pb(0);
  pb.SetStore(fs.get());
  pb.windowShown[0] = pb.windowShown[2] = 1;
  ASSERT_EQ(pb.LoadDay(RecordAt(D).date), 1);
  ASSERT_EQ(pb.SeekHour(10), 1);
  pb.PlayForward();
  EXPECT_EQ(pb.ReadNext(), 2);
  EXPECT_EQ(log, " A0/0 B0/3");
  ASSERT_EQ(pb.listCount, 2u);
  EXPECT_EQ(Pos(pb.positionList[0].position), "0/0");
  EXPECT_EQ(Pos(pb.positionList[1].position), "0/3");
  EXPECT_EQ(pb.positionList[1].word, 1u);
  // A window whose shown flag is clear takes nothing.
  pb.windowShown[2] = 0;
  log.clear();
  ASSERT_EQ(pb.SeekHour(10), 1);
  EXPECT_EQ(pb.ReadNext(), 1);
  EXPECT_EQ(log, " A0/0");
  dvrFrameTime t = pb.GetFrameTime();
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.second, 0);
}

TEST(Playback, SeeksAndControls) {
  StoreDir dir;
  const long h5 = D + 5 * 3600;
  auto fs = Build(dir, 1, {{0, h5 + 60 * 7, 0}, {0, h5 + 60 * 7 + 1, 0}, {0, h5 + 60 * 9, 0}, {0, D + 6 * 3600, 0}}, 0);
  dvrPlayback pb(0);
  pb.SetStore(fs.get());
  EXPECT_EQ(pb.HourShare(5), 0) << "an empty day";
  ASSERT_EQ(pb.LoadDay(RecordAt(D).date), 1);
  EXPECT_EQ(pb.HourShare(5), 75);
  EXPECT_EQ(pb.HourShare(6), 25);
  EXPECT_EQ(pb.HourShare(24), 0);
  struct SeekCase {
    const char* what;
    int hour, minute;  // minute -1: only the hour
    int result;
    const char* position;
  };
  const SeekCase seeks[] = {
      {"first hour of the day", 0, -1, 1, "0/0"},
      {"minute 8 finds minute 9", 5, 8, 1, "0/2"},
      {"minute 60", 5, 60, 0, "0/0"},
      {"minute -1", 5, -1000, 0, "0/0"},
      {"no minute left in the hour", 5, 10, 0, "0/0"},
      {"hour 23 without frames", 23, -1, 0, "0/0"},
      {"hour 30 from a peer", 30, -1, 0, "0/0"},
      {"hour 6", 6, -1, 1, "0/3"},
  };
  for (const SeekCase& s : seeks) {
    if (s.hour <= 23 && s.minute != -1) ASSERT_EQ(pb.SeekHour(s.hour), 1);
    int r = s.minute == -1 ? pb.SeekHour(s.hour) : pb.SeekMinute(s.minute == -1000 ? -1 : s.minute);
    EXPECT_EQ(r, s.result) << s.what;
    EXPECT_EQ(Pos(pb.current.position), s.position) << s.what;
  }
  EXPECT_EQ(pb.currentHour, 6u) << "a failed seek changes nothing";

  pb.Pause();
  pb.FastForward();
  EXPECT_EQ(pb.GetSpeed(), 4);
  pb.FastForward();
  EXPECT_EQ(pb.GetSpeed(), 6);
  EXPECT_EQ(pb.keyFramesOnly, 1u);
  pb.Pause();
  pb.FastBackward();
  EXPECT_EQ(pb.GetSpeed(), -4);
  pb.ApplyControl(kControlFastBackward);
  EXPECT_EQ(pb.GetSpeed(), -6);
  pb.ApplyControl(kControlPlayForward);
  EXPECT_EQ(pb.GetSpeed(), 1);
  EXPECT_EQ(pb.keyFramesOnly, 0u);
  pb.ApplyControl(9);
  EXPECT_EQ(pb.GetSpeed(), 1) << "an unknown code does nothing";
  pb.ApplyControl(kControlPause);
  EXPECT_EQ(pb.GetSpeed(), 0);

  // Positions from a peer are bounded by the store.
  EXPECT_EQ(pb.SetCurrent({0, 0, 0, 4}), 1);
  EXPECT_EQ(pb.SetCurrent({0, 0, 0, 0xFFFFFFFFu}), 1);
  EXPECT_EQ(pb.SetCurrent({0, 0, 0, 5}), 0);
  EXPECT_EQ(pb.SetCurrent({0, 0, 1, 0}), 0);
  EXPECT_EQ(pb.SetCurrent({3, 0, 0, 0}), 0);
}

TEST(Playback, StepForwardAndBackward) {
  // Key frames at 0 and 3 of hour 10, the day before ends just before it.
  StoreDir dir;
  const long h10 = D + 10 * 3600;
  auto fs = Build(dir, 1,
                  {{0, D - 10, 0}, {0, h10, 0}, {0, h10 + 1, 0, 0}, {0, h10 + 2, 0, 0}, {0, h10 + 3, 0},
                   {0, h10 + 4, 0, 0}},
                  0);
  std::string log;
  Viewer viewer(&log);
  dvrPlayback pb(0);
  pb.SetStore(fs.get());
  pb.windowShown[0] = 1;
  ASSERT_EQ(pb.LoadDay(RecordAt(D).date), 1);
  ASSERT_EQ(pb.SeekHour(10), 1);
  for (int i = 0; i < 3; ++i) pb.StepForward();
  EXPECT_EQ(log, " A0/2 A0/3 A0/4");
  EXPECT_EQ(pb.GetSpeed(), 0);
  EXPECT_EQ(Pos(pb.current.position), "0/4");
  // Backward steps show key frames only, each one further back, and stop at the day's first frame.
  struct Back {
    std::string shown;
    const char* position;
  };
  for (Back b : {Back{" A0/1", "0/1"}, Back{"", "0/1"}, Back{"", "0/1"}}) {
    log.clear();
    pb.StepBackward();
    EXPECT_EQ(log, b.shown);
    EXPECT_EQ(Pos(pb.current.position), b.position);
    EXPECT_EQ(pb.keyFramesOnly, 1u);
  }
  // From key frame 0/4 (index 4 is the key frame at 10:00:03), one step back reaches 0/1.
  ASSERT_EQ(pb.SeekHour(10), 1);
  pb.Seek(3);
  log.clear();
  pb.StepBackward();
  EXPECT_EQ(log, " A0/1");
}

TEST(Playback, UnreadablePageLeavesOutOnlyItsFrames) {
  StoreDir dir;
  const long h10 = D + 10 * 3600;
  auto fs = Build(dir, 2, {{1, h10, 0}, {1, h10 + 1, 0}, {0, h10 + 2, 0}}, 0);
  std::filesystem::remove(dir.Path(PageIndexFileName('c', 1)));
  // Page 1 (the older, listed first) has lost its index file.
  dvrPlayback pb(0);
  pb.SetStore(fs.get());
  dvrtest::LogCapture log;
  EXPECT_EQ(pb.LoadDay(RecordAt(D).date), 1) << "the frames of the readable page are loaded";
  EXPECT_EQ(pb.dayCounts.hourFrames[10], 1u);
  EXPECT_EQ(pb.dayBlock.Hour(10).frames, 1u);
  EXPECT_EQ(Pos(pb.dayBlock.Hour(10).first), "0/0");
  EXPECT_TRUE(log.Contains("Couldn't open day index."));
}

// Descriptors of this process open on the file at path.
int OpenDescriptorsOn(const std::string& path) {
  const std::filesystem::path want = std::filesystem::canonical(path);
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == want) ++n;
  }
  return n;
}

// Play keeps the index file of the page it steps through open from one step to the next, and
// lets go of it whichever way it stops.
TEST(Playback, PlayHoldsThePageIndexOnlyWhileItPlays) {
  const long h10 = D + 10 * 3600;
  struct Case {
    const char* name;
    int steps;  // taken after the first
    std::function<void(dvrPlayback&, dvrFileSystem&)> stop;
  } cases[] = {
      {"paused", 0, [](dvrPlayback& pb, dvrFileSystem&) { pb.Pause(); }},
      {"the day's end", 8, [](dvrPlayback&, dvrFileSystem&) {}},
      {"another store", 0, [](dvrPlayback& pb, dvrFileSystem&) { pb.SetStore(nullptr); }},
      {"another day", 0, [](dvrPlayback& pb, dvrFileSystem&) { pb.LoadDay(RecordAt(D + kDay).date); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreDir dir;
    std::vector<Frame> frames;
    for (int i = 0; i < 6; ++i) frames.push_back({0, h10 + i, i % 2});
    auto fs = Build(dir, 1, frames, 0);
    const std::string index = dir.Path(PageIndexFileName('c', 0));
    std::string log;
    Viewer viewer(&log);
    dvrPlayback pb(0);
    pb.SetStore(fs.get());
    for (int i = 0; i < dvrPlayback::kMaxCameras; ++i) pb.windowShown[i] = 1;
    ASSERT_EQ(pb.LoadDay(RecordAt(D).date), 1);
    ASSERT_EQ(pb.SeekHour(10), 1);
    const int store = OpenDescriptorsOn(index);  // the store's writer holds its page's files
    pb.PlayForward();
    EXPECT_EQ(pb.ReadNext(), 2);
    EXPECT_EQ(OpenDescriptorsOn(index), store + 1) << "held between steps";
    for (int i = 0; i < c.steps; ++i) pb.ReadNext();
    if (c.steps) EXPECT_EQ(pb.GetSpeed(), 0) << "stopped at the day's end";
    c.stop(pb, *fs);
    EXPECT_EQ(OpenDescriptorsOn(index), store);
  }
}

TEST(Playback, LoadDayProgressAndEmptyDay) {
  StoreDir dir;
  const long h10 = D + 10 * 3600;
  auto fs = Build(dir, 3, {{1, h10, 0}, {2, h10 + 1, 0}, {0, h10 + 2, 0}}, 0);
  dvrPlayback pb(0);
  pb.SetStore(fs.get());
  std::vector<int> progress;
  pb.SetProgressWindow([&](int p) { progress.push_back(p); });
  EXPECT_EQ(pb.showProgress, 1u);
  ASSERT_EQ(pb.LoadDay(RecordAt(D).date), 1);
  EXPECT_EQ(progress, (std::vector<int>{0, 33, 66}));
  pb.ClearProgressWindow();
  EXPECT_EQ(pb.showProgress, 0u);
  EXPECT_EQ(pb.LoadDay(RecordAt(D + kDay).date), 0);
  EXPECT_EQ(pb.HourShare(10), 0);
  EXPECT_EQ(pb.ReadNext(), 0);
}

TEST(Playback, LoadDayCancelledBetweenChunksLoadsNoDay) {
  StoreDir dir;
  const long h10 = D + 10 * 3600;
  auto fs = Build(dir, 3, {{1, h10, 0}, {2, h10 + 1, 0}, {0, h10 + 2, 0}}, 0);
  dvrPlayback pb(0);
  pb.SetStore(fs.get());
  ASSERT_EQ(pb.LoadDay(RecordAt(D).date), 1);
  ASSERT_EQ(pb.SeekHour(10), 1);
  for (int cancelAt : {0, 33, 66}) {
    SCOPED_TRACE(cancelAt);
    std::atomic<bool> cancel{false};
    // The cancel arrives while the page at cancelAt percent is being read.
    pb.SetProgressWindow([&](int p) {
      if (p == cancelAt) cancel = true;
    });
    EXPECT_EQ(pb.LoadDay(RecordAt(D).date, &cancel), 0);
    pb.ClearProgressWindow();
    EXPECT_EQ(pb.dayCounts.hourFrames[10], 0u) << "the earlier day's tables are gone too";
    EXPECT_EQ(pb.inputCounts[0].hourFrames[10], 0u);
    EXPECT_EQ(pb.dayBlock.Hour(10).frames, 0u);
    EXPECT_EQ(pb.SeekHour(10), 0);
    EXPECT_EQ(pb.ReadNext(), 0);
  }
  std::atomic<bool> never{false};
  EXPECT_EQ(pb.LoadDay(RecordAt(D).date, &never), 1);
  EXPECT_EQ(pb.dayCounts.hourFrames[10], 3u);
}

}  // namespace
