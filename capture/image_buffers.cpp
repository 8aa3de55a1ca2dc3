/*
 * These buffers hold one camera's pictures: a ring whose slot 0 is the current picture and slot 1
 * the previous one, plus a reference picture, two conversion work buffers, motion grids, a mask
 * and a compressed-picture buffer, all obtained through NamedAlloc. Init frees everything, checks
 * the format and size, allocates the fixed-size parts and then the size-dependent parts through
 * AllocateSized; any failure frees everything again. Resize replaces only the size-dependent
 * parts, building the new set before releasing the old one. Convert and Scale make RGB24 or
 * bottom-up BGR24 copies of the current slot. The tag and its condition variable let a thread wait
 * until another thread sets a different tag.
 */
#include "capture/image_buffers.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "capture/colour.h"
#include "core/system.h"
#include "platform/log.h"

namespace {

// The table is indexed by the pixel format code. Init refuses codes outside 0 to 15, and
// BytesPerPixelOf gives 2 for them.
constexpr int kBytesPerPixel[16] = {2, 2, 2, 3, 4, 2, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2};

// These formats share one chroma pair between two horizontal pixels, so they need an even width.
bool IsPacked422(int format) {
  return format == DVR_PIXEL_YUY2 || format == DVR_PIXEL_UYVY || format == DVR_PIXEL_PLANAR422;
}

// Why a size is refused, or null when it is acceptable for the format.
const char* SizeProblem(int width, int height, int format) {
  // For example, 640 x 480 is accepted for every format, while 641 x 480 is refused for the packed
  // 4:2:2 formats.
  if (width < DVR_MIN_PICTURE_SIDE || width > DVR_MAX_PICTURE_SIDE || height < DVR_MIN_PICTURE_SIDE ||
      height > DVR_MAX_PICTURE_SIDE)
    return "side outside 16..4096";
  if (IsPacked422(format) && (width & 1)) return "odd width for packed 4:2:2";
  return nullptr;
}

uint8_t* Alloc(const char* name, size_t size) { return static_cast<uint8_t*>(NamedAlloc(name, size)); }

// The pointer is always nulled, so releasing the same pointer twice frees it only once.
void Release(const char* name, uint8_t*& p) {
  if (p) NamedFree(name, p);
  p = nullptr;
}

}  // namespace

int BytesPerPixelOf(int format) { return (format >= 0 && format < 16) ? kBytesPerPixel[format] : 2; }

dvrImageBuffers::~dvrImageBuffers() { Free(); }

void dvrImageBuffers::SetTag(int n) {
  {
    // The tag is stored under the mutex before the notify, so a waiter cannot miss the change
    // between checking the predicate and starting to wait.
    std::lock_guard<std::mutex> lock(tagMutex_);
    tag_.store(n);
  }
  tagChanged_.notify_all();
}

// Returns the tag as it is on return; if that still equals seen, the wait timed out. A negative ms
// counts as 0, which only checks the tag once.
int dvrImageBuffers::WaitForTag(int seen, int ms) {
  std::unique_lock<std::mutex> lock(tagMutex_);
  tagChanged_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&] { return tag_.load() != seen; });
  return tag_.load();
}

bool dvrImageBuffers::Init(int width, int height, int format, int ringLength) {
  // Freeing first means a failed Init leaves nothing allocated.
  Free();
  if (format < 0 || format > 15) {
    dvr::Logf(Tr("Image buffers refused: pixel format %d.").c_str(), format);
    return false;
  }
  if (const char* why = SizeProblem(width, height, format)) {
    dvr::Logf(Tr("Image buffers refused: %dx%d (%s).").c_str(), width, height, why);
    return false;
  }
  format_ = format;
  bytesPerPixel_ = kBytesPerPixel[format];
  gridWidth_ = DVR_GRID_COLUMNS;
  gridHeight_ = DVR_GRID_ROWS;
  ringPosition_ = 0;
  busy_ = 0;
  keyFrame_ = 1;
  tag_ = -1;
  // For example, 0 becomes 2 and anything above DVR_MAX_RING becomes DVR_MAX_RING; at least 2
  // slots keep a previous picture in slot 1.
  ringLength_ = ringLength < 2 ? 2 : (ringLength > DVR_MAX_RING ? DVR_MAX_RING : ringLength);
  motion_[0] = Alloc("motion grid", DVR_GRID_CELLS);
  motion_[1] = Alloc("previous motion grid", DVR_GRID_CELLS);
  mask_ = Alloc("motion mask", DVR_GRID_CELLS);
  compressed_ = Alloc("compressed picture", DVR_MAX_COMPRESSED_SIZE);
  compressedSize_ = 0;
  std::memset(packedMotion_, 0, sizeof packedMotion_);
  gridBehindBits_ = false;
  if (!motion_[0] || !motion_[1] || !mask_ || !compressed_ || !AllocateSized(width, height)) {
    Free();
    return false;
  }
  std::memset(motion_[0], 0, DVR_GRID_CELLS);
  std::memset(motion_[1], 0, DVR_GRID_CELLS);
  std::memset(mask_, 0, DVR_GRID_CELLS);
  Clear();
  return true;
}

bool dvrImageBuffers::AllocateSized(int width, int height) {
  // For example, 640 x 480 UYVY gives 614400 bytes per picture and 1228800 bytes per work buffer,
  // each with DVR_READ_PADDING more.
  const size_t picture = static_cast<size_t>(width) * height * bytesPerPixel_;
  const size_t work = static_cast<size_t>(width) * height * 4;
  uint8_t* ring[DVR_MAX_RING] = {};
  bool ok = true;
  // The allocations are chained, so each one is tried only if the one before it succeeded.
  for (int i = 0; i < ringLength_ && ok; ++i)
    ok = (ring[i] = Alloc("ring picture", picture + DVR_READ_PADDING)) != nullptr;
  uint8_t* reference = ok ? Alloc("reference picture", picture + DVR_READ_PADDING) : nullptr;
  uint8_t* convert = reference ? Alloc("conversion buffer", work + DVR_READ_PADDING) : nullptr;
  uint8_t* convert2 = convert ? Alloc("second conversion buffer", work + DVR_READ_PADDING) : nullptr;
  // On failure only the new pieces are released; Release skips the nulls, and the previous set
  // stays installed.
  if (!convert2) {
    for (auto& p : ring) Release("ring picture", p);
    Release("reference picture", reference);
    Release("conversion buffer", convert);
    return false;
  }
  // Ring slots other than the current one are never written; keep them defined.
  for (int i = 0; i < ringLength_; ++i) std::memset(ring[i], 0, picture + DVR_READ_PADDING);
  std::memset(reference, 0, picture + DVR_READ_PADDING);
  // The bodies of the work buffers are overwritten by each conversion, so only their padding tails
  // need zeroing here.
  std::memset(convert + work, 0, DVR_READ_PADDING);
  std::memset(convert2 + work, 0, DVR_READ_PADDING);
  // The old size-dependent buffers are released only now, after every new one exists.
  FreeSized();
  // The whole DVR_MAX_RING array is copied, so slots at or beyond ringLength_ are null.
  std::memcpy(ring_, ring, sizeof ring_);
  reference_ = reference;
  convert_ = convert;
  convert2_ = convert2;
  width_ = width;
  height_ = height;
  return true;
}

// Resize keeps format_, ringLength_ and the fixed-size buffers.
bool dvrImageBuffers::Resize(int width, int height) {
  if (!IsAllocated()) return false;
  if (const char* why = SizeProblem(width, height, format_)) {
    dvr::Logf(Tr("Image buffers resize refused: %dx%d (%s).").c_str(), width, height, why);
    return false;
  }
  // The new buffers are built before the old ones go, so a failure keeps a usable set.
  return AllocateSized(width, height);
}

void dvrImageBuffers::FreeSized() {
  for (auto& p : ring_) Release("ring picture", p);
  Release("reference picture", reference_);
  Release("conversion buffer", convert_);
  Release("second conversion buffer", convert2_);
}

void dvrImageBuffers::Free() {
  FreeSized();
  Release("motion grid", motion_[0]);
  Release("previous motion grid", motion_[1]);
  Release("motion mask", mask_);
  Release("compressed picture", compressed_);
  // Free leaves format_ and ringLength_ as they were; only the sizes and the compressed length go
  // to zero.
  width_ = height_ = 0;
  compressedSize_ = 0;
}

uint8_t* dvrImageBuffers::GetBuffer(int id) {
  if (!IsAllocated()) return nullptr;
  switch (id) {
    case DVR_BUF_CURRENT: return ring_[0];
    case DVR_BUF_PREVIOUS: return ring_[1];
    case DVR_BUF_COMPRESSED: return compressed_;
    case DVR_BUF_MOTION:
      // DVR_BUF_MOTION unpacks only when the packed bits are newer than the grid, while
      // DVR_BUF_MOTION_UNPACKED always unpacks.
      if (gridBehindBits_) UnpackMotion();
      return motion_[0];
    case DVR_BUF_MOTION_PREVIOUS: return motion_[1];
    case DVR_BUF_MOTION_BITS: return packedMotion_;
    case DVR_BUF_MOTION_UNPACKED: UnpackMotion(); return motion_[0];
    case DVR_BUF_MASK: return mask_;
    case DVR_BUF_CONVERT2: return convert2_;
    default: break;
  }
  // Ids up to 10 are ring slots as given, and larger ids are slots plus 10. For example, with 4
  // slots, ids 3 and 13 both give ring_[3], while 5 falls back to the current slot.
  const int slot = id <= 10 ? id : id - 10;
  if (slot < 0 || slot >= ringLength_) return ring_[0];
  return ring_[slot];
}

// Every pixel is taken as 3 bytes, and the first and third bytes are exchanged. All three bytes
// are read before any is written, so source and destination may be the same buffer.
void dvrImageBuffers::SwapRedBlue(const uint8_t* source, uint8_t* destination) const {
  const size_t n = static_cast<size_t>(width_) * height_;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b0 = source[0], b1 = source[1], b2 = source[2];
    destination[0] = b2;
    destination[1] = b1;
    destination[2] = b0;
    source += 3;
    destination += 3;
  }
}

// This flips the rows and also exchanges the first and third bytes, so an RGB picture comes out as
// bottom-up BGR in one pass; source and destination must not overlap.
void dvrImageBuffers::FlipVertical(const uint8_t* source, uint8_t* destination) const {
  const size_t stride = static_cast<size_t>(width_) * 3;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* s = source + static_cast<size_t>(height_ - 1 - y) * stride;
    uint8_t* d = destination + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width_; ++x) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      s += 3;
      d += 3;
    }
  }
}

// The result points either to the current slot or to convert_, and it stays valid until the next
// Convert or reallocation. Format pairs not listed here give null.
const uint8_t* dvrImageBuffers::Convert(int targetFormat) {
  if (!IsAllocated()) return nullptr;
  const uint8_t* cur = ring_[0];
  if (targetFormat == DVR_PIXEL_RGB24) {
    switch (format_) {
      case DVR_PIXEL_UYVY: UyvyToRgb24(cur, convert_, width_, height_); return convert_;
      case DVR_PIXEL_RGB24: return cur;
      case DVR_PIXEL_BGR24: SwapRedBlue(cur, convert_); return convert_;
      default: return nullptr;
    }
  }
  if (targetFormat == DVR_PIXEL_BGR24_BOTTOMUP) {
    switch (format_) {
      case DVR_PIXEL_UYVY: UyvyToRgb24Flipped(cur, convert_, width_, height_); return convert_;
      case DVR_PIXEL_RGB24: FlipVertical(cur, convert_); return convert_;
      case DVR_PIXEL_BGR24:
        // The first swap turns BGR into RGB in convert2_, and FlipVertical swaps back to BGR while
        // flipping, giving bottom-up BGR.
        SwapRedBlue(cur, convert2_);
        FlipVertical(convert2_, convert_);
        return convert_;
      default: return nullptr;
    }
  }
  return nullptr;
}

int dvrImageBuffers::Scale(int outWidth, int outHeight, uint8_t* out, int targetFormat) {
  if (outWidth < 1 || outHeight < 1) return 0;
  // Any other target format returns 1 without writing to out.
  if (targetFormat != DVR_PIXEL_RGB24 && targetFormat != DVR_PIXEL_BGR24_BOTTOMUP) return 1;
  if (!out) return 0;
  const uint8_t* src = Convert(targetFormat);
  if (!src) return 0;
  // The scaling is nearest-neighbour. For example, 640 to 320 gives sx = 2.0, so the columns read
  // source pixels 0, 2, 4 and so on, at byte offsets 0, 6, 12.
  const float sy = static_cast<float>(height_) / static_cast<float>(outHeight);
  const float sx = static_cast<float>(width_) / static_cast<float>(outWidth);
  // Source byte offsets of the output columns, by the running single-precision sum; the same for
  // every row. Accumulated rounding may reach one past the last row or column on large enlargements.
  thread_local std::vector<size_t> columns;
  columns.resize(static_cast<size_t>(outWidth));
  float fx = 0.0f;
  for (int i = 0; i < outWidth; ++i) {
    int c = static_cast<int>(fx);
    if (c >= width_) c = width_ - 1;
    columns[i] = static_cast<size_t>(c) * 3;
    fx += sx;
  }
  const size_t outStride = static_cast<size_t>(outWidth) * 3;
  float fy = 0.0f;
  int lastRow = -1;
  for (int j = 0; j < outHeight; ++j) {
    int r = static_cast<int>(fy);
    if (r >= height_) r = height_ - 1;
    uint8_t* o = out + static_cast<size_t>(j) * outStride;
    // When enlarging, consecutive output rows that map to the same source row are copied from the
    // row above instead of being sampled again.
    if (r == lastRow) {
      std::memcpy(o, o - outStride, outStride);  // enlargement: the row above came from the same source row
    } else {
      const uint8_t* row = src + static_cast<size_t>(r) * width_ * 3;
      for (int i = 0; i < outWidth; ++i, o += 3) {
        const uint8_t* p = row + columns[i];
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
      }
      lastRow = r;
    }
    fy += sy;
  }
  return 1;
}

void dvrImageBuffers::Clear() {
  if (!IsAllocated()) return;
  uint8_t* cur = ring_[0];
  // UYVY pairs are set to chroma 128 and luma 0; every other format is zeroed.
  if (format_ == DVR_PIXEL_UYVY) {
    const size_t pairs = static_cast<size_t>(width_) * height_ / 2;
    for (size_t i = 0; i < pairs; ++i) {
      cur[0] = 128;
      cur[1] = 0;
      cur[2] = 128;
      cur[3] = 0;
      cur += 4;
    }
  } else {
    std::memset(cur, 0, GetPictureBytes());
  }
}

// Only UYVY is handled. Bytes 0 and 2 of each pair (U and V) become 128, and the luma bytes are
// kept, which leaves the picture grey.
int dvrImageBuffers::RemoveColour() {
  if (!IsAllocated() || format_ != DVR_PIXEL_UYVY) return 0;
  uint8_t* cur = ring_[0];
  const size_t pairs = static_cast<size_t>(width_) * height_ / 2;
  for (size_t i = 0; i < pairs; ++i) {
    cur[0] = 128;
    cur[2] = 128;
    cur += 4;
  }
  return 1;
}

// The UYVY order U, Y0, V, Y1 is split into a Y plane of n bytes followed by U and V planes of n/2
// bytes each, so destination needs 2n bytes.
void dvrImageBuffers::PackedToPlanar422(const uint8_t* source, uint8_t* destination) const {
  if (!source || !destination) return;
  const size_t n = static_cast<size_t>(width_) * height_;
  uint8_t* y = destination;
  uint8_t* u = destination + n;
  uint8_t* v = destination + n + n / 2;
  for (size_t i = 0; i < n / 2; ++i) {
    *u++ = source[0];
    *y++ = source[1];
    *v++ = source[2];
    *y++ = source[3];
    source += 4;
  }
}
