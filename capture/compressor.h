// Compressors: the current picture of a buffer set to a compressed frame in the same set, or back.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

class dvrImageBuffers;

// The largest picture the recording store accepts in one frame; the encoder never hands over more.
constexpr int DVR_MAX_STORED_PICTURE = 130866;
// Length of the picture header in front of every "XVID" frame; its last field is 1 for a key frame.
constexpr int DVR_XVID_HEADER_SIZE = 40;

enum dvrCompressorMode : int { DVR_COMPRESS_ENCODE = 1, DVR_COMPRESS_DECODE = 2, DVR_COMPRESS_BOTH = 3 };

class dvrCompressor {
 public:
  // buffers is not owned and must outlive the compressor.
  dvrCompressor(dvrImageBuffers* buffers, int mode);
  virtual ~dvrCompressor();
  dvrCompressor(const dvrCompressor&) = delete;
  dvrCompressor& operator=(const dvrCompressor&) = delete;

  // Prepares the codec for the current size of the buffers; 1 success, 0 failure.
  virtual int Open();
  // Current picture -> compressed buffer, compressed size and key flag; 1 success, 0 failure.
  virtual int Encode();
  // Encode in three steps, so that a caller serialising encodes holds its lock for the middle one
  // only: the picture converted for the codec, the codec's own work (touching no buffer of the
  // set), and its result copied into the set. Each step gives 0 on failure and the next is not
  // taken. By default the whole encode is the middle step.
  virtual int PrepareEncode() { return 1; }
  virtual int EncodePrepared() { return Encode(); }
  virtual int FinishEncode() { return 1; }
  // Compressed buffer and size -> current picture and key flag; 1 when the frame was taken.
  virtual int Decode();

  // 0..100; anything else gives 0 and changes nothing.
  int SetQuality(int quality);
  void SetKeyInterval(int n);
  int GetQuality() const { return quality_; }
  int GetKeyInterval() const { return keyInterval_; }
  const char* GetFourcc() const { return fourcc_; }
  dvrImageBuffers* GetBuffers() const { return buffers_; }

 protected:
  char fourcc_[5] = {'N', 'U', 'L', 'L', '\0'};
  dvrImageBuffers* buffers_;
  int quality_ = 80;
  int keyInterval_ = 0;
  int encode_ = 0;
  int decode_ = 0;
};

struct dvrMpeg4Encoder;
struct dvrMpeg4Decoder;

// "FMPG": MPEG-4 Part 2 encode and decode through libavcodec. Sources and destinations are the
// buffers' UYVY, RGB24 or BGR24 pictures.
class dvrFmpgCompressor : public dvrCompressor {
 public:
  dvrFmpgCompressor(dvrImageBuffers* buffers, int mode);
  ~dvrFmpgCompressor() override;
  int Open() override;
  // 0 on a library error, an unopened codec, a changed picture size or format, or a picture that
  // stays above DVR_MAX_STORED_PICTURE even at the coarsest quantiser (dropped, counted, logged).
  // A picture the rate control cannot fit goes to a coarse intra encoder, and so do the next
  // pictures for a second; no stored picture ever refers to a dropped one.
  int Encode() override;
  int PrepareEncode() override;
  int EncodePrepared() override;
  int FinishEncode() override;
  // 0 on a library error, an unopened codec or an unusable frame; 1 when the frame was taken (the
  // picture changes only when the decoder finished one).
  int Decode() override;

  // Frames dropped because they stayed too large, and frames stored from the coarse encoder.
  int64_t GetDroppedFrames() const { return dropped_; }
  int64_t GetCoarseFrames() const { return coarseFrames_; }

 private:
  // Pictures that go to the coarse encoder after the rate control could not fit one.
  static constexpr int kCoarseRun = 25;
  std::unique_ptr<dvrMpeg4Encoder> encoder_;
  std::unique_ptr<dvrMpeg4Encoder> coarse_;  // intra pictures at the coarsest quantiser, opened when needed
  std::unique_ptr<dvrMpeg4Decoder> decoder_;
  int opened_ = 0;
  int coarseLeft_ = 0;
  bool prepared_ = false;                // PrepareEncode converted a picture not yet encoded
  dvrMpeg4Encoder* pending_ = nullptr;  // the encoder whose packet FinishEncode takes
  int64_t dropped_ = 0;
  int64_t coarseFrames_ = 0;
};

// "XVID": decodes MPEG-4 frames stored behind a 40-byte picture header, from the first key frame on.
class dvrVfwCompressor : public dvrCompressor {
 public:
  explicit dvrVfwCompressor(dvrImageBuffers* buffers, int mode = DVR_COMPRESS_DECODE);
  ~dvrVfwCompressor() override;
  int Open() override;
  // 0 for a frame shorter than its header, a frame before the first key frame, or a library error.
  int Decode() override;

 private:
  std::unique_ptr<dvrMpeg4Decoder> decoder_;
  uint8_t pictureFormat_[DVR_XVID_HEADER_SIZE] = {};
  uint8_t frameFormat_[DVR_XVID_HEADER_SIZE] = {};
  int keySeen_ = 0;
  int begun_ = 0;
  int opened_ = 0;
};

// Serialises every opening of an MPEG-4 codec in the process.
std::mutex& CodecOpenLock();

// Sends libavcodec's, libavformat's and libswscale's messages to our log (warnings and worse).
void InitVideoLibraryLog();
