// A camera's picture store: current and ring pictures, the motion reference, motion grids and
// mask, the last compressed picture and the working buffers of colour conversion.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Pixel format codes shared by boards, cameras, compressors and windows.
enum dvrPixelFormat : int32_t {
  DVR_PIXEL_YUY2 = 1,
  DVR_PIXEL_UYVY = 2,             // U, Y0, V, Y1 per pixel pair, rows top-down
  DVR_PIXEL_RGB24 = 3,            // R, G, B
  DVR_PIXEL_Y41P = 6,
  DVR_PIXEL_BGR24 = 7,            // B, G, R
  DVR_PIXEL_PLANAR422 = 8,        // Y plane, then U and V planes of width * height / 2
  DVR_PIXEL_BGR24_BOTTOMUP = 47,  // B, G, R, last row first
};

constexpr int DVR_MAX_COMPRESSED_SIZE = 0x40000;
constexpr int DVR_GRID_COLUMNS = 44;
constexpr int DVR_GRID_ROWS = 36;
constexpr int DVR_GRID_CELLS = DVR_GRID_COLUMNS * DVR_GRID_ROWS;  // 1584
constexpr int DVR_MOTION_BYTES = DVR_GRID_CELLS / 8;              // 198
constexpr int DVR_MAX_RING = 16;
// Bytes past the end of every picture and conversion buffer that the video libraries' vector code
// may read (libswscale loads 16 bytes where 12 are left): zeros, never handed out as picture.
constexpr size_t DVR_READ_PADDING = 64;
// Picture sides accepted by Init and Resize: sizes come from boards, files and peers.
constexpr int DVR_MIN_PICTURE_SIDE = 16;
constexpr int DVR_MAX_PICTURE_SIDE = 4096;

// Buffer identifiers for GetBuffer (other ids name ring slots).
enum dvrBufferId : int {
  DVR_BUF_CURRENT = 0,
  DVR_BUF_PREVIOUS = 1,
  DVR_BUF_COMPRESSED = 99,
  DVR_BUF_MOTION = 100,
  DVR_BUF_MOTION_PREVIOUS = 101,
  DVR_BUF_MOTION_BITS = 102,
  DVR_BUF_MOTION_UNPACKED = 103,
  DVR_BUF_MASK = 109,
  DVR_BUF_CONVERT2 = 200,
};

// Bytes per pixel of a format code 0..15 (2 for anything else).
int BytesPerPixelOf(int format);

class dvrImageBuffers {
 public:
  dvrImageBuffers() = default;
  ~dvrImageBuffers();
  dvrImageBuffers(const dvrImageBuffers&) = delete;
  dvrImageBuffers& operator=(const dvrImageBuffers&) = delete;

  // Allocates the whole set. Refuses (false, logged, set left empty) a format outside 0..15, a side
  // outside 16..4096, an odd width for packed 4:2:2, or memory that cannot be had. Ring length
  // below 2 counts as 2, above 16 as 16.
  bool Init(int width, int height, int format, int ringLength);
  // Reallocates the size-dependent buffers (ring pictures, reference, conversion buffers); the
  // format, grids, mask and compressed buffer stay. Refuses like Init and then keeps the old size.
  bool Resize(int width, int height);
  void Free();
  bool IsAllocated() const { return ring_[0] != nullptr; }

  // By the identifier table; null for an empty set.
  uint8_t* GetBuffer(int id);
  void StoreReference();

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetFormat() const { return format_; }
  int GetBytesPerPixel() const { return bytesPerPixel_; }
  int GetRingLength() const { return ringLength_; }
  // Bytes of one picture (width * height * bytes per pixel).
  size_t GetPictureBytes() const { return static_cast<size_t>(width_) * height_ * bytesPerPixel_; }

  // The tag numbers the pictures of the set; a new one wakes those waiting in WaitForTag.
  void SetTag(int n);
  int GetTag() const { return tag_.load(); }
  // Waits until the tag is no longer `seen`, at most ms milliseconds; the tag then.
  int WaitForTag(int seen, int ms);
  void SetBusy(int b) { busy_.store(b); }
  int GetBusy() const { return busy_.load(); }

  // The compressed picture: written by the encoder or by whoever loads a frame to decode.
  uint8_t* GetCompressed() { return compressed_; }
  int GetCompressedSize() const { return compressedSize_.load(); }
  void SetCompressedSize(int n) { compressedSize_.store(n); }
  int GetKeyFrame() const { return keyFrame_.load(); }
  void SetKeyFrame(int k) { keyFrame_.store(k); }

  // The current picture converted into the conversion buffer: targets 3 (RGB24) and 47 (bottom-up
  // BGR24) from UYVY, RGB24 and BGR24. Null for any other pair or an empty set. A set that holds
  // RGB24 already (playback and client cameras decode straight to it) gives its current picture
  // itself, not a copy: valid while the caller holds the set's lock and nothing writes a picture.
  const uint8_t* Convert(int targetFormat);
  // Nearest-neighbour scaling of the current picture into out (outWidth * outHeight * 3 bytes) as
  // target 3 or 47. 0 when a side is below 1 or the picture cannot be converted; 1 otherwise
  // (a target other than 3 or 47 writes nothing).
  int Scale(int outWidth, int outHeight, uint8_t* out, int targetFormat);
  // A black current picture.
  void Clear();
  // Grey picture of a UYVY set (chroma bytes 128); 0 and nothing changed for other formats.
  int RemoveColour();
  // UYVY picture of the set's size to planar 4:2:2.
  void PackedToPlanar422(const uint8_t* source, uint8_t* destination) const;
  void SwapRedBlue(const uint8_t* source, uint8_t* destination) const;
  void FlipVertical(const uint8_t* source, uint8_t* destination) const;

  // Motion detection (capture/motion.cpp).
  int32_t DetectMotion(int mode, int sens1, int sens2, int edge, int tol);
  int32_t CompareToReference(const uint8_t* current, const uint8_t* reference, int sens1, int sens2, int edge,
                             int tol, int sampleOffset);
  int GetGridWidth() const { return gridWidth_.load(); }
  int GetGridHeight() const { return gridHeight_.load(); }
  void PackMotion();
  void UnpackMotion();
  // A stored frame's motion bits (DVR_MOTION_BYTES): the grid is unpacked from them only when it
  // is next asked for, as a masked search passes over most frames without showing them.
  void SetMotionBits(const uint8_t* bits);
  int ClearMask();
  // Cells outside the grid are ignored; values are kept to 0..8.
  void SetMaskCell(int column, int row, int value);
  // k from 0 to 5; a text that is not exactly 264 characters leaves the mask unchanged.
  void SetMaskText(int k, const char* text);
  // Writes 264 characters and a NUL (out holds at least 265 bytes); "" for k outside 0..5.
  void GetMaskText(int k, char* out) const;
  int HasMaskedMotion() const;
  // The same test on the motion bits, without the grid.
  int HasMaskedMotionBits() const;

  // Held by the owner around steps that write or read the pictures from different threads (grab,
  // resize, convert for drawing, recompress). The set itself never takes it.
  std::recursive_mutex& Mutex() { return mutex_; }

 private:
  void FreeSized();
  bool AllocateSized(int width, int height);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t format_ = 0;
  int32_t bytesPerPixel_ = 2;
  std::atomic<int32_t> gridWidth_{DVR_GRID_COLUMNS};
  std::atomic<int32_t> gridHeight_{DVR_GRID_ROWS};
  uint8_t* motion_[2] = {nullptr, nullptr};
  uint8_t packedMotion_[DVR_MOTION_BYTES] = {};
  bool gridBehindBits_ = false;  // the grid is not yet unpacked from packedMotion_
  uint8_t* mask_ = nullptr;
  uint8_t* ring_[DVR_MAX_RING] = {};
  uint8_t* reference_ = nullptr;
  uint8_t* convert_ = nullptr;
  uint8_t* convert2_ = nullptr;
  uint8_t* compressed_ = nullptr;
  int32_t ringPosition_ = 0;
  int32_t ringLength_ = 0;
  std::atomic<int32_t> tag_{-1};
  std::mutex tagMutex_;
  std::condition_variable tagChanged_;
  std::atomic<int32_t> busy_{0};
  std::atomic<int32_t> compressedSize_{0};
  std::atomic<int32_t> keyFrame_{1};
  std::recursive_mutex mutex_;
};
