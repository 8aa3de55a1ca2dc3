// Cameras that no board feeds: recorded frames decoded for playback (or loaded undecoded for a
// peer), and the live picture of another camera re-encoded for a network client.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/camera.h"
#include "store/records.h"

class dvrFileSystem;

// Date and time of the frame a playback camera showed last (bytes 6 to 13 of its index record).
struct dvrPlaybackState {
  dvrRecordDate date;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t reserved = 0;
};

class dvrVirtualCamera : public dvrCamera {
 public:
  // Offsets of frame blocks lie below this; a record pointing further is not read.
  static constexpr uint32_t kMaxDataOffset = 0x20000000;

  dvrVirtualCamera(std::shared_ptr<dvrBoard> board, int frameRate);
  ~dvrVirtualCamera() override;

  int Grab() override;
  // 4: the "XVID" decoder, 5: the MPEG-4 decoder, on the camera's buffers. 0 when none could be
  // opened (the camera is then without compressor); with no decode set, nothing is done and 1.
  int CreateCompressor(int type) override;
  void BuildResolutionChoices() override;
  void BuildFormatChoices() override;

  // Loads frame `frame` of a page of the local store and shows it. 0 when it cannot be read, or
  // when a masked search is on and the frame has no motion in the mask.
  int ShowRecordedFrame(int drive, int page, uint32_t frame);
  int ShowRecordedFrame(dvrFileSystem& store, int drive, int page, uint32_t frame);
  // The same for a frame whose index record the caller has read. In a masked search only the
  // block's head (its motion bytes) is read first; the picture is read for a frame that is shown.
  int ShowRecordedFrame(int drive, int page, const dvrIndexRecord& record);
  int ShowRecordedFrame(dvrFileSystem& store, int drive, int page, const dvrIndexRecord& record);

  void SetMaskedSearch(int flag) { maskedSearch_ = flag ? 1 : 0; }
  int GetMaskedSearch() const { return maskedSearch_.load(); }
  int SetNoDecode() {
    noDecode_ = 1;
    return 1;
  }
  int GetNoDecode() const { return noDecode_.load(); }
  dvrPlaybackState GetPlaybackState() const;
  // Pictures put into the camera's buffers so far (one per stored frame shown).
  uint64_t GetPicturesShown() const { return picturesShown_.load(); }

  // Re-encodes the source camera's current picture with this camera's own encoder (key interval
  // and quality of the recompression fields). 0 when the source has no picture or is being set
  // up, or when the encoder cannot be built or fails; the result is in this camera's buffers, whose
  // tag becomes the tag of the source picture encoded.
  int Recompress(dvrCamera& source);

  // Two operations nothing calls.
  virtual int Unused1() { return 1; }
  virtual int Unused2() { return 1; }

 protected:
  // Shows a frame whose record and block are in hand: rebuilds the buffers for a new size
  // (keeping the mask), loads picture and motion bits, applies the masked search and decodes.
  int ShowBlock(const dvrIndexRecord& record, const uint8_t* block, uint32_t length, bool alwaysDecoder);
  // What the block's head (its first kStoredFrameHeaderSize bytes) and length decide, with the
  // buffers' lock held: the playback state and the motion bits are taken; 0 or 1 is the answer
  // (0 for a masked search's frame without motion in the mask), -1 when the picture is to be shown.
  int ShowHead(const dvrIndexRecord& record, dvrImageBuffers* buffers, const uint8_t* head, uint32_t length,
               bool alwaysDecoder);
  int RebuildForSize(int width, int height, bool alwaysDecoder);
  std::vector<uint8_t> block_;

 private:

  mutable std::mutex stateMutex_;
  dvrPlaybackState state_;
  std::atomic<int32_t> maskedSearch_{0};
  std::atomic<int32_t> noDecode_{0};
  std::atomic<int32_t> rebuild_{1};
  std::atomic<uint64_t> picturesShown_{0};
};

// What a remote playback camera needs from its board: a frame block of another recorder.
class dvrRemoteFrameSource {
 public:
  virtual ~dvrRemoteFrameSource() = default;
  // Reads the block at offset of a page of the remote store into buffer (capacity bytes); the
  // block's length in length. 1 on success.
  virtual int ReadRemoteFrameData(int drive, int page, uint32_t offset, uint8_t* buffer, uint32_t& length,
                                  size_t capacity) = 0;
};

class dvrRemotePlaybackCamera : public dvrVirtualCamera {
 public:
  // board: the network client board, which is also the camera's frame source.
  dvrRemotePlaybackCamera(std::shared_ptr<dvrBoard> board, int frameRate);

  // As ShowRecordedFrame for a frame of the remote recorder whose index record the caller has.
  int FetchRecordedFrame(int drive, int page, const dvrIndexRecord& record);
};
