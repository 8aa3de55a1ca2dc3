/*
 * Shows stored frames on a camera that has no board picture of its own, and re-encodes another
 * camera's live picture. The ShowRecordedFrame overloads read an index record and a frame block
 * from the store, then call ShowBlock. FetchRecordedFrame does the same with a block read from the
 * board. ShowHead, called under the image buffers' lock, records the frame's time and motion bits
 * and decides whether the picture goes on to ShowBlock's copy and decode. Buffers and compressor
 * are rebuilt whenever the record's size differs, and Recompress keeps a separate encoder that is
 * rebuilt whenever the source geometry changes.
 */
#include "capture/virtual_camera.h"

#include <cstring>

#include "capture/board.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "core/system.h"
#include "platform/log.h"
#include "store/file_system.h"

dvrVirtualCamera::dvrVirtualCamera(std::shared_ptr<dvrBoard> board, int frameRate)
    : dvrCamera(std::move(board), frameRate), block_(kFrameBufferSize) {
  dvrSettingTable* t = GetSettings();
  t->SetScope("vcamera");
  // Registers the hidden "vcam" entry in the "vcamera" scope and sets it to 1, marking this camera
  // as virtual among the settings.
  t->AddEntry("vcam", "", kSetHidden, kFlagSaveInt);
  t->SetInt("vcam", 1);
  t->SetInt("noclosewindow", 1);
  // Each list gets exactly one choice, so index 0 selects it below.
  dvrVirtualCamera::BuildResolutionChoices();
  dvrVirtualCamera::BuildFormatChoices();
  dvrCamera::SetResolution(0);
  dvrCamera::SetFormat(0);
}

dvrVirtualCamera::~dvrVirtualCamera() = default;

// No board delivers pictures, so a grab always reports success without doing anything.
int dvrVirtualCamera::Grab() { return 1; }

void dvrVirtualCamera::BuildResolutionChoices() {
  dvrCamera::BuildResolutionChoices();
  // A video standard of 1 gives the PAL height 288; any other value gives 240.
  const bool pal = GetInput().videoStandard.load() == 1;
  GetSettings()->AddChoice(pal ? "352 x 288" : "352 x 240", 0);
  AddSize(352, pal ? 288 : 240);
}

void dvrVirtualCamera::BuildFormatChoices() {
  dvrCamera::BuildFormatChoices();
  GetSettings()->AddChoice("RGB24", 0);
  AddFormat(DVR_PIXEL_RGB24);
}

int dvrVirtualCamera::CreateCompressor(int type) {
  // With no decode set, the current compressor is left in place and the call succeeds.
  if (noDecode_) return 1;
  std::shared_ptr<dvrImageBuffers> buffers = GetImageRef();
  // The old compressor is dropped first, so a failure below leaves the camera without one.
  ReplaceCompressor(nullptr);
  if (!buffers || (type != kCompressorVfw && type != kCompressorDecode)) return 0;
  std::unique_ptr<dvrCompressor> c;
  if (type == kCompressorVfw)
    c = std::make_unique<dvrVfwCompressor>(buffers.get(), DVR_COMPRESS_DECODE);
  else
    c = std::make_unique<dvrFmpgCompressor>(buffers.get(), DVR_COMPRESS_DECODE);
  if (!c->Open()) {
    dvr::LogWrite(Tr("Couldn't init the image decompressor"));
    return 0;
  }
  // The decoder is built on the raw pointer of the current buffers, so it must be replaced
  // whenever those buffers are.
  ReplaceCompressor(std::move(c));
  return 1;
}

dvrPlaybackState dvrVirtualCamera::GetPlaybackState() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return state_;
}

// Buffers are built at the requested size in the selected format, and the old motion mask is
// carried over. Any decoder is then rebuilt on the new buffers when decoding is enabled, or when
// alwaysDecoder forces it, as the remote playback path does.
int dvrVirtualCamera::RebuildForSize(int width, int height, bool alwaysDecoder) {
  std::shared_ptr<dvrImageBuffers> old = GetImageRef();
  auto fresh = std::make_shared<dvrImageBuffers>();
  // Sizes from a record or a peer are bounded by Init like any other.
  if (!fresh->Init(width, height, GetFormatCode(GetSettings()->GetInt("format")), 2)) return 0;
  if (old) {
    // The painted search area is a 44 x 36 grid whatever the picture size: it survives.
    std::lock_guard<std::recursive_mutex> lock(old->Mutex());
    const uint8_t* from = old->GetBuffer(DVR_BUF_MASK);
    uint8_t* to = fresh->GetBuffer(DVR_BUF_MASK);
    if (from && to) std::memcpy(to, from, DVR_GRID_CELLS);
  }
  // The compressor points at the old buffers, so it goes before they are replaced. "old" keeps
  // them alive until the function returns.
  ReplaceCompressor(nullptr);
  ReplaceImage(std::move(fresh));
  GetInput().width = width;
  GetInput().height = height;
  if (alwaysDecoder || !noDecode_) CreateCompressor(kCompressorDecode);
  return 1;
}

static_assert(kMotionBytes == DVR_MOTION_BYTES);

int dvrVirtualCamera::ShowHead(const dvrIndexRecord& record, dvrImageBuffers* buffers, const uint8_t* head,
                               uint32_t length, bool alwaysDecoder) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    state_.date = record.date;
    state_.hour = record.hour;
    state_.minute = record.minute;
    state_.second = record.second;
    state_.reserved = record.reserved1[0];
  }
  if (!buffers) return 0;
  // When no decoder is needed, a missing compressor does not stop the frame.
  const bool decode = alwaysDecoder || !noDecode_;
  if (decode && !GetCompressor()) return 0;
  // A block no longer than its header, or too long to read, counts as done (1) without a picture.
  // The same holds for a payload over DVR_MAX_COMPRESSED_SIZE, and this bound is what keeps
  // ShowBlock's copy inside the compressed buffer.
  if (!(length > kStoredFrameHeaderSize && length < kMaxReadLength)) return 1;
  if (length - kStoredFrameHeaderSize > DVR_MAX_COMPRESSED_SIZE) return 1;
  // The motion bytes start at byte 4 of the head. The static_assert above ties their count to the
  // one the buffers expect.
  buffers->SetMotionBits(head + 4);
  if (maskedSearch_ && !buffers->HasMaskedMotionBits()) return 0;
  // -1 means that only the caller's picture path can finish this frame.
  return -1;
}

int dvrVirtualCamera::ShowBlock(const dvrIndexRecord& record, const uint8_t* block, uint32_t length,
                                bool alwaysDecoder) {
  std::shared_ptr<dvrImageBuffers> buffers = GetImageRef();
  std::unique_lock<std::recursive_mutex> lock;
  // An empty lock when there are no buffers; ShowHead then returns 0 before any buffer is touched.
  if (buffers) lock = std::unique_lock<std::recursive_mutex>(buffers->Mutex());
  const int decided = ShowHead(record, buffers.get(), block, length, alwaysDecoder);
  if (decided >= 0) return decided;
  // ShowHead has already checked that length exceeds the header and that the payload fits, so
  // buffers is non-null and size is positive here.
  const int size = static_cast<int>(length - kStoredFrameHeaderSize);
  std::memcpy(buffers->GetCompressed(), block + kStoredFrameHeaderSize, static_cast<size_t>(size));
  buffers->SetCompressedSize(size);
  if (alwaysDecoder || !noDecode_) {
    dvrCompressor* compressor = GetCompressor();
    if (!compressor) return 0;
    compressor->Decode();
  }
  // Clears the statistics' newFrame flag after each frame shown.
  GetStatistics().newFrame = 0;
  ++picturesShown_;
  return 1;
}

int dvrVirtualCamera::ShowRecordedFrame(int drive, int page, uint32_t frame) {
  // The global store may be absent, in which case nothing is shown.
  dvrFileSystem* store = g_fileSystem;
  return store ? ShowRecordedFrame(*store, drive, page, frame) : 0;
}

int dvrVirtualCamera::ShowRecordedFrame(dvrFileSystem& store, int drive, int page, uint32_t frame) {
  dvrIndexRecord record;
  if (!store.ReadIndexRecord(record, drive, page, frame)) return 0;
  return ShowRecordedFrame(store, drive, page, record);
}

int dvrVirtualCamera::ShowRecordedFrame(int drive, int page, const dvrIndexRecord& record) {
  dvrFileSystem* store = g_fileSystem;
  return store ? ShowRecordedFrame(*store, drive, page, record) : 0;
}

int dvrVirtualCamera::ShowRecordedFrame(dvrFileSystem& store, int drive, int page, const dvrIndexRecord& record) {
  dvrImageBuffers* buffers = GetImage();
  // A missing buffer set, or a size change between records, rebuilds the buffers before any read.
  if (!buffers || buffers->GetWidth() != record.width || buffers->GetHeight() != record.height) {
    if (!RebuildForSize(record.width, record.height, false)) return 0;
  }
  if (record.dataOffset > kMaxDataOffset) return 0;
  uint32_t length = 0;
  // For a masked search, a ShowHead decision of 0 or 1 ends the call without reading the picture
  // data. Only -1 falls through to the full read.
  if (maskedSearch_) {
    // A masked search passes over most frames: their motion bytes decide that, and their pictures
    // are never read. A head that cannot be read is left to the whole block's read below.
    uint8_t head[kStoredFrameHeaderSize];
    if (store.ReadFrameHead(head, length, drive, page, record.dataOffset, sizeof head)) {
      std::shared_ptr<dvrImageBuffers> own = GetImageRef();
      int decided;
      {
        std::unique_lock<std::recursive_mutex> lock;
        if (own) lock = std::unique_lock<std::recursive_mutex>(own->Mutex());
        decided = ShowHead(record, own.get(), head, length, false);
      }
      if (decided >= 0) return decided;
    }
  }
  // Reads the whole block into block_, which is sized kFrameBufferSize, and sets length for
  // ShowBlock's checks.
  if (!store.ReadFrameData(block_.data(), length, drive, page, record.dataOffset, block_.size())) return 0;
  return ShowBlock(record, block_.data(), length, false);
}

int dvrVirtualCamera::Recompress(dvrCamera& source) {
  if (source.IsSettingUp()) return 0;
  std::shared_ptr<dvrImageBuffers> src = source.GetImageRef();
  if (!src) return 0;
  int w = 0, h = 0, f = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(src->Mutex());
    // A source whose buffers are not allocated has no picture to encode.
    if (!src->IsAllocated()) return 0;
    w = src->GetWidth();
    h = src->GetHeight();
    f = src->GetFormat();
  }
  std::shared_ptr<dvrImageBuffers> own = GetImageRef();
  // A size or format change in the source, a missing encoder, or a build that failed earlier
  // forces a rebuild.
  if (!own || !GetCompressor() || own->GetWidth() != w || own->GetHeight() != h || own->GetFormat() != f ||
      rebuild_) {
    // Built outside the source's lock: its capture thread never waits for an encoder to open.
    rebuild_ = 1;
    ReplaceCompressor(nullptr);
    ReplaceImage(nullptr);
    auto fresh = std::make_shared<dvrImageBuffers>();
    if (!fresh->Init(w, h, f, 1)) return 0;
    auto c = std::make_unique<dvrFmpgCompressor>(fresh.get(), DVR_COMPRESS_ENCODE);
    c->SetKeyInterval(GetRecompressionKeyInterval());
    c->SetQuality(GetRecompressionQuality());
    if (!c->Open()) {
      dvr::LogWrite(Tr("Couldn't init the image compressor"));
      return 0;
    }
    ReplaceImage(fresh);
    ReplaceCompressor(std::move(c));
    own = std::move(fresh);
    rebuild_ = 0;
  }
  // Own lock first, then the source's, which is always the same order.
  std::lock_guard<std::recursive_mutex> ownLock(own->Mutex());
  {
    std::lock_guard<std::recursive_mutex> lock(src->Mutex());
    // The source was set up anew meanwhile: its picture no longer fits; the next call rebuilds.
    if (!src->IsAllocated() || src->GetWidth() != w || src->GetHeight() != h || src->GetFormat() != f) return 0;
    // Copies the source's current picture with the byte count of this camera's buffers. The
    // geometry was matched just above, so both buffers hold the same amount.
    std::memcpy(own->GetBuffer(DVR_BUF_CURRENT), src->GetBuffer(DVR_BUF_CURRENT), own->GetPictureBytes());
    // The encoded picture carries the tag of the source picture it was made from.
    own->SetTag(src->GetTag());
  }
  dvrCompressor* c = GetCompressor();
  return (c && c->Encode()) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------

dvrRemotePlaybackCamera::dvrRemotePlaybackCamera(std::shared_ptr<dvrBoard> board, int frameRate)
    : dvrVirtualCamera(std::move(board), frameRate) {}

// The board must also implement dvrRemoteFrameSource, or nothing is fetched.
int dvrRemotePlaybackCamera::FetchRecordedFrame(int drive, int page, const dvrIndexRecord& record) {
  auto* source = dynamic_cast<dvrRemoteFrameSource*>(GetBoard());
  if (!source) return 0;
  dvrImageBuffers* buffers = GetImage();
  if (!buffers || buffers->GetWidth() != record.width || buffers->GetHeight() != record.height) {
    // alwaysDecoder is true, so a decoder is rebuilt even with no decode set.
    if (!RebuildForSize(record.width, record.height, true)) return 0;
  }
  if (record.dataOffset > kMaxDataOffset) return 0;
  uint32_t length = 0;
  if (!source->ReadRemoteFrameData(drive, page, record.dataOffset, block_.data(), length, block_.size())) return 0;
  // The remote side reports the length, so it is checked against block_'s capacity before
  // ShowBlock reads that many bytes.
  if (length > block_.size()) return 0;
  return ShowBlock(record, block_.data(), length, true);
}
