/*
 * Tests the virtual camera as a playback decoder, as a recompressor and, through
 * dvrRemotePlaybackCamera, as a reader of frames a board serves. Payloads are made by encoding a
 * grey gradient with dvrFmpgCompressor behind a header holding the fourcc and motion bits. They
 * are recorded into a one-drive store and shown with ShowRecordedFrame. Each picture shown is
 * judged by its mean byte difference from the same gradient in RGB24. Source gives Recompress a
 * camera whose buffers the test replaces, and RemoteBoard serves one block at a fixed offset.
 */
#include "capture/virtual_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/board.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "tests/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace {

// A source camera whose buffers the test sets directly.
class Source : public dvrCamera {
 public:
  Source() : dvrCamera(std::make_shared<dvrBoard>(), 25, 1) {}
  // Builds buffers of the size and format asked, paints the gradient with shift 0 and makes them
  // the camera's image.
  std::shared_ptr<dvrImageBuffers> Give(int w, int h, int format) {
    auto b = std::make_shared<dvrImageBuffers>();
    EXPECT_TRUE(b->Init(w, h, format, 2));
    Paint(*b, 0);
    ReplaceImage(b);
    return b;
  }
  void Drop() { ReplaceImage(nullptr); }
  // Marks the camera as being set up, a state Recompress must turn down.
  void SettingUp(int on) { MarkSettingUp(on); }
  static void Paint(dvrImageBuffers& b, int shift) {
    uint8_t* p = b.GetBuffer(0);
    const int w = b.GetWidth(), h = b.GetHeight(), bpp = b.GetBytesPerPixel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * bpp; ++x) p[(y * w * bpp) + x] = static_cast<uint8_t>(((x / bpp) + 2 * y + shift) & 0xFF);
    // In UYVY every even byte is a chroma sample, so setting those to 128 leaves the gradient in
    // the luma bytes alone.
    if (b.GetFormat() == DVR_PIXEL_UYVY)  // keep the chroma neutral so the picture is a grey gradient
      for (size_t i = 0; i < b.GetPictureBytes(); i += 2) p[i] = 128;
  }
};

// An MPEG-4 key frame of a gradient picture of the given size, with its stored-frame payload.
std::vector<uint8_t> EncodedPayload(int w, int h, const uint8_t motion[kMotionBytes], int shift = 0) {
  dvrImageBuffers b;
  EXPECT_TRUE(b.Init(w, h, DVR_PIXEL_UYVY, 2));
  Source::Paint(b, shift);
  dvrFmpgCompressor enc(&b, DVR_COMPRESS_ENCODE);
  // A key interval of 1 makes every frame a key frame, so each payload decodes on its own. Quality
  // 95 keeps the decoded picture within the tests' tolerance.
  enc.SetKeyInterval(1);
  enc.SetQuality(95);
  EXPECT_EQ(enc.Open(), 1);
  EXPECT_EQ(enc.Encode(), 1);
  // The stored layout is the fourcc in bytes 0-3, the motion bits from byte 4, and the compressed
  // picture from kStoredFrameHeaderSize on.
  std::vector<uint8_t> p(kStoredFrameHeaderSize + static_cast<size_t>(b.GetCompressedSize()));
  std::memcpy(p.data(), "FMPG", 4);
  std::memcpy(p.data() + 4, motion, kMotionBytes);
  std::memcpy(p.data() + kStoredFrameHeaderSize, b.GetCompressed(), static_cast<size_t>(b.GetCompressedSize()));
  return p;
}

double MeanDifferenceFromGradient(dvrImageBuffers& rgb, int shift) {
  dvrImageBuffers ref;
  // The reference is painted in UYVY and converted to RGB24 by the buffers' own Convert, so both
  // sides are RGB24 pictures of the same size.
  EXPECT_TRUE(ref.Init(rgb.GetWidth(), rgb.GetHeight(), DVR_PIXEL_UYVY, 2));
  Source::Paint(ref, shift);
  const uint8_t* want = ref.Convert(DVR_PIXEL_RGB24);
  const uint8_t* got = rgb.GetBuffer(0);
  double sum = 0;
  const size_t n = static_cast<size_t>(rgb.GetWidth()) * rgb.GetHeight() * 3;
  // This is the mean absolute difference per byte over width x height x 3. For 704x576 that is
  // 1216512 bytes.
  for (size_t i = 0; i < n; ++i) sum += std::abs(int(want[i]) - int(got[i]));
  return sum / static_cast<double>(n);
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDrives({{'d', 1}});
    store_ = std::make_unique<dvrFileSystem>(dir_.DriveList());
    // The store must not be passive, since every test records into it.
    ASSERT_FALSE(store_->IsPassive());
  }
  // Queues frames and waits until the writer has written them all.
  void Record(const std::vector<std::pair<std::vector<uint8_t>, dvrIndexRecord>>& frames) {
    for (const auto& [payload, record] : frames) {
      int r;
      // QueueFrame is retried every 5 ms while it returns 2, and any result other than 1 then
      // fails.
      while ((r = store_->QueueFrame(payload.data(), record, static_cast<uint32_t>(payload.size()))) == 2)
        dvr::SleepMs(5);
      ASSERT_EQ(r, 1);
    }
    const uint64_t want = store_->StoredFrames() + 0;
    (void)want;
    while (store_->GetPageImages(0, 0) < frames.size()) dvr::SleepMs(5);
  }
  dvrIndexRecord Rec(int w, int h, int second = 1) {
    dvrIndexRecord r = storetest::RecordAt(second);
    // Width and height are narrowed to 16 bits, so 65535 is the largest size a record can carry.
    r.width = static_cast<uint16_t>(w);
    r.height = static_cast<uint16_t>(h);
    return r;
  }
  std::shared_ptr<dvrVirtualCamera> Viewer() {
    // Every viewer goes through Setup, which gives it default buffers and a decoder.
    auto v = std::make_shared<dvrVirtualCamera>(std::make_shared<dvrBoard>(), 12);
    EXPECT_EQ(v->Setup(), 1);
    return v;
  }

  storetest::StoreDir dir_;
  std::unique_ptr<dvrFileSystem> store_;
};

TEST_F(PlaybackTest, AVirtualCameraStartsAsAPlaybackDecoder) {
  auto v = Viewer();
  EXPECT_EQ(v->GetSettings()->GetScope(), "vcamera");
  EXPECT_EQ(v->GetSettings()->GetInt("vcam"), 1);
  EXPECT_EQ(v->GetSettings()->GetInt("noclosewindow"), 1);
  ASSERT_NE(v->GetImage(), nullptr);
  EXPECT_EQ(v->GetImage()->GetWidth(), 352);
  EXPECT_EQ(v->GetImage()->GetHeight(), 288);
  EXPECT_EQ(v->GetImage()->GetFormat(), DVR_PIXEL_RGB24);
  ASSERT_NE(v->GetCompressor(), nullptr);
  EXPECT_STREQ(v->GetCompressor()->GetFourcc(), "FMPG");
  // A board set to videostd 0 gives size 0 a height of 240 instead of 288.
  dvrVirtualCamera ntsc([] {
    auto b = std::make_shared<dvrBoard>();
    b->GetSettings()->SetInt("videostd", 0);
    return b;
  }(), 12);
  EXPECT_EQ(ntsc.GetSizeHeight(0), 240);
}

TEST_F(PlaybackTest, RecordedFramesDecodeAndANewSizeRebuildsOnce) {
  uint8_t motion[kMotionBytes] = {};
  Record({{EncodedPayload(704, 576, motion, 0), Rec(704, 576, 5)},
          {EncodedPayload(704, 576, motion, 9), Rec(704, 576, 6)},
          {EncodedPayload(352, 288, motion, 3), Rec(352, 288, 7)}});
  auto v = Viewer();
  ASSERT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 0), 1);
  auto first = v->GetImageRef();
  const dvrCompressor* decoder = v->GetCompressor();
  EXPECT_EQ(first->GetWidth(), 704);
  EXPECT_EQ(first->GetHeight(), 576);
  EXPECT_EQ(v->GetInput().width.load(), 704);
  EXPECT_LT(MeanDifferenceFromGradient(*first, 0), 4.0);
  EXPECT_EQ(v->GetPlaybackState().second, 5);
  ASSERT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 1), 1);
  // A second frame of the same size reuses the same buffers and decoder object. Only the change to
  // 352x288 below rebuilds them.
  EXPECT_EQ(v->GetImageRef(), first);
  EXPECT_EQ(v->GetCompressor(), decoder);
  EXPECT_LT(MeanDifferenceFromGradient(*first, 9), 4.0);
  ASSERT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 2), 1);
  EXPECT_EQ(v->GetImage()->GetWidth(), 352);
  EXPECT_LT(MeanDifferenceFromGradient(*v->GetImage(), 3), 4.0);
  EXPECT_EQ(v->GetPlaybackState().second, 7);
  // A frame past the page's end is not there.
  EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 3), 0);
  EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 5, 0), 0);
}

TEST_F(PlaybackTest, MaskedSearchShowsOnlyMotionInsideTheMaskAcrossSizeChanges) {
  uint8_t inside[kMotionBytes] = {};
  inside[0] = 0x01;  // cell 0
  uint8_t outside[kMotionBytes] = {};
  outside[100] = 0x80;  // cell 807
  Record({{EncodedPayload(704, 576, inside, 0), Rec(704, 576)},
          {EncodedPayload(704, 576, outside, 20), Rec(704, 576)},
          {EncodedPayload(704, 576, inside, 40), Rec(704, 576)}});
  auto v = Viewer();
  v->GetImage()->SetMaskCell(0, 0, 1);  // painted while the camera still shows 352 x 288
  v->SetMaskedSearch(1);
  struct Case {
    uint32_t frame;
    int result;
    int shownShift;
  };
  // Frame 1 has motion only outside the mask, so it is passed over with 0 and the picture stays
  // frame 0's. Frames 0 and 2 have motion in cell 0 and are shown.
  const Case cases[] = {{0, 1, 0}, {1, 0, 0}, {2, 1, 40}};
  for (const auto& c : cases) {
    EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 0, c.frame), c.result) << c.frame;
    EXPECT_LT(MeanDifferenceFromGradient(*v->GetImage(), c.shownShift), 4.0) << c.frame;
  }
  v->SetMaskedSearch(0);
  // With masked search off, the same frame is shown.
  EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 1), 1);
  EXPECT_LT(MeanDifferenceFromGradient(*v->GetImage(), 20), 4.0);
}

TEST_F(PlaybackTest, MaskedSearchWithTheRecordInHandPassesOverFramesByTheirMotion) {
  // The engine hands the record it has read; a frame passed over still gives its time and its
  // motion, and the picture and its compressed bytes stay those of the frame shown last.
  uint8_t inside[kMotionBytes] = {};
  inside[0] = 0x01;  // cell 0, the painted one
  uint8_t outside[kMotionBytes] = {};
  outside[100] = 0x80;
  std::vector<uint8_t> header(kStoredFrameHeaderSize, 0);
  std::memcpy(header.data(), "FMPG", 4);
  std::memcpy(header.data() + 4, outside, kMotionBytes);
  const auto first = EncodedPayload(352, 288, inside, 0), last = EncodedPayload(352, 288, inside, 40);
  Record({{first, Rec(352, 288, 5)},
          {EncodedPayload(352, 288, outside, 20), Rec(352, 288, 6)},
          {header, Rec(352, 288, 7)},
          {last, Rec(352, 288, 8)}});
  auto v = Viewer();
  v->GetImage()->SetMaskCell(0, 0, 1);
  v->SetMaskedSearch(1);
  struct Case {
    uint32_t frame;
    int result;
    int pictureShift;       // of the picture on show afterwards
    size_t compressedSize;  // of the frame shown last
    uint8_t motion100;      // motion byte 100 of this frame
  };
  // Frame 2 is a header alone that carries outside motion. It still counts as shown and its motion
  // bits are taken, but with nothing to decode, the picture and compressed size stay frame 0's.
  const Case cases[] = {
      {0, 1, 0, first.size() - kStoredFrameHeaderSize, 0},
      {1, 0, 0, first.size() - kStoredFrameHeaderSize, 0x80},
      {2, 1, 0, first.size() - kStoredFrameHeaderSize, 0x80},  // a head alone: nothing to load
      {3, 1, 40, last.size() - kStoredFrameHeaderSize, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    dvrIndexRecord record;
    ASSERT_EQ(store_->ReadIndexRecord(record, 0, 0, c.frame), 1);
    EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 0, record), c.result);
    EXPECT_EQ(v->GetPlaybackState().second, record.second);
    dvrImageBuffers* b = v->GetImage();
    EXPECT_LT(MeanDifferenceFromGradient(*b, c.pictureShift), 4.0);
    EXPECT_EQ(static_cast<size_t>(b->GetCompressedSize()), c.compressedSize);
    EXPECT_EQ(b->GetBuffer(DVR_BUF_MOTION_BITS)[100], c.motion100);
  }
  // A record pointing past any block is not shown.
  dvrIndexRecord beyond;
  ASSERT_EQ(store_->ReadIndexRecord(beyond, 0, 0, 3), 1);
  beyond.dataOffset = dvrVirtualCamera::kMaxDataOffset + 1;
  EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 0, beyond), 0);
}

TEST_F(PlaybackTest, EmptyBlocksAndUndecodedCamerasChangeNoPicture) {
  uint8_t motion[kMotionBytes] = {};
  motion[3] = 0xFF;
  std::vector<uint8_t> header(kStoredFrameHeaderSize, 0);
  std::memcpy(header.data(), "FMPG", 4);
  Record({{EncodedPayload(352, 288, motion, 0), Rec(352, 288)}, {header, Rec(352, 288)},
          {EncodedPayload(352, 288, motion, 50), Rec(352, 288)}});
  auto v = Viewer();
  ASSERT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 0), 1);
  EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 1), 1);  // 202 bytes: nothing to load
  EXPECT_LT(MeanDifferenceFromGradient(*v->GetImage(), 0), 4.0);

  auto server = std::make_shared<dvrVirtualCamera>(std::make_shared<dvrBoard>(), 25);
  // A camera that does not decode keeps no decoder after CreateCompressor succeeds. It still loads
  // the compressed bytes and motion bits.
  server->SetNoDecode();
  ASSERT_EQ(server->CreateCompressor(5), 1);
  ASSERT_EQ(server->ShowRecordedFrame(*store_, 0, 0, 2), 1);
  auto b = server->GetImageRef();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(server->GetCompressor(), nullptr);
  EXPECT_GT(b->GetCompressedSize(), 0);
  EXPECT_EQ(b->GetBuffer(DVR_BUF_MOTION_BITS)[3], 0xFF);
  // Never decoded: the picture stays as Init cleared it.
  const uint8_t* p = b->GetBuffer(0);
  EXPECT_EQ(std::count(p, p + b->GetPictureBytes(), 0), static_cast<long>(b->GetPictureBytes()));
}

TEST_F(PlaybackTest, RecordSizesAreBoundedBeforeAnythingIsBuilt) {
  uint8_t motion[kMotionBytes] = {};
  auto payload = EncodedPayload(352, 288, motion);
  Record({{payload, Rec(8, 8)}, {payload, Rec(65535, 65535)}, {payload, Rec(353, 288)}});
  auto v = Viewer();
  // 8x8 and 65535x65535 are refused before any buffers are built, while 353x288 is accepted below.
  EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 0), 0);
  EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 1), 0);
  // The picture shown before stays.
  ASSERT_NE(v->GetImage(), nullptr);
  // Nothing was shown before, so the picture left is the 352x288 one that Setup made.
  EXPECT_EQ(v->GetImage()->GetWidth(), 352);
  // An odd width is fine for RGB24 pictures.
  EXPECT_EQ(v->ShowRecordedFrame(*store_, 0, 0, 2), 1);
}

TEST(VirtualCamera, ADecoderThatCannotOpenIsNotKept) {
  dvrVirtualCamera v(std::make_shared<dvrBoard>(), 12);
  // No buffers yet: nothing to decode into.
  EXPECT_EQ(v.CreateCompressor(5), 0);
  EXPECT_EQ(v.GetCompressor(), nullptr);
  ASSERT_EQ(v.Setup(), 1);
  ASSERT_NE(v.GetCompressor(), nullptr);
  // A failed CreateCompressor drops the decoder the camera had rather than keeping it.
  EXPECT_EQ(v.CreateCompressor(7), 0);
  EXPECT_EQ(v.GetCompressor(), nullptr);
  // Argument 5 works again and gives a new decoder.
  EXPECT_EQ(v.CreateCompressor(5), 1);
  EXPECT_NE(v.GetCompressor(), nullptr);
}

TEST(VirtualCamera, RecompressChecksEveryStep) {
  struct Case {
    const char* what;
    int width, height, format;  // 0: the source has no buffers
    bool settingUp;
    int result;
  };
  const Case cases[] = {
      {"no buffers", 0, 0, 0, false, 0},
      {"being set up", 352, 288, DVR_PIXEL_UYVY, true, 0},
      {"a format the encoder cannot read", 352, 288, DVR_PIXEL_YUY2, false, 0},
      {"a UYVY picture", 352, 288, DVR_PIXEL_UYVY, false, 1},
      {"an RGB24 picture", 176, 144, DVR_PIXEL_RGB24, false, 1},
  };
  for (const auto& c : cases) {
    Source src;
    if (c.width) src.Give(c.width, c.height, c.format);
    src.SettingUp(c.settingUp);
    dvrVirtualCamera v(std::make_shared<dvrBoard>(), 25);
    EXPECT_EQ(v.Recompress(src), c.result) << c.what;
    if (c.result) {
      EXPECT_GT(v.GetImage()->GetCompressedSize(), 0) << c.what;
    }
  }
}

TEST(VirtualCamera, RecompressBuildsItsEncoderOncePerSourceSize) {
  Source src;
  src.Give(704, 576, DVR_PIXEL_UYVY);
  dvrVirtualCamera v(std::make_shared<dvrBoard>(), 25);
  // Key interval 10 and quality 60 are handed to the encoder built on the first call.
  v.SetRecompression(10, 60);
  ASSERT_EQ(v.Recompress(src), 1);
  const dvrCompressor* encoder = v.GetCompressor();
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->GetKeyInterval(), 10);
  EXPECT_EQ(encoder->GetQuality(), 60);
  ASSERT_EQ(v.Recompress(src), 1);
  // The same source size reuses the encoder, and the change to 352x288 below builds new buffers.
  EXPECT_EQ(v.GetCompressor(), encoder);
  EXPECT_EQ(v.GetImage()->GetWidth(), 704);
  src.Give(352, 288, DVR_PIXEL_UYVY);
  ASSERT_EQ(v.Recompress(src), 1);
  EXPECT_EQ(v.GetImage()->GetWidth(), 352);
  // The encoded picture is the source's: it decodes back to the gradient.
  dvrImageBuffers out;
  ASSERT_TRUE(out.Init(352, 288, DVR_PIXEL_RGB24, 2));
  dvrFmpgCompressor dec(&out, DVR_COMPRESS_DECODE);
  ASSERT_EQ(dec.Open(), 1);
  // The compressed bytes are copied into a separate decoder's buffers, which must decode them back
  // near the gradient. The bound is looser than the 4.0 used for quality 95.
  std::memcpy(out.GetCompressed(), v.GetImage()->GetCompressed(), v.GetImage()->GetCompressedSize());
  out.SetCompressedSize(v.GetImage()->GetCompressedSize());
  ASSERT_EQ(dec.Decode(), 1);
  EXPECT_LT(MeanDifferenceFromGradient(out, 0), 6.0);
}

// A client board stand-in that serves one block.
class RemoteBoard : public dvrBoard, public dvrRemoteFrameSource {
 public:
  int ReadRemoteFrameData(int, int, uint32_t offset, uint8_t* buffer, uint32_t& length, size_t capacity) override {
    // Serves its block only at offset 4096 and only when the block fits the caller's capacity.
    // length reports how many bytes were copied.
    if (offset != 4096 || block.size() > capacity) return 0;
    std::memcpy(buffer, block.data(), block.size());
    length = static_cast<uint32_t>(block.size());
    return 1;
  }
  std::vector<uint8_t> block;
};

TEST(RemotePlaybackCamera, FetchesThroughItsBoard) {
  uint8_t motion[kMotionBytes] = {};
  auto board = std::make_shared<RemoteBoard>();
  board->block = EncodedPayload(704, 576, motion, 30);
  dvrRemotePlaybackCamera cam(board, 12);
  ASSERT_EQ(cam.Setup(), 1);
  // The record is made with RecordAt(3600), and the camera reports its hour as 1.
  dvrIndexRecord r = storetest::RecordAt(3600);
  r.width = 704;
  r.height = 576;
  r.dataOffset = 4096;
  ASSERT_EQ(cam.FetchRecordedFrame(0, 0, r), 1);
  EXPECT_EQ(cam.GetImage()->GetWidth(), 704);
  EXPECT_LT(MeanDifferenceFromGradient(*cam.GetImage(), 30), 4.0);
  EXPECT_EQ(cam.GetPlaybackState().hour, 1);
  // An offset the board does not serve, or one past kMaxDataOffset, gives 0, as does a plain board
  // that serves no frames.
  r.dataOffset = 8192;
  EXPECT_EQ(cam.FetchRecordedFrame(0, 0, r), 0);
  r.dataOffset = dvrVirtualCamera::kMaxDataOffset + 1;
  EXPECT_EQ(cam.FetchRecordedFrame(0, 0, r), 0);
  dvrRemotePlaybackCamera plain(std::make_shared<dvrBoard>(), 12);
  EXPECT_EQ(plain.FetchRecordedFrame(0, 0, r), 0);
}

}  // namespace
