/*
 * Exercises the base dvrCompressor, the FMPG encoder and decoder, and the XVID decoder, all
 * working over dvrImageBuffers. A test paints buffer 0, calls Encode, and reads the result from
 * the same object's compressed buffer, size and key flag. To decode, the test copies those bytes
 * and calls SetCompressedSize on a second buffers object before Decode. A compressor must be
 * opened before use, serves only the directions its mode allows, and refuses a picture size
 * changed after Open. Results are judged by return values, key flags, PSNR against the source, the
 * stored size limit, drop counters and refusal of bad input.
 */
#include "capture/compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "capture/colour.h"
#include "capture/image_buffers.h"
#include "tests/support/test_support.h"

namespace {

// A smooth moving scene: R follows x, G follows y, B the diagonal, with a bright square moving
// right by 8 pixels a frame. UYVY pictures carry the same scene as luma with two chroma ramps.
void PaintScene(dvrImageBuffers& b, int frame) {
  const int w = b.GetWidth(), h = b.GetHeight();
  uint8_t* p = b.GetBuffer(0);
  // The square's left edge moves 8 columns each frame and wraps at w - 32, so the 32-pixel square
  // stays inside the picture.
  const int sx = (frame * 8) % (w - 32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool square = x >= sx && x < sx + 32 && y >= h / 3 && y < h / 3 + 32;
      const uint8_t r = square ? 240 : static_cast<uint8_t>(40 + 160 * x / w);
      const uint8_t g = square ? 240 : static_cast<uint8_t>(30 + 180 * y / h);
      const uint8_t bl = square ? 20 : static_cast<uint8_t>(60 + 120 * (x + y) / (w + h));
      switch (b.GetFormat()) {
        case DVR_PIXEL_RGB24: p[0] = r, p[1] = g, p[2] = bl, p += 3; break;
        case DVR_PIXEL_BGR24: p[0] = bl, p[1] = g, p[2] = r, p += 3; break;
        case DVR_PIXEL_UYVY:
          // In UYVY, U ramps across and V down the picture from 64 to 191, written once per pair
          // at the even column; luma maps the mean of red and green into 16..235.
          if ((x & 1) == 0) p[0] = static_cast<uint8_t>(64 + 128 * x / w), p[2] = static_cast<uint8_t>(64 + 128 * y / h);
          p[(x & 1) ? 3 : 1] = static_cast<uint8_t>(16 + (r + g) * 219 / 510);
          // The pointer advances 4 bytes only after the odd column of each pair.
          if (x & 1) p += 4;
          break;
        default: break;
      }
    }
}

void PaintNoise(dvrImageBuffers& b, uint32_t seed) {
  std::mt19937 rng(seed);
  uint8_t* p = b.GetBuffer(0);
  // Covers the whole picture in any format, from a seeded generator, so each seed repeats.
  for (size_t i = 0; i < b.GetPictureBytes(); ++i) p[i] = static_cast<uint8_t>(rng());
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * n / se);
}

// Returns null when Open fails, so callers ASSERT on the pointer.
std::unique_ptr<dvrFmpgCompressor> OpenFmpg(dvrImageBuffers& b, int mode, int keyInterval, int quality) {
  auto c = std::make_unique<dvrFmpgCompressor>(&b, mode);
  c->SetKeyInterval(keyInterval);
  c->SetQuality(quality);
  if (!c->Open()) return nullptr;
  return c;
}

TEST(Compressor, BaseAndSettings) {
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(64, 48, DVR_PIXEL_UYVY, 2));
  // The base class converts nothing: Open succeeds, but Encode and Decode return 0.
  dvrCompressor base(&b, DVR_COMPRESS_BOTH);
  EXPECT_STREQ(base.GetFourcc(), "NULL");
  EXPECT_EQ(base.GetKeyInterval(), 0);
  EXPECT_EQ(base.Open(), 1);
  EXPECT_EQ(base.Encode(), 0);
  EXPECT_EQ(base.Decode(), 0);

  dvrFmpgCompressor fmpg(&b, DVR_COMPRESS_ENCODE);
  EXPECT_STREQ(fmpg.GetFourcc(), "FMPG");
  // The FMPG compressor starts with key interval 1, the base with 0.
  EXPECT_EQ(fmpg.GetKeyInterval(), 1);
  dvrVfwCompressor xvid(&b);
  EXPECT_STREQ(xvid.GetFourcc(), "XVID");

  struct Case {
    int value, result, stored;
  } cases[] = {{101, 0, 80}, {-1, 0, 80}, {0, 1, 0}, {100, 1, 100}, {1000, 0, 100}, {55, 1, 55}};
  dvrCompressor c(&b, DVR_COMPRESS_ENCODE);
  EXPECT_EQ(c.GetQuality(), 80);
  // A quality outside 0..100 returns 0 and keeps the value set before it, so order matters: 101
  // and -1 leave the default 80, and 1000 leaves the 100 set just before.
  for (const Case& k : cases) {
    EXPECT_EQ(c.SetQuality(k.value), k.result) << k.value;
    EXPECT_EQ(c.GetQuality(), k.stored) << k.value;
  }
}

TEST(Compressor, RefusesWhatItCannotDo) {
  dvrtest::LogCapture log;
  dvrImageBuffers uyvy;
  ASSERT_TRUE(uyvy.Init(64, 48, DVR_PIXEL_UYVY, 2));
  dvrImageBuffers yuy2;
  ASSERT_TRUE(yuy2.Init(64, 48, DVR_PIXEL_YUY2, 2));
  // Never initialised, so it holds no picture and Open must fail on it.
  dvrImageBuffers empty;

  {
    dvrFmpgCompressor unopened(&uyvy, DVR_COMPRESS_BOTH);
    EXPECT_EQ(unopened.Encode(), 0);
    EXPECT_EQ(unopened.Decode(), 0);
  }
  {
    dvrFmpgCompressor none(&empty, DVR_COMPRESS_BOTH);
    EXPECT_EQ(none.Open(), 0);
    EXPECT_EQ(none.Encode(), 0);
    dvrFmpgCompressor null(nullptr, DVR_COMPRESS_BOTH);
    EXPECT_EQ(null.Open(), 0);
  }
  {
    // Open succeeds on YUY2 buffers, but Encode and Decode refuse them and leave the 0x77 bytes as
    // they were.
    auto c = OpenFmpg(yuy2, DVR_COMPRESS_BOTH, 1, 80);
    ASSERT_TRUE(c);
    std::memset(yuy2.GetBuffer(0), 0x77, yuy2.GetPictureBytes());
    EXPECT_EQ(c->Encode(), 0) << "YUY2 is not encoded";
    // A nonzero compressed size, so Decode's refusal comes from the format and not from an empty
    // input.
    yuy2.SetCompressedSize(100);
    EXPECT_EQ(c->Decode(), 0) << "nor decoded into";
    EXPECT_TRUE(std::all_of(yuy2.GetBuffer(0), yuy2.GetBuffer(0) + yuy2.GetPictureBytes(),
                            [](uint8_t v) { return v == 0x77; }));
  }
  {
    auto enc = OpenFmpg(uyvy, DVR_COMPRESS_ENCODE, 1, 80);
    ASSERT_TRUE(enc);
    PaintScene(uyvy, 0);
    ASSERT_EQ(enc->Encode(), 1);
    EXPECT_EQ(enc->Decode(), 0) << "an encoder alone does not decode";
    // A second compressor on the same buffers; each mode allows only its own direction.
    auto dec = OpenFmpg(uyvy, DVR_COMPRESS_DECODE, 1, 80);
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->Encode(), 0) << "a decoder alone does not encode";
    // A picture size that changed after Open is refused until the owner builds a new compressor.
    ASSERT_TRUE(uyvy.Resize(128, 96));
    EXPECT_EQ(enc->Encode(), 0);
  }
}

TEST(Compressor, KeyFramesFollowTheKeyInterval) {
  struct Case {
    int keyInterval, frames;
  } cases[] = {{1, 12}, {5, 16}, {12, 25}};
  for (const Case& k : cases) {
    for (int format : {DVR_PIXEL_UYVY, DVR_PIXEL_RGB24}) {
      SCOPED_TRACE(testing::Message() << "key interval " << k.keyInterval << " format " << format);
      dvrImageBuffers b;
      ASSERT_TRUE(b.Init(176, 144, format, 2));
      auto c = OpenFmpg(b, DVR_COMPRESS_ENCODE, k.keyInterval, 80);
      ASSERT_TRUE(c);
      for (int i = 0; i < k.frames; ++i) {
        PaintScene(b, i);
        ASSERT_EQ(c->Encode(), 1) << i;
        EXPECT_GT(b.GetCompressedSize(), 0);
        // The key flag is 1 exactly when the frame index is a multiple of the key interval: at
        // interval 5, frames 0, 5, 10 and 15.
        EXPECT_EQ(b.GetKeyFrame(), i % k.keyInterval == 0 ? 1 : 0) << "frame " << i;
      }
    }
  }
}

TEST(Compressor, RoundTripKeepsPictureAndChannelOrder) {
  for (int format : {DVR_PIXEL_UYVY, DVR_PIXEL_RGB24, DVR_PIXEL_BGR24}) {
    for (int keyInterval : {1, 10}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " key interval " << keyInterval);
      dvrImageBuffers src, dst;
      ASSERT_TRUE(src.Init(352, 288, format, 2));
      ASSERT_TRUE(dst.Init(352, 288, format, 2));
      auto enc = OpenFmpg(src, DVR_COMPRESS_ENCODE, keyInterval, 80);
      auto dec = OpenFmpg(dst, DVR_COMPRESS_DECODE, keyInterval, 80);
      ASSERT_TRUE(enc && dec);
      for (int i = 0; i < 6; ++i) {
        PaintScene(src, i);
        ASSERT_EQ(enc->Encode(), 1);
        // The compressed bytes and their size are copied into the second buffers object, which is
        // all the decoder reads.
        std::memcpy(dst.GetCompressed(), src.GetCompressed(), src.GetCompressedSize());
        dst.SetCompressedSize(src.GetCompressedSize());
        // -1 is neither key value, so the next check fails unless Decode sets the flag.
        dst.SetKeyFrame(-1);
        ASSERT_EQ(dec->Decode(), 1);
        EXPECT_EQ(dst.GetKeyFrame(), src.GetKeyFrame());
        // Compared as the pixels the windows draw, so swapped channels or a planar layout show.
        const uint8_t* a = src.Convert(DVR_PIXEL_RGB24);
        std::vector<uint8_t> original(a, a + 352 * 288 * 3);
        const uint8_t* d = dst.Convert(DVR_PIXEL_RGB24);
        // Needs 30 dB PSNR over the whole RGB24 picture.
        EXPECT_GT(Psnr(original.data(), d, original.size()), 30.0) << "frame " << i;
      }
    }
  }
}

TEST(Compressor, AnyKeyFrameStartsAFreshDecoder) {
  dvrImageBuffers src;
  ASSERT_TRUE(src.Init(176, 144, DVR_PIXEL_RGB24, 2));
  auto enc = OpenFmpg(src, DVR_COMPRESS_ENCODE, 4, 80);
  ASSERT_TRUE(enc);
  for (int i = 0; i < 9; ++i) {
    PaintScene(src, i);
    ASSERT_EQ(enc->Encode(), 1);
    // Only key frames are tried, each with a fresh decoder that has seen no earlier frame.
    if (!src.GetKeyFrame()) continue;
    // Playback starts at any key frame with a new decoder.
    dvrImageBuffers dst;
    ASSERT_TRUE(dst.Init(176, 144, DVR_PIXEL_RGB24, 2));
    auto dec = OpenFmpg(dst, DVR_COMPRESS_DECODE, 1, 80);
    ASSERT_TRUE(dec);
    std::memcpy(dst.GetCompressed(), src.GetCompressed(), src.GetCompressedSize());
    dst.SetCompressedSize(src.GetCompressedSize());
    ASSERT_EQ(dec->Decode(), 1);
    // Both pictures are RGB24, so the raw buffers compare directly.
    EXPECT_GT(Psnr(src.GetBuffer(0), dst.GetBuffer(0), src.GetPictureBytes()), 30.0) << "key frame " << i;
  }
}

TEST(Compressor, QualityChangesFrameSizes) {
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(352, 288, DVR_PIXEL_RGB24, 2));
  // Key interval 1, so every frame is a key frame and frame sizes compare like with like.
  auto c = OpenFmpg(b, DVR_COMPRESS_ENCODE, 1, 90);
  ASSERT_TRUE(c);
  std::mt19937 rng(7);
  auto average = [&](int from) {
    long total = 0;
    for (int i = from; i < from + 10; ++i) {
      PaintScene(b, i);
      // Grain, so the rate rather than the content decides the size.
      uint8_t* p = b.GetBuffer(0);
      // Adds noise of -12..12 to every byte, saturated to 0..255.
      for (size_t k = 0; k < b.GetPictureBytes(); ++k) p[k] = static_cast<uint8_t>(std::clamp(p[k] + int(rng() % 25) - 12, 0, 255));
      EXPECT_EQ(c->Encode(), 1);
      total += b.GetCompressedSize();
    }
    return total / 10;
  };
  const long high = average(0);
  ASSERT_EQ(c->SetQuality(10), 1);
  const long low = average(10);
  // At quality 10 the average size must be under two thirds of the quality 90 average.
  EXPECT_LT(low * 3, high * 2) << "quality 10: " << low << " bytes, quality 90: " << high;
  ASSERT_EQ(c->SetQuality(90), 1);
  // Back at quality 90, the average must return above 70 percent of the first one.
  EXPECT_GT(average(20) * 10, high * 7);
}

TEST(Compressor, NoFrameExceedsWhatTheStoreTakes) {
  dvrtest::LogCapture log;
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(704, 576, DVR_PIXEL_UYVY, 2));
  // Quality 100 with one key frame every 25 frames.
  auto c = OpenFmpg(b, DVR_COMPRESS_ENCODE, 25, 100);
  ASSERT_TRUE(c);
  // A key frame of full-picture noise cannot be brought under the limit by any quantiser: dropped
  // and logged, never copied.
  PaintNoise(b, 1);
  // The dropped frame leaves a compressed size of 0 and counts once in GetDroppedFrames.
  EXPECT_EQ(c->Encode(), 0);
  EXPECT_EQ(b.GetCompressedSize(), 0);
  EXPECT_EQ(c->GetDroppedFrames(), 1);
  EXPECT_TRUE(log.Contains("dropped")) << "the drop is logged";
  // For a while the pictures go to the coarse encoder: intra pictures, so none refers to the
  // dropped one. Then the rate control takes over again, from a key frame.
  dvrImageBuffers dst;
  ASSERT_TRUE(dst.Init(704, 576, DVR_PIXEL_UYVY, 2));
  auto dec = OpenFmpg(dst, DVR_COMPRESS_DECODE, 1, 80);
  ASSERT_TRUE(dec);
  std::vector<int> keys;
  // One decoder takes the next 30 frames in order, so a frame that referred to the dropped one
  // would show in PSNR.
  for (int i = 0; i < 30; ++i) {
    PaintScene(b, 2 + i);
    ASSERT_EQ(c->Encode(), 1) << i;
    keys.push_back(b.GetKeyFrame());
    std::memcpy(dst.GetCompressed(), b.GetCompressed(), b.GetCompressedSize());
    dst.SetCompressedSize(b.GetCompressedSize());
    ASSERT_EQ(dec->Decode(), 1);
    EXPECT_GT(Psnr(b.GetBuffer(0), dst.GetBuffer(0), b.GetPictureBytes()), 25.0) << i;
  }
  EXPECT_GT(c->GetCoarseFrames(), 0);
  // The first 25 frames after the drop are key frames, the 26th is the key frame that restarts the
  // rate control, and the 27th is predicted.
  EXPECT_TRUE(std::all_of(keys.begin(), keys.begin() + 25, [](int k) { return k == 1; }));
  EXPECT_EQ(keys[25], 1) << "the rate control starts again from a key frame";
  EXPECT_EQ(keys[26], 0);
  // Noise and heavy grain are encoded coarser, within the limit, or dropped.
  std::mt19937 rng(3);
  for (int i = 0; i < 8; ++i) {
    PaintScene(b, 40 + i);
    uint8_t* p = b.GetBuffer(0);
    // Odd iterations add noise of -127..128 and even ones -40..40; each frame must either fit
    // DVR_MAX_STORED_PICTURE or be dropped with size 0.
    const int amplitude = i % 2 ? 255 : 80;
    for (size_t k = 0; k < b.GetPictureBytes(); ++k)
      p[k] = static_cast<uint8_t>(std::clamp(p[k] + int(rng() % (amplitude + 1)) - amplitude / 2, 0, 255));
    const int ok = c->Encode();
    EXPECT_LE(b.GetCompressedSize(), DVR_MAX_STORED_PICTURE);
    // A success has a nonzero size, and a failure a zero size.
    EXPECT_EQ(ok != 0, b.GetCompressedSize() > 0);
  }
}

TEST(Compressor, DecodingDamagedDataIsSafe) {
  dvrImageBuffers src;
  ASSERT_TRUE(src.Init(176, 144, DVR_PIXEL_UYVY, 2));
  // Key interval 5, so of the six frames only 0 and 5 are key frames.
  auto enc = OpenFmpg(src, DVR_COMPRESS_ENCODE, 5, 80);
  ASSERT_TRUE(enc);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 6; ++i) {
    PaintScene(src, i);
    ASSERT_EQ(enc->Encode(), 1);
    frames.emplace_back(src.GetCompressed(), src.GetCompressed() + src.GetCompressedSize());
  }
  std::mt19937 rng(11);
  // Into a picture of another size than the stream's, too: the decoder scales into the buffers.
  for (auto size : {std::pair{176, 144}, std::pair{64, 32}, std::pair{704, 576}}) {
    // Outputs of the stream's size, smaller and larger.
    dvrImageBuffers dst;
    ASSERT_TRUE(dst.Init(size.first, size.second, DVR_PIXEL_UYVY, 2));
    auto dec = OpenFmpg(dst, DVR_COMPRESS_DECODE, 1, 80);
    ASSERT_TRUE(dec);
    auto load = [&](const uint8_t* data, int n) {
      std::memcpy(dst.GetCompressed(), data, n);
      dst.SetCompressedSize(n);
      return dec->Decode();
    };
    // The first key frame must decode, so the damaged inputs that follow reach a decoder that
    // already holds a picture.
    ASSERT_EQ(load(frames[0].data(), int(frames[0].size())), 1);
    for (const auto& f : frames) {
      // Truncated frames and frames with 20 changed bytes; XOR with 1..255 always changes a byte.
      // Their results are ignored: the decoder only has to survive them and work again afterwards.
      for (size_t cut : {size_t(1), size_t(7), f.size() / 3, f.size() / 2, f.size() - 1}) load(f.data(), int(cut));
      std::vector<uint8_t> flipped = f;
      for (int k = 0; k < 20; ++k) flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      load(flipped.data(), int(flipped.size()));
    }
    std::vector<uint8_t> random(20000);
    for (int k = 0; k < 20; ++k) {
      for (auto& v : random) v = static_cast<uint8_t>(rng());
      // Random data of 1 to 20000 bytes.
      load(random.data(), 1 + int(rng() % random.size()));
    }
    // Sizes outside the compressed buffer are refused.
    dst.SetCompressedSize(0);
    EXPECT_EQ(dec->Decode(), 0);
    dst.SetCompressedSize(DVR_MAX_COMPRESSED_SIZE + 1);
    EXPECT_EQ(dec->Decode(), 0);
    // A negative size is refused like an oversized one.
    dst.SetCompressedSize(-5);
    EXPECT_EQ(dec->Decode(), 0);
    // And the decoder still works afterwards from a key frame.
    EXPECT_EQ(load(frames[0].data(), int(frames[0].size())), 1);
  }
}

TEST(Compressor, DecodesPackedUyvy) {
  // A flat grey UYVY picture: packed output reads (128, Y, 128, Y) in every pair.
  dvrImageBuffers src, dst;
  ASSERT_TRUE(src.Init(176, 144, DVR_PIXEL_UYVY, 2));
  ASSERT_TRUE(dst.Init(176, 144, DVR_PIXEL_UYVY, 2));
  uint8_t* p = src.GetBuffer(0);
  // Every four-byte group is U 128, Y 100, V 128, Y 100.
  for (size_t i = 0; i < src.GetPictureBytes(); i += 4) p[i] = 128, p[i + 1] = 100, p[i + 2] = 128, p[i + 3] = 100;
  auto enc = OpenFmpg(src, DVR_COMPRESS_ENCODE, 1, 80);
  auto dec = OpenFmpg(dst, DVR_COMPRESS_DECODE, 1, 80);
  ASSERT_TRUE(enc && dec);
  ASSERT_EQ(enc->Encode(), 1);
  std::memcpy(dst.GetCompressed(), src.GetCompressed(), src.GetCompressedSize());
  dst.SetCompressedSize(src.GetCompressedSize());
  ASSERT_EQ(dec->Decode(), 1);
  const uint8_t* d = dst.GetBuffer(0);
  for (size_t i = 0; i < dst.GetPictureBytes(); i += 4) {
    // Each byte must be within 2 of the source.
    ASSERT_NEAR(d[i], 128, 2) << i;
    ASSERT_NEAR(d[i + 1], 100, 2) << i;
    ASSERT_NEAR(d[i + 2], 128, 2) << i;
    ASSERT_NEAR(d[i + 3], 100, 2) << i;
  }
}

// "XVID" frames: a 40-byte header (its last field 1 for a key frame) and the codec's data.
std::vector<uint8_t> XvidFrame(const dvrImageBuffers& b, int key) {
  // Header bytes as written: 40 at offset 0, width and height as little-endian 16-bit values at 4
  // and 8, 1 at 12, 24 at 14, the four characters at 16, and the key flag at 36. The other bytes
  // stay zero, and the FMPG frame's compressed bytes follow.
  std::vector<uint8_t> f(DVR_XVID_HEADER_SIZE, 0);
  f[0] = 40;
  f[4] = b.GetWidth() & 0xFF, f[5] = b.GetWidth() >> 8;
  f[8] = b.GetHeight() & 0xFF, f[9] = b.GetHeight() >> 8;
  f[12] = 1, f[14] = 24;
  std::memcpy(&f[16], "XVID", 4);
  f[36] = static_cast<uint8_t>(key);
  // const is removed only to reach GetCompressed; the buffers are only read here.
  dvrImageBuffers& src = const_cast<dvrImageBuffers&>(b);
  f.insert(f.end(), src.GetCompressed(), src.GetCompressed() + src.GetCompressedSize());
  return f;
}

TEST(Compressor, XvidDecoderWaitsForAKeyFrame) {
  dvrImageBuffers src;
  ASSERT_TRUE(src.Init(176, 144, DVR_PIXEL_RGB24, 2));
  // Key interval 3, so of the four frames only 0 and 3 are key frames, and frame 1 is the first
  // predicted one.
  auto enc = OpenFmpg(src, DVR_COMPRESS_ENCODE, 3, 80);
  ASSERT_TRUE(enc);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 4; ++i) {
    PaintScene(src, i);
    ASSERT_EQ(enc->Encode(), 1);
    frames.push_back(XvidFrame(src, src.GetKeyFrame()));
    pictures.emplace_back(src.GetBuffer(0), src.GetBuffer(0) + src.GetPictureBytes());
  }
  ASSERT_EQ(frames[0][36], 1);
  ASSERT_EQ(frames[1][36], 0);

  // The same stream decoded into each output format; only RGB24 and BGR24 are checked for picture
  // content.
  for (int format : {DVR_PIXEL_RGB24, DVR_PIXEL_BGR24, DVR_PIXEL_UYVY, DVR_PIXEL_YUY2}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    dvrImageBuffers dst;
    ASSERT_TRUE(dst.Init(176, 144, format, 2));
    dvrVfwCompressor xvid(&dst);
    ASSERT_EQ(xvid.Open(), 1);
    auto load = [&](const std::vector<uint8_t>& f, size_t n) {
      std::memcpy(dst.GetCompressed(), f.data(), n);
      dst.SetCompressedSize(static_cast<int>(n));
      return xvid.Decode();
    };
    // 0x5C marks the picture, so any write by a refused decode shows.
    std::memset(dst.GetBuffer(0), 0x5C, dst.GetPictureBytes());
    // Shorter than its header, or the header alone: refused.
    for (size_t n : {size_t(0), size_t(1), size_t(39), size_t(40)}) EXPECT_EQ(load(frames[0], n), 0) << n;
    // Before any key frame a frame that is not one is refused and the picture stays.
    EXPECT_EQ(load(frames[1], frames[1].size()), 0);
    EXPECT_TRUE(std::all_of(dst.GetBuffer(0), dst.GetBuffer(0) + dst.GetPictureBytes(),
                            [](uint8_t v) { return v == 0x5C; }));
    // The key frame then decodes, and the predicted frame after it is accepted and reports key
    // flag 0.
    EXPECT_EQ(load(frames[0], frames[0].size()), 1);
    EXPECT_EQ(dst.GetKeyFrame(), 1);
    EXPECT_EQ(load(frames[1], frames[1].size()), 1);
    EXPECT_EQ(dst.GetKeyFrame(), 0);
    if (format == DVR_PIXEL_RGB24) {
      EXPECT_GT(Psnr(pictures[1].data(), dst.GetBuffer(0), dst.GetPictureBytes()), 30.0);
    } else if (format == DVR_PIXEL_BGR24) {
      dvrImageBuffers rgb;
      ASSERT_TRUE(rgb.Init(176, 144, DVR_PIXEL_BGR24, 2));
      // The BGR24 result is copied into a BGR24 buffers object, so Convert can turn it into RGB24
      // for comparison with the source.
      std::memcpy(rgb.GetBuffer(0), dst.GetBuffer(0), dst.GetPictureBytes());
      EXPECT_GT(Psnr(pictures[1].data(), rgb.Convert(DVR_PIXEL_RGB24), dst.GetPictureBytes()), 30.0);
    }
  }
}

}  // namespace
