// The playback engine: one recorded day in per-hour and per-minute tables with frame counts, a
// current position inside the current hour, and steps that hand frames to the cameras showing them.
// Mode 0 serves the local record viewer, mode 4 a network server connection, mode 9 the record
// viewer of a remote recorder (through its client board).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "store/records.h"

class dvrFileSystem;

// Frames per hour and per minute (minute m of hour h at 60h + m) of one day; 5856 bytes on the wire.
struct dvrDayCounts {
  uint32_t hourFrames[24] = {};
  uint32_t minuteFrames[24 * 60] = {};
};
static_assert(sizeof(dvrDayCounts) == 5856);
inline constexpr size_t kDayCountsSize = 5856;
void EncodeDayCounts(const dvrDayCounts& c, uint8_t* out);
void DecodeDayCounts(const uint8_t* in, dvrDayCounts& c);

// One hour of the loaded day (52 bytes in the day block).
struct dvrHourEntry {
  uint32_t frames = 0;
  dvrStorePosition first;
  uint8_t firstHour = 0, firstMinute = 0, firstSecond = 0;
  dvrStorePosition last;
  uint8_t lastHour = 0, lastMinute = 0, lastSecond = 0;
};
inline constexpr size_t kHourEntrySize = 52;

// One minute of the loaded day (24 bytes in the day block).
struct dvrMinuteEntry {
  dvrStorePosition first;
  dvrStorePosition last;
};
inline constexpr size_t kMinuteEntrySize = 24;

// The 16 reserved bytes, 24 hour entries and 24 x 60 minute entries as they travel: hour h at byte
// 16 + 52h, minute (h, m) at 1256 + 24(60h + m). Minute (0, 0) begins 8 bytes before the end of
// hour 23; those 8 bytes belong to the minute, the hour entry never writes them.
class dvrDayBlock {
 public:
  static constexpr size_t kSize = 35816;
  static constexpr size_t kHourBase = 16;
  static constexpr size_t kMinuteBase = 1256;

  void Clear();
  dvrHourEntry Hour(int h) const;
  void SetHour(int h, const dvrHourEntry& e);
  dvrMinuteEntry Minute(int h, int m) const;
  void SetMinute(int h, int m, const dvrMinuteEntry& e);
  const uint8_t* Bytes() const { return bytes_; }
  uint8_t* Bytes() { return bytes_; }

 private:
  uint8_t bytes_[kSize] = {};
};

// Date and time of the frame shown last: the record's date, hour, minute, second, one reserved byte.
struct dvrFrameTime {
  dvrRecordDate date;
  uint8_t hour = 0, minute = 0, second = 0, reserved = 0;
};
static_assert(sizeof(dvrFrameTime) == 8);

// A page index file held open by a reader, and the page it belongs to.
struct dvrHeldPageIndex {
  dvr::File file;
  const dvrFileSystem* store = nullptr;
  int drive = -1, page = -1;
  void Close() {
    file.Close();
    store = nullptr;
  }
};

// A camera window of the record viewer, or a playback camera of a server connection: where the
// engine hands a recorded frame. The viewer and the server adapt their virtual cameras to it.
class dvrPlaybackWindow {
 public:
  virtual ~dvrPlaybackWindow() = default;
  // The identifier of the camera the window shows; empty when it shows none.
  virtual std::string CameraIdentifier() const = 0;
  // Shows the local store's frame at the position; 1 when shown (0 for a frame that cannot be
  // read, or without motion in the mask of a masked search).
  virtual int ShowRecordedFrame(int drive, int page, uint32_t frame) = 0;
  // The same with the frame's index record, which the engine has read already; a window that
  // reads the store itself overrides this so that the record is not read again.
  virtual int ShowIndexedFrame(int drive, int page, uint32_t frame, const dvrIndexRecord& record) {
    return ShowRecordedFrame(drive, page, frame);
  }
  // Mode 9: fetches and shows the remote recorder's frame of that record.
  virtual int FetchRecordedFrame(int drive, int page, const dvrIndexRecord& record) { return 0; }
};

// The record viewer's camera windows, in the order of the search list; set by the viewer while it
// is open (null otherwise).
extern dvrPlaybackWindow** ViewerCameraWindows;
extern int* ViewerCameraWindowCount;

// Mode 4: one playback camera per camera of the device registry, made by the wiring.
using dvrPlaybackCameraFactory = std::function<std::vector<std::unique_ptr<dvrPlaybackWindow>>()>;
void SetPlaybackCameraFactory(dvrPlaybackCameraFactory factory);

// Mode 9: the requests of the remote recorder's client board that the engine makes.
class dvrPlaybackClient {
 public:
  virtual ~dvrPlaybackClient() = default;
  // Loads the remote day into the tables; the board's answer (1 when the day holds frames).
  virtual int LoadDayIndex(const dvrRecordDate& date, dvrDayBlock& block, dvrDayCounts& counts,
                           dvrDayCounts* inputCounts) = 0;
  virtual int SeekTime(int hour, int minute) = 0;                          // request 160
  virtual int SendPosition(const dvrPositionEntry& position) = 0;         // request 132
  virtual int ReceivePosition(dvrPositionEntry& position) = 0;            // request 131
  virtual int Control(int code) = 0;                                      // request 139
  virtual int FetchPositionList(dvrPositionEntry* list, uint32_t& count) = 0;  // request 109, 8 entries
  virtual int FetchIndexRecord(const dvrStorePosition& position, dvrIndexRecord& record) = 0;  // request 110
  // The recorded days for the search dialog (request 105), at most 256; 1 on success.
  virtual int ListDays(dvrDateSlot* days, int& count) { return 0; }
};

// Playback control codes (request 139); any other code in 1-14 does nothing.
enum dvrPlaybackControl : int {
  kControlFastBackward = 1,
  kControlPlayBackward = 2,
  kControlStepBackward = 3,
  kControlPause = 4,
  kControlPlayForward = 5,
  kControlStepForward = 6,
  kControlFastForward = 7,
  kControlFastForward2 = 8,
  kControlReadNext = 14,
};

class dvrPlayback {
 public:
  static constexpr int kMaxCameras = 256;
  static constexpr int kListSize = 8;

  // Mode 0 (local viewer) or 4 (network server; makes its playback cameras).
  explicit dvrPlayback(int mode);
  // Mode 9: the remote recorder's client board.
  explicit dvrPlayback(dvrPlaybackClient* client);
  ~dvrPlayback();
  dvrPlayback(const dvrPlayback&) = delete;
  dvrPlayback& operator=(const dvrPlayback&) = delete;

  // The store read (default: the recorder's one store).
  void SetStore(dvrFileSystem* store) {
    heldIndex_.Close();
    store_ = store;
  }

  // cancel, checked between chunks of records: once it is set the load ends with 0 and no day.
  int LoadDay(const dvrRecordDate& date, const std::atomic<bool>* cancel = nullptr);
  int LoadDayRemote(const dvrRecordDate& date);
  int SeekHour(int hour);
  int SeekMinute(int minute);
  int ReadNext();
  void Seek(int64_t delta);

  void FastBackward();
  void PlayBackward();
  void StepBackward();
  void Pause();
  void StepForward();
  void PlayForward();
  void FastForward();
  // A control code from a peer (request 139): the control, or one ReadNext step for 14.
  // Answers what ReadNext answered for 14, else 0.
  int ApplyControl(int code);

  int HourShare(int hour) const;
  dvrFrameTime GetFrameTime() const { return frameTime; }
  int GetSpeed() const { return speed; }
  int GetMode() const { return mode; }
  dvrPlaybackClient* GetClient() const { return client; }
  // Sets the current position from a peer; refused (0) unless it lies in the store's drives and
  // pages, with a frame index from -1 to the page's counter.
  int SetCurrent(const dvrStorePosition& position);
  // The loading progress (0-100) goes to update while it is set; not in mode 4.
  void SetProgressWindow(std::function<void(int percent)> update);
  void ClearProgressWindow();
  void CloseCameras();

  // ---- Fields (the search dialog and the viewer read and write several directly) ----
  std::function<void(int)> progressWindow;
  uint32_t showProgress = 0;
  dvrPlaybackClient* client = nullptr;
  uint32_t mode = 0;
  std::vector<std::unique_ptr<dvrPlaybackWindow>> playbackCameras;  // mode 4
  uint32_t playbackCameraCount = 0;
  uint32_t searchYear = 0, searchMonth = 0, searchDay = 0, searchHour = 0, searchMinute = 0, searchSpare = 0;
  uint32_t windowShown[kMaxCameras] = {};
  uint32_t windowInput[kMaxCameras] = {};
  uint32_t searchCameraCount = 0;
  uint32_t listCount = 0;
  dvrPositionEntry positionList[kListSize];
  dvrDayCounts dayCounts;
  dvrDayBlock dayBlock;  // the 16 reserved bytes, hours and minutes
  dvrDayCounts inputCounts[kMaxCameras];
  dvrPositionEntry current;
  int32_t speed = 0;
  uint32_t keyFramesOnly = 0;
  dvrFrameTime frameTime;
  dvrPositionEntry hourFirst;
  dvrPositionEntry hourLast;
  uint32_t currentHour = 8;

 private:
  dvrFileSystem* Store() const;
  bool NextHourOrStop();
  bool BackIntoHourOf(const dvrStorePosition& c, bool backward);
  void ForgetDirection();
  void ClearDay();
  // The windows a step may show its frames in, with their cameras' identifiers.
  void GatherWindows();
  int ShowEntry(const dvrPositionEntry& e, const dvrIndexRecord& r);
  int ReadNextRemote();
  void StepWithReads(int direction);

  struct dvrShownWindow {
    dvrPlaybackWindow* window;
    std::string id;
  };
  std::vector<dvrShownWindow> windows_;  // kept between steps for its room
  // The index file of the page that play steps through, open from one step to the next: a search
  // reads its records a step at a time, thousands of steps a second. Closed when play stops.
  dvrHeldPageIndex heldIndex_;
  dvrFileSystem* store_ = nullptr;
  dvrRecordDate loadedDate_;
  bool dayLoaded_ = false;
  int lastDirection_ = 0;  // of the last Seek: 1, -1, or 0 after a seek to an hour, minute or position
  bool wrappedForward_ = false, wrappedBackward_ = false;
  int stepDirection_ = 0;   // while a step control runs
  bool atDayEdge_ = false;  // the last ReadNext stopped at the day's first or last frame
};
