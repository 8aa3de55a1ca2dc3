#include "store/playback.h"

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"
#include "platform/log.h"
#include "store/file_system.h"

dvrPlaybackWindow** ViewerCameraWindows = nullptr;
int* ViewerCameraWindowCount = nullptr;

namespace {

dvrPlaybackCameraFactory& Factory() {
  static dvrPlaybackCameraFactory factory;
  return factory;
}

constexpr uint32_t kChunkRecords = 4096;

// A record of the minute whose date, hour and minute bytes (6-11) are those of `minute` (the
// eight bytes from 6 of the minute's first record): the same six bytes and a valid second (12).
inline bool SameMinute(const uint8_t* rec, uint64_t minute) {
  static const uint8_t kSix[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  uint64_t mask, bytes;
  std::memcpy(&mask, kSix, sizeof mask);
  std::memcpy(&bytes, rec + 6, sizeof bytes);
  return ((bytes ^ minute) & mask) == 0 && rec[12] <= 59;
}

void PutPosition(uint8_t* at, const dvrStorePosition& p) { EncodeStorePosition(p, at); }

// The records of a page from frame first on (count of them), read through the held index file,
// which is opened for the page when it holds another; the number read, -1 when the file does not
// open.
int ReadIndexRun(const dvrFileSystem& fs, dvrHeldPageIndex& held, int drive, int page, uint32_t first, uint32_t count,
                 uint8_t* out) {
  if (!held.file.IsOpen() || held.store != &fs || held.drive != drive || held.page != page) {
    held.Close();
    if (!fs.OpenPageIndex(held.file, drive, page)) return -1;
    held.store = &fs;
    held.drive = drive;
    held.page = page;
  }
  size_t got = 0;
  held.file.ReadAt(out, static_cast<size_t>(count) * kIndexRecordSize, static_cast<uint64_t>(first) * kIndexRecordSize,
                   &got);
  return static_cast<int>(got / kIndexRecordSize);
}

// The index records of a step's listed positions (at most kListSize), readable[i] false for a
// position outside its page's frames or a record that cannot be read. A list holds consecutive
// frames, forward or backward, so each run of them on one page is one read.
void ReadListedRecords(const dvrFileSystem& fs, dvrHeldPageIndex& held, const dvrPositionEntry* list, int n,
                       dvrIndexRecord* records, bool* readable) {
  uint8_t bytes[dvrPlayback::kListSize * kIndexRecordSize];
  int i = 0;
  while (i < n) {
    const dvrStorePosition& a = list[i].position;
    // The frames of a's page, taken once for the run: every position of a run lies on that page.
    const int64_t frames = fs.GetPageImages(a.drive, a.page);
    auto valid = [frames](const dvrStorePosition& p) {
      return SignedFrame(p.frame) >= 0 && SignedFrame(p.frame) < frames;
    };
    readable[i] = valid(a);
    if (!readable[i]) {
      ++i;
      continue;
    }
    // The run: frames of a's page that follow a in one direction, each a listed valid position.
    int end = i + 1, step = 0;
    while (end < n) {
      const dvrStorePosition& b = list[end].position;
      const int64_t delta = SignedFrame(b.frame) - SignedFrame(list[end - 1].position.frame);
      if (b.drive != a.drive || b.page != a.page || (delta != 1 && delta != -1) || (step != 0 && delta != step) ||
          !valid(b))
        break;
      step = static_cast<int>(delta);
      readable[end++] = true;
    }
    const uint32_t low = step < 0 ? list[end - 1].position.frame : a.frame;
    const int count = end - i;
    const int got = ReadIndexRun(fs, held, a.drive, a.page, low, static_cast<uint32_t>(count), bytes);
    for (int k = i; k < end; ++k) {
      const int at = static_cast<int>(list[k].position.frame - low);
      readable[k] = at < got;
      if (readable[k]) records[k] = DecodeIndexRecord(bytes + static_cast<size_t>(at) * kIndexRecordSize);
    }
    i = end;
  }
}

}  // namespace

void SetPlaybackCameraFactory(dvrPlaybackCameraFactory factory) { Factory() = std::move(factory); }

void EncodeDayCounts(const dvrDayCounts& c, uint8_t* out) {
  for (int h = 0; h < 24; ++h) PutU32(out + 4 * h, c.hourFrames[h]);
  for (int i = 0; i < 24 * 60; ++i) PutU32(out + 96 + 4 * i, c.minuteFrames[i]);
}

void DecodeDayCounts(const uint8_t* in, dvrDayCounts& c) {
  for (int h = 0; h < 24; ++h) c.hourFrames[h] = GetU32(in + 4 * h);
  for (int i = 0; i < 24 * 60; ++i) c.minuteFrames[i] = GetU32(in + 96 + 4 * i);
}

// ---- Day block ----

void dvrDayBlock::Clear() { std::memset(bytes_, 0, sizeof bytes_); }

dvrHourEntry dvrDayBlock::Hour(int h) const {
  dvrHourEntry e;
  if (h < 0 || h > 23) return e;
  const uint8_t* b = bytes_ + kHourBase + kHourEntrySize * h;
  e.frames = GetU32(b);
  e.first = DecodeStorePosition(b + 4);
  e.firstHour = b[20];
  e.firstMinute = b[21];
  e.firstSecond = b[22];
  e.last = DecodeStorePosition(b + 24);
  e.lastHour = b[40];
  e.lastMinute = b[41];
  e.lastSecond = b[42];
  return e;
}

void dvrDayBlock::SetHour(int h, const dvrHourEntry& e) {
  if (h < 0 || h > 23) return;
  // Only the fields are written; the reserved tail of hour 23 holds minute (0, 0).
  uint8_t* b = bytes_ + kHourBase + kHourEntrySize * h;
  PutU32(b, e.frames);
  PutPosition(b + 4, e.first);
  b[20] = e.firstHour;
  b[21] = e.firstMinute;
  b[22] = e.firstSecond;
  PutPosition(b + 24, e.last);
  b[40] = e.lastHour;
  b[41] = e.lastMinute;
  b[42] = e.lastSecond;
}

dvrMinuteEntry dvrDayBlock::Minute(int h, int m) const {
  dvrMinuteEntry e;
  if (h < 0 || h > 23 || m < 0 || m > 59) return e;
  const uint8_t* b = bytes_ + kMinuteBase + kMinuteEntrySize * (60 * h + m);
  e.first = DecodeStorePosition(b);
  e.last = DecodeStorePosition(b + 12);
  return e;
}

void dvrDayBlock::SetMinute(int h, int m, const dvrMinuteEntry& e) {
  if (h < 0 || h > 23 || m < 0 || m > 59) return;
  uint8_t* b = bytes_ + kMinuteBase + kMinuteEntrySize * (60 * h + m);
  PutPosition(b, e.first);
  PutPosition(b + 12, e.last);
}

// ---- Construction ----

dvrPlayback::dvrPlayback(int m) {
  mode = static_cast<uint32_t>(m == 4 ? 4 : 0);
  if (mode == 4 && Factory()) {
    playbackCameras = Factory()();
    if (playbackCameras.size() > kMaxCameras) playbackCameras.resize(kMaxCameras);
    playbackCameraCount = static_cast<uint32_t>(playbackCameras.size());
  }
}

dvrPlayback::dvrPlayback(dvrPlaybackClient* c) {
  mode = 9;
  client = c;
}

dvrPlayback::~dvrPlayback() = default;

dvrFileSystem* dvrPlayback::Store() const { return store_ ? store_ : g_fileSystem; }

void dvrPlayback::SetProgressWindow(std::function<void(int)> update) {
  progressWindow = std::move(update);
  showProgress = progressWindow ? 1 : 0;
}

void dvrPlayback::ClearProgressWindow() {
  progressWindow = nullptr;
  showProgress = 0;
}

void dvrPlayback::CloseCameras() {
  playbackCameras.clear();
  playbackCameraCount = 0;
}

// ---- Loading a day ----

void dvrPlayback::ClearDay() {
  currentHour = 0;
  for (auto& c : inputCounts) c = dvrDayCounts{};
  dayBlock.Clear();
  dayCounts = dvrDayCounts{};
  dayLoaded_ = false;
  heldIndex_.Close();
}

int dvrPlayback::LoadDay(const dvrRecordDate& date, const std::atomic<bool>* cancel) {
  if (mode == 9) return LoadDayRemote(date);
  ClearDay();
  loadedDate_ = date;
  ForgetDirection();
  auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  dvrFileSystem* fs = Store();
  if (!fs) return 0;
  std::vector<dvrPageListEntry> pages;
  if (fs->ListPagesForDate(date, pages) == 0) return 0;

  const uint32_t key = DateKey(date);
  dvrHourEntry hours[24];
  bool firstSet[24] = {}, lastSet[24] = {};
  uint32_t firstTime[24] = {}, lastTime[24] = {};
  std::vector<dvrMinuteEntry> minutes(24 * 60);
  bool haveQ = false;
  int qDrive = 0, qPage = 0;  // the record before (q)
  uint32_t qFrame = 0, qTime = 0;
  int runHour = -1, runMinute = -1;
  // The running minute's frames, in all and per camera input, go to the count tables when the
  // minute changes: a record touches only these few cells, which stay in the cache.
  uint32_t runFrames = 0;
  uint32_t runInput[256] = {};
  uint8_t runInputs[256];
  int runInputCount = 0;
  auto endMinute = [&] {
    dayCounts.hourFrames[runHour] += runFrames;
    dayCounts.minuteFrames[runMinute] += runFrames;
    for (int i = 0; i < runInputCount; ++i) {
      const uint8_t in = runInputs[i];
      inputCounts[in].hourFrames[runHour] += runInput[in];
      inputCounts[in].minuteFrames[runMinute] += runInput[in];
      runInput[in] = 0;
    }
    runFrames = 0;
    runInputCount = 0;
  };
  std::vector<uint8_t> chunk(kChunkRecords * kIndexRecordSize);
  const size_t n = pages.size();
  for (size_t i = 0; i < n; ++i) {
    if (progressWindow && mode != 4) progressWindow(static_cast<int>(i * 100 / n));
    const int d = static_cast<int>(pages[i].drive), p = static_cast<int>(pages[i].page);
    const uint32_t counter = fs->GetPageImages(d, p);
    dvr::File file;
    if (!fs->OpenPageIndex(file, d, p)) {
      dvr::Logf("Page %d of drive index %d cannot be opened while loading a day; its frames are left out.", p, d);
      continue;
    }
    file.AdviseSequential();
    for (uint32_t k = 0; k < counter; k += kChunkRecords) {
      if (cancelled()) {
        ClearDay();
        return 0;
      }
      const uint32_t want = std::min(kChunkRecords, counter - k);
      size_t bytes = 0;
      file.ReadAt(chunk.data(), static_cast<size_t>(want) * kIndexRecordSize, uint64_t{k} * kIndexRecordSize, &bytes);
      const int got = static_cast<int>(bytes / kIndexRecordSize);
      if (got <= 0) {
        // One unreadable page leaves out only its own frames.
        dvr::Logf("Page %d of drive index %d cannot be read while loading a day; its frames are left out.", p, d);
        break;
      }
      const dvrIndexRecord firstRec = DecodeIndexRecord(chunk.data());
      const dvrIndexRecord lastRec = DecodeIndexRecord(&chunk[static_cast<size_t>(got - 1) * kIndexRecordSize]);
      if (DateKey(firstRec.date) > key || DateKey(lastRec.date) < key) {
        if (static_cast<uint32_t>(got) < want) break;
        continue;
      }
      int j = 0;
      while (j < got) {
        // Only the bytes the tables need: input (0), date (6-9), hour, minute, second (10-12).
        const uint8_t* rec = &chunk[static_cast<size_t>(j) * kIndexRecordSize];
        const uint32_t recordKey = (static_cast<uint32_t>(GetU16(rec + 6)) << 16) | (rec[8] << 8) | rec[9];
        const int h = rec[10], minute = rec[11], second = rec[12];
        if (recordKey != key || h > 23 || minute > 59 || second > 59) {
          ++j;
          continue;
        }
        const int hm = 60 * h + minute;
        const uint32_t t = TimeKey(static_cast<uint8_t>(h), static_cast<uint8_t>(minute), static_cast<uint8_t>(second));
        if (hm != runMinute) {
          // A new minute, perhaps of a new hour: the entries left get their last frame (q), and
          // the frames counted for the running minute go to its cells.
          if (runMinute >= 0) endMinute();
          const dvrStorePosition pos{static_cast<uint8_t>(d), 0, static_cast<uint16_t>(p), k + j};
          const dvrStorePosition qPos{static_cast<uint8_t>(qDrive), 0, static_cast<uint16_t>(qPage), qFrame};
          if (h != runHour) {
            if (runHour >= 0 && (!lastSet[runHour] || lastTime[runHour] < qTime)) {
              hours[runHour].last = qPos;
              lastTime[runHour] = qTime;
              lastSet[runHour] = true;
            }
            runHour = h;
            if (!firstSet[h] || t < firstTime[h]) {
              hours[h].first = pos;
              firstTime[h] = t;
              firstSet[h] = true;
            }
          }
          if (runMinute >= 0) minutes[runMinute].last = qPos;
          minutes[hm].first = pos;
          runMinute = hm;
          haveQ = true;
        }
        // This record and the ones after it of the same date, hour and minute: only counted, four
        // at a time while four in a row belong to the minute.
        const int from = j;
        uint64_t minuteBytes;
        std::memcpy(&minuteBytes, rec + 6, sizeof minuteBytes);
        auto count = [&](const uint8_t* r) {
          if (runInput[r[0]]++ == 0) runInputs[runInputCount++] = r[0];
        };
        count(rec);
        ++j;
        rec += kIndexRecordSize;
        constexpr size_t R = kIndexRecordSize;
        while (j + 4 <= got && (SameMinute(rec, minuteBytes) & SameMinute(rec + R, minuteBytes) &
                                SameMinute(rec + 2 * R, minuteBytes) & SameMinute(rec + 3 * R, minuteBytes))) {
          count(rec);
          count(rec + R);
          count(rec + 2 * R);
          count(rec + 3 * R);
          j += 4;
          rec += 4 * R;
        }
        while (j < got && SameMinute(rec, minuteBytes)) {
          count(rec);
          ++j;
          rec += R;
        }
        runFrames += static_cast<uint32_t>(j - from);
        qDrive = d;
        qPage = p;
        qFrame = k + static_cast<uint32_t>(j) - 1;
        qTime = TimeKey(static_cast<uint8_t>(h), static_cast<uint8_t>(minute), (rec - kIndexRecordSize)[12]);
      }
      if (static_cast<uint32_t>(got) < want) {
        dvr::Logf("Page %d of drive index %d ends early while loading a day.", p, d);
        break;
      }
    }
  }
  if (!haveQ || cancelled()) {
    ClearDay();
    return 0;
  }
  endMinute();
  const dvrStorePosition qPos{static_cast<uint8_t>(qDrive), 0, static_cast<uint16_t>(qPage), qFrame};
  hours[runHour].last = qPos;
  lastTime[runHour] = qTime;
  minutes[runMinute].last = qPos;
  for (int h = 0; h < 24; ++h) {
    if (!firstSet[h]) continue;
    dvrHourEntry& e = hours[h];
    e.frames = dayCounts.hourFrames[h];
    e.firstHour = static_cast<uint8_t>(firstTime[h] >> 16);
    e.firstMinute = static_cast<uint8_t>(firstTime[h] >> 8);
    e.firstSecond = static_cast<uint8_t>(firstTime[h]);
    e.lastHour = static_cast<uint8_t>(lastTime[h] >> 16);
    e.lastMinute = static_cast<uint8_t>(lastTime[h] >> 8);
    e.lastSecond = static_cast<uint8_t>(lastTime[h]);
    dayBlock.SetHour(h, e);
  }
  for (int hm = 0; hm < 24 * 60; ++hm)
    if (dayCounts.minuteFrames[hm]) dayBlock.SetMinute(hm / 60, hm % 60, minutes[hm]);
  dayLoaded_ = true;
  return 1;
}

int dvrPlayback::LoadDayRemote(const dvrRecordDate& date) {
  ClearDay();
  loadedDate_ = date;
  if (!client) return 0;
  int r = client->LoadDayIndex(date, dayBlock, dayCounts, inputCounts);
  dayLoaded_ = r != 0;
  return r;
}

// ---- Seeking ----

int dvrPlayback::SeekHour(int hour) {
  if (hour < 0 || hour > 23) return 0;
  for (int h = hour; h < 24; ++h) {
    dvrHourEntry e = dayBlock.Hour(h);
    if (e.frames == 0) continue;
    currentHour = static_cast<uint32_t>(h);
    ForgetDirection();
    current = {e.first, 0};
    hourFirst = {e.first, 0};
    hourLast = {e.last, 0};
    if (mode == 9 && client) client->SeekTime(h, 0);
    return 1;
  }
  return 0;
}

int dvrPlayback::SeekMinute(int minute) {
  if (minute < 0 || minute > 59 || currentHour > 23) return 0;
  for (int m = minute; m < 60; ++m) {
    if (dayCounts.minuteFrames[60 * currentHour + m] == 0) continue;
    current = {dayBlock.Minute(static_cast<int>(currentHour), m).first, 0};
    ForgetDirection();
    if (mode == 9 && client) {
      client->SendPosition(current);
      client->SeekTime(static_cast<int>(currentHour), minute);
    }
    return 1;
  }
  return 0;
}

void dvrPlayback::Seek(int64_t delta) {
  if (mode == 9 || delta == 0) return;
  dvrFileSystem* fs = Store();
  if (!fs) return;
  const dvrStorePosition before = current.position;
  fs->MovePosition(current.position, delta);
  // A step that does not move the position on in plain order went round the ring's end.
  const int order = ComparePositions(current.position, before);
  if (delta > 0 && order <= 0) wrappedForward_ = true;
  if (delta < 0 && order >= 0) wrappedBackward_ = true;
  lastDirection_ = delta > 0 ? 1 : -1;
}

void dvrPlayback::ForgetDirection() {
  lastDirection_ = 0;
  wrappedForward_ = wrappedBackward_ = false;
}

int dvrPlayback::SetCurrent(const dvrStorePosition& p) {
  dvrFileSystem* fs = Store();
  if (!fs || p.drive >= fs->GetDriveCount() || p.page >= fs->GetPageCount(p.drive)) return 0;
  const int64_t k = SignedFrame(p.frame);
  if (k < -1 || k > static_cast<int64_t>(fs->GetPageImages(p.drive, p.page))) return 0;
  current = {p, 0};
  ForgetDirection();
  return 1;
}

// ---- Stepping ----

bool dvrPlayback::NextHourOrStop() {
  // After hour 23 there is no next hour: playback stops on the day's last frame.
  if (currentHour < 23 && SeekHour(static_cast<int>(currentHour) + 1)) return true;
  current = hourLast;
  speed = 0;
  atDayEdge_ = true;
  return false;
}

bool dvrPlayback::BackIntoHourOf(const dvrStorePosition& c, bool backward) {
  dvrFileSystem* fs = Store();
  dvrIndexRecord r;
  // Playing backward only ever enters an earlier hour of the loaded day; a frame of another day,
  // or one reached round the ring's start (a newer one), ends the day.
  if (fs && fs->IsValidPosition(c.drive, c.page, SignedFrame(c.frame)) &&
      fs->ReadIndexRecord(r, c.drive, c.page, c.frame) && SameDate(r.date, loadedDate_) && r.hour <= 23 &&
      (!backward || r.hour < currentHour) && SeekHour(r.hour)) {
    current = hourLast;
    return true;
  }
  // Leaving the day backward: stop on its first frame.
  current = hourFirst;
  speed = 0;
  atDayEdge_ = true;
  return false;
}

void dvrPlayback::GatherWindows() {
  windows_.clear();
  auto add = [this](dvrPlaybackWindow* w) {
    if (!w) return;
    std::string id = w->CameraIdentifier();
    if (!id.empty()) windows_.push_back({w, std::move(id)});
  };
  if (mode == 4) {
    for (auto& cam : playbackCameras) add(cam.get());
  } else if (ViewerCameraWindows && ViewerCameraWindowCount) {
    const int count = std::clamp(*ViewerCameraWindowCount, 0, kMaxCameras);
    for (int i = 0; i < count; ++i)
      if (windowShown[i]) add(ViewerCameraWindows[i]);
  }
}

int dvrPlayback::ShowEntry(const dvrPositionEntry& e, const dvrIndexRecord& r) {
  int shown = 0;
  for (const dvrShownWindow& w : windows_) {
    if (!IdentifierTailMatches(r.idTail, w.id)) continue;
    shown += w.window->ShowIndexedFrame(e.position.drive, e.position.page, e.position.frame, r);
    frameTime = {r.date, r.hour, r.minute, r.second, 0};
  }
  return shown;
}

int dvrPlayback::ReadNext() {
  if (mode == 9) return ReadNextRemote();
  // A step that leaves play stopped lets go of the page's index file.
  struct CloseWhenStopped {
    dvrPlayback& p;
    ~CloseWhenStopped() {
      if (p.speed == 0) p.heldIndex_.Close();
    }
  } closeWhenStopped{*this};
  dvrFileSystem* fs = Store();
  // A step that shows nothing leaves no list behind: a peer asking for it (109) gets none.
  listCount = 0;
  if (!fs || !dayLoaded_ || currentHour > 23) return 0;
  const dvrStorePosition F = hourFirst.position, L = hourLast.position, C = current.position;
  // 1. Keep inside the hour. An hour crosses the ring's end only when its first frame lies after
  // its last (an hour of one frame has F == L and does not). Where the last step came from decides
  // how the hour was left; without one (after a seek) the position alone does.
  atDayEdge_ = false;
  const int direction = lastDirection_;
  const bool wrapped = wrappedForward_ || wrappedBackward_;
  wrappedForward_ = wrappedBackward_ = false;
  if (ComparePositions(F, L) <= 0) {
    const bool inside = !wrapped && ComparePositions(F, C) <= 0 && ComparePositions(C, L) <= 0;
    if (!inside) {
      if (direction > 0 || (direction == 0 && ComparePositions(L, C) < 0)) {
        if (!NextHourOrStop()) return 0;
      } else {
        BackIntoHourOf(C, direction < 0);
        return 0;
      }
    }
  } else if (ComparePositions(L, C) < 0 && ComparePositions(C, F) < 0) {
    const bool nearerToLast = fs->CountImagesBetween(L, C) < fs->CountImagesBetween(C, F);
    if (direction > 0 || (direction == 0 && nearerToLast)) {
      if (!NextHourOrStop()) return 0;
    } else {
      BackIntoHourOf(C, direction < 0);
      return 0;
    }
  }
  // 2. The next positions in the direction of play.
  const dvrStorePosition from = current.position;
  dvrPositionEntry list[kListSize];
  const bool backward = speed < 0 || (speed == 0 && stepDirection_ < 0);
  int n = !backward ? fs->ListPositionsForward(list, from.drive, from.page, from.frame, kListSize)
                     : fs->ListPositionsBackward(list, from.drive, from.page, from.frame, kListSize);
  // 3. One frame per camera input of the current hour of the loaded day.
  dvrIndexRecord records[kListSize];
  bool readable[kListSize];
  ReadListedRecords(*fs, heldIndex_, list, n, records, readable);
  bool inputTaken[256] = {};
  int taken = 0, stepped = 0;
  dvrPositionEntry takenList[kListSize];
  dvrIndexRecord takenRecords[kListSize];
  for (int i = 0; i < n; ++i) {
    if (!readable[i]) continue;
    dvrPositionEntry e = list[i];
    e.word = 0;
    const dvrIndexRecord& r = records[i];
    if (keyFramesOnly && !r.keyFrame) {
      ++stepped;
    } else if (r.hour == currentHour && SameDate(r.date, loadedDate_) && !inputTaken[r.input]) {
      inputTaken[r.input] = true;
      e.word = r.keyFrame;
      takenRecords[taken] = r;
      takenList[taken++] = e;
      ++stepped;
    }
  }
  // 4. The list holds the taken entries.
  listCount = static_cast<uint32_t>(taken);
  for (int i = 0; i < kListSize; ++i) positionList[i] = i < taken ? takenList[i] : dvrPositionEntry{};
  // 5. Show them.
  int shown = 0;
  // A search steps through thousands of frames a second: the windows are asked once a step.
  if (taken > 0) GatherWindows();
  for (int i = 0; i < taken; ++i)
    if (!keyFramesOnly || positionList[i].word) shown += ShowEntry(positionList[i], takenRecords[i]);
  // 6. Move on.
  if (speed > 0) {
    Seek(std::max<int64_t>(int64_t{speed} * stepped, 1));
  } else if (speed < 0) {
    int64_t step = int64_t{speed} * stepped;
    Seek(step != 0 ? step : -1);
  }
  return shown;
}

int dvrPlayback::ReadNextRemote() {
  if (!client) return 0;
  dvrPositionEntry pos;
  if (!client->ReceivePosition(pos)) return 0;
  current = pos;
  if (!client->Control(kControlReadNext)) return 0;
  dvrPositionEntry list[kListSize];
  uint32_t count = 0;
  if (!client->FetchPositionList(list, count)) return 0;
  count = std::min<uint32_t>(count, kListSize);  // a peer's count is bounded by the list
  listCount = count;
  for (uint32_t i = 0; i < kListSize; ++i) positionList[i] = i < count ? list[i] : dvrPositionEntry{};
  int shown = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (keyFramesOnly && !list[i].word) continue;
    dvrIndexRecord r;
    if (!client->FetchIndexRecord(list[i].position, r)) continue;
    if (!ViewerCameraWindows || !ViewerCameraWindowCount) continue;
    const int windows = std::clamp(*ViewerCameraWindowCount, 0, kMaxCameras);
    for (int w = 0; w < windows; ++w) {
      dvrPlaybackWindow* win = ViewerCameraWindows[w];
      if (!win || !windowShown[w]) continue;
      std::string id = win->CameraIdentifier();
      if (id.empty() || !IdentifierTailMatches(r.idTail, id)) continue;
      shown += win->FetchRecordedFrame(list[i].position.drive, list[i].position.page, r);
      frameTime = {r.date, r.hour, r.minute, r.second, 0};
    }
  }
  return shown;
}

// ---- Controls ----

void dvrPlayback::StepWithReads(int direction) {
  speed = 0;
  // A step looks for its frame in its own direction and stays on the frame it showed, so
  // stepping backward moves from key frame to key frame.
  stepDirection_ = direction;
  Seek(direction);
  for (int i = 0; i < 8; ++i) {
    if (ReadNext() > 0) {
      current = {positionList[0].position, 0};
      break;
    }
    if (atDayEdge_) break;  // the day ends here: no further seeking past it
    Seek(direction);
  }
  stepDirection_ = 0;
}

void dvrPlayback::FastBackward() {
  keyFramesOnly = 1;
  if (mode == 9) {
    if (client) client->Control(kControlFastBackward);
    speed = -1;
    return;
  }
  speed = std::min(speed, -2) - 2;
}

void dvrPlayback::PlayBackward() {
  keyFramesOnly = 1;
  if (mode == 9) {
    if (client) client->Control(kControlPlayBackward);
    speed = -1;
    return;
  }
  speed = -2;
}

void dvrPlayback::StepBackward() {
  keyFramesOnly = 1;
  if (mode == 9) {
    if (client) client->Control(kControlStepBackward);
    speed = 0;
    return;
  }
  StepWithReads(-1);
}

void dvrPlayback::Pause() {
  keyFramesOnly = 0;
  heldIndex_.Close();
  if (mode == 9 && client) client->Control(kControlPause);
  speed = 0;
}

void dvrPlayback::StepForward() {
  keyFramesOnly = 0;
  if (mode == 9) {
    if (client) client->Control(kControlStepForward);
    speed = 0;
    return;
  }
  StepWithReads(1);
}

void dvrPlayback::PlayForward() {
  keyFramesOnly = 0;
  if (mode == 9 && client) client->Control(kControlPlayForward);
  speed = 1;
}

void dvrPlayback::FastForward() {
  keyFramesOnly = 1;
  if (mode == 9) {
    if (client) client->Control(kControlFastForward);
    speed = 1;
    return;
  }
  speed = std::max(speed, 2) + 2;
}

int dvrPlayback::ApplyControl(int code) {
  switch (code) {
    case kControlFastBackward: FastBackward(); return 0;
    case kControlPlayBackward: PlayBackward(); return 0;
    case kControlStepBackward: StepBackward(); return 0;
    case kControlPause: Pause(); return 0;
    case kControlPlayForward: PlayForward(); return 0;
    case kControlStepForward: StepForward(); return 0;
    case kControlFastForward:
    case kControlFastForward2: FastForward(); return 0;
    case kControlReadNext: return ReadNext();
    default: return 0;
  }
}

int dvrPlayback::HourShare(int hour) const {
  if (hour < 0 || hour > 23) return 0;
  uint64_t total = 0;
  for (uint32_t f : dayCounts.hourFrames) total += f;
  if (total == 0) return 0;
  return static_cast<int>(uint64_t{dayCounts.hourFrames[hour]} * 100 / total);
}
