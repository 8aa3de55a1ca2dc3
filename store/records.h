// The store's files and the records that leave the store, byte for byte. Every integer in the
// files is little-endian; the encode and decode functions below are the only way in and out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Limits and sizes ----
inline constexpr int kMaxDrives = 16;
inline constexpr int kMaxPagesPerDrive = 512;          // the page counter file has 512 counters
inline constexpr int kDateTablePagesPerDrive = 1024;   // room in the date table per drive
inline constexpr int kDateSlotsPerPage = 10;
inline constexpr size_t kMasterFileSize = 2048;        // 512 u32 counters
inline constexpr size_t kPositionFileSize = 16;
inline constexpr size_t kDateTableFileSize = 0x140000;
inline constexpr size_t kDateTableSlots = kMaxDrives * kDateTablePagesPerDrive * kDateSlotsPerPage;
inline constexpr uint64_t kPageIndexFileSize = 0x300000;   // created size of vtd%04d.idx
inline constexpr uint64_t kPageDataFileSize = 0x1FF00000;  // created size of vtd%04d.vd
// A block of payload length L begins at offset o only when o + L <= this.
inline constexpr uint32_t kPageDataLimit = 0x1FEFFFFA;
inline constexpr size_t kIndexRecordSize = 28;
inline constexpr size_t kDateSlotSize = 8;
inline constexpr size_t kStorePositionSize = 8;
inline constexpr size_t kPositionEntrySize = 12;
inline constexpr size_t kStoredFrameHeaderSize = 202;  // four-character code + 198 motion bytes
inline constexpr size_t kMotionBytes = 198;
// The writer takes payloads of 1..kMaxStoredLength; readers accept 1..kMaxReadLength.
inline constexpr uint32_t kMaxStoredLength = 0x1FFFC;
inline constexpr uint32_t kMaxReadLength = 0x20000;
inline constexpr size_t kFrameBufferSize = 0x20000;  // a reader's frame buffer, 128 KiB
inline constexpr int kFrameSlotCount = 20;
inline constexpr int kMaxQueuedFrames = 18;  // fewer than 3 free slots: the frame is not taken
inline constexpr size_t kFrameSlotSize = 0x20000;  // u32 L + L payload bytes
inline constexpr int kDayListCapacity = 256;
inline constexpr uint8_t kDateSlotFree = 0x63;
inline constexpr uint8_t kDateSlotUsed = 0;
// A block of payload length L may begin at offset o: 1 <= L <= kMaxStoredLength and o + L within the page.
inline bool BlockFits(uint32_t offset, uint32_t length) {
  return length >= 1 && length <= kMaxStoredLength && static_cast<uint64_t>(offset) + length <= kPageDataLimit;
}
inline constexpr uint64_t kIndexRecordsPerCreatedFile = kPageIndexFileSize / kIndexRecordSize;  // 112,347

// ---- Paths (the system's own form; the store maps them with MapDrivePath) ----
inline constexpr const char* kDriveListPath = "c:/vantor/vantor.drv";
inline constexpr const char* kPositionPath = "c:/vantor/vantor.idx";
inline constexpr const char* kDateTablePath = "c:/vantor/vantor.dte";
std::string MasterFileName(char letter);               // "%c:/capture/master.hcp"
std::string PageIndexFileName(char letter, int page);  // "%c:/capture/vtd%04d.idx"
std::string PageDataFileName(char letter, int page);   // "%c:/capture/vtd%04d.vd"

// ---- Records ----
struct dvrRecordDate {
  uint16_t year = 0;  // years since 1900
  uint8_t month = 0;  // 0-11
  uint8_t day = 0;    // 1-31
};
static_assert(sizeof(dvrRecordDate) == 4);
// (year << 16) | (month << 8) | day: dates compare by this key.
inline uint32_t DateKey(const dvrRecordDate& d) {
  return (static_cast<uint32_t>(d.year) << 16) | (static_cast<uint32_t>(d.month) << 8) | d.day;
}
inline bool SameDate(const dvrRecordDate& a, const dvrRecordDate& b) { return DateKey(a) == DateKey(b); }
// A date a frame can carry: month 0-11, day 1-31.
inline bool IsValidDate(const dvrRecordDate& d) { return d.month <= 11 && d.day >= 1 && d.day <= 31; }
inline uint32_t TimeKey(uint8_t hour, uint8_t minute, uint8_t second) {
  return (static_cast<uint32_t>(hour) << 16) | (static_cast<uint32_t>(minute) << 8) | second;
}

struct dvrIndexRecord {
  uint8_t input = 0;     // the camera's input number on its board
  uint8_t keyFrame = 0;  // non-zero for a key frame
  char idTail[4] = {};   // last four characters of the camera's identifier, right-aligned
  dvrRecordDate date;    // local time of the capture
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t reserved1[3] = {};
  uint32_t dataOffset = 0;  // of the frame's block in the page data file (the writer fills it)
  uint16_t tick = 0;        // low 16 bits of the millisecond tick at capture
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t reserved2 = 0;
};
static_assert(sizeof(dvrIndexRecord) == kIndexRecordSize);
// Hour 0-23, minute and second 0-59 and a valid date.
bool IsValidRecordTime(const dvrIndexRecord& r);
// Date and time in one ordered value.
inline uint64_t FullTimeKey(const dvrIndexRecord& r) {
  return (static_cast<uint64_t>(DateKey(r.date)) << 24) | TimeKey(r.hour, r.minute, r.second);
}

struct dvrDateSlot {
  dvrRecordDate date;      // all zero in a free slot
  uint16_t zero = 0;
  uint8_t state = kDateSlotFree;  // 0x63 free, 0 used
  uint8_t reserved = 0;
};
static_assert(sizeof(dvrDateSlot) == kDateSlotSize);

struct dvrStorePosition {
  uint8_t drive = 0;
  uint8_t reserved = 0;
  uint16_t page = 0;
  uint32_t frame = 0;  // frame index within the page; may hold -1 (0xFFFFFFFF) after a backward step
};
static_assert(sizeof(dvrStorePosition) == kStorePositionSize);
inline bool operator==(const dvrStorePosition& a, const dvrStorePosition& b) {
  return a.drive == b.drive && a.page == b.page && a.frame == b.frame;
}
// Order by (drive, page, frame index), the frame index taken as signed.
int ComparePositions(const dvrStorePosition& a, const dvrStorePosition& b);
inline int64_t SignedFrame(uint32_t frame) { return static_cast<int32_t>(frame); }

// A position entry: a position and a word (the key-frame word in playback lists, else 0).
struct dvrPositionEntry {
  dvrStorePosition position;
  uint32_t word = 0;
};
static_assert(sizeof(dvrPositionEntry) == kPositionEntrySize);

// The store's write position with the data offset of the next block beside it.
struct dvrWritePosition {
  dvrStorePosition position;
  uint32_t dataOffset = 0;
};

// A capture drive: its letter, page counters and page count.
struct dvrDriveRecord {
  char letter = 0;
  uint32_t pageImages[kMaxPagesPerDrive] = {};
  uint16_t pageCount = 0;
};

// ---- Encode and decode ----
void EncodeDate(const dvrRecordDate& d, uint8_t* out);  // 4 bytes
dvrRecordDate DecodeDate(const uint8_t* in);
void EncodeIndexRecord(const dvrIndexRecord& r, uint8_t* out);  // 28 bytes
dvrIndexRecord DecodeIndexRecord(const uint8_t* in);
void EncodeDateSlot(const dvrDateSlot& s, uint8_t* out);  // 8 bytes
dvrDateSlot DecodeDateSlot(const uint8_t* in);
void EncodeStorePosition(const dvrStorePosition& p, uint8_t* out);  // 8 bytes
dvrStorePosition DecodeStorePosition(const uint8_t* in);
void EncodePositionEntry(const dvrPositionEntry& e, uint8_t* out);  // 12 bytes
dvrPositionEntry DecodePositionEntry(const uint8_t* in);
// The write position file "vantor.idx" (16 bytes). The page is read from bytes 4-5 and the
// frame index from bytes 12-15; bytes 2-3 and 6-7 never matter on reading.
void EncodePositionFile(const dvrWritePosition& w, uint8_t* out);
dvrWritePosition DecodePositionFile(const uint8_t* in);
// The page counter file (2048 bytes).
void EncodeMasterFile(const uint32_t* counters, uint8_t* out);
void DecodeMasterFile(const uint8_t* in, uint32_t* counters);
// Byte offset of slot s of page p of drive d in the date table.
inline size_t DateSlotOffset(int drive, int page, int slot) {
  return ((static_cast<size_t>(drive) * kDateTablePagesPerDrive + page) * kDateSlotsPerPage + slot) * kDateSlotSize;
}
inline size_t DateSlotIndex(int drive, int page, int slot) {
  return (static_cast<size_t>(drive) * kDateTablePagesPerDrive + page) * kDateSlotsPerPage + slot;
}

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// ---- Camera identifier tails ----
// The last four characters of an identifier; a shorter one right-aligned after zero bytes.
void SetIdentifierTail(char* tail4, std::string_view identifier);
bool IdentifierTailMatches(const char* tail4, std::string_view identifier);

// ---- Drive list "vantor.drv" ----
struct dvrDriveListEntry {
  char letter = 0;  // a-z
  uint16_t pageCount = 0;
};
// Parses the drive list text. Entries that cannot be used (a letter outside a-z, a letter named
// twice, no pages, more than 16 drives) are left out and a page count above 512 is cut to 512;
// each such case adds a readable line to problems (when given).
std::vector<dvrDriveListEntry> ParseDriveList(std::string_view text, std::vector<std::string>* problems = nullptr);
// The text the drive tool writes for the given drives.
std::string FormatDriveList(const std::vector<dvrDriveListEntry>& drives);

// ---- Save marker "vantor.sav" ----
// Written last by every save, after the new state files are written and flushed as temporaries
// and before they are renamed into place: it names each state file with the size and checksum of
// the content that save gave it, so a start can finish the renames of a save cut short and tell
// state files that are all of one save from any others. Stores written before it had none.
inline constexpr const char* kSaveMarkerPath = "c:/vantor/vantor.sav";
// A state file's new content waits under this suffix until its save's marker is written.
inline constexpr const char* kSaveTemporarySuffix = ".new";
struct dvrSavedFile {
  std::string name;  // the system's path, as kPositionPath
  uint32_t size = 0;
  uint32_t crc = 0;
};
struct dvrSaveMarker {
  uint64_t generation = 0;
  // The stop wrote it after everything was saved: nothing was written after the write position.
  bool clean = false;
  // Past the write position the write page's records and blocks were made void before this run
  // wrote there: every valid record chained from the position is a frame written since the save.
  // Markers of older builds lack it (their bytes 18 to 47 held what those builds followed by).
  bool tailVoid = false;
  std::vector<dvrSavedFile> files;
};
std::string EncodeSaveMarker(const dvrSaveMarker& m);
// False when the bytes are not a whole marker.
bool DecodeSaveMarker(std::string_view bytes, dvrSaveMarker& out);
uint32_t Crc32(const void* data, size_t size);
