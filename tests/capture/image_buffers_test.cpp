#include "capture/image_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "capture/colour.h"
#include "tests/support/test_support.h"

namespace {

// An RGB24 or BGR24 picture whose pixel (x, y) holds (x, y, 7) in its three bytes.
void PaintCoordinates(dvrImageBuffers& b) {
  uint8_t* p = b.GetBuffer(DVR_BUF_CURRENT);
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x, p += 3) {
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
    }
}

TEST(ImageBuffersInit, SizesAndFormatsOutsideTheBoundsAreRefused) {
  struct Case {
    int width, height, format;
    bool ok;
  } cases[] = {
      {16, 16, DVR_PIXEL_UYVY, true},    {4096, 16, DVR_PIXEL_RGB24, true}, {16, 4096, DVR_PIXEL_BGR24, true},
      {704, 576, DVR_PIXEL_UYVY, true},  {17, 16, DVR_PIXEL_RGB24, true},   {15, 16, DVR_PIXEL_RGB24, false},
      {16, 15, DVR_PIXEL_RGB24, false},  {4097, 16, DVR_PIXEL_RGB24, false}, {16, 4097, DVR_PIXEL_RGB24, false},
      {0, 0, DVR_PIXEL_RGB24, false},    {-704, 576, DVR_PIXEL_UYVY, false}, {17, 16, DVR_PIXEL_UYVY, false},
      {17, 16, DVR_PIXEL_YUY2, false},   {16, 16, 16, false},               {16, 16, -1, false},
      {16, 16, DVR_PIXEL_BGR24_BOTTOMUP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
    dvrtest::LogCapture log;
    dvrImageBuffers b;
    EXPECT_EQ(b.Init(c.width, c.height, c.format, 2), c.ok);
    EXPECT_EQ(b.IsAllocated(), c.ok);
    if (c.ok) {
      EXPECT_EQ(b.GetWidth(), c.width);
      EXPECT_EQ(b.GetHeight(), c.height);
      EXPECT_EQ(b.GetFormat(), c.format);
    } else {
      EXPECT_EQ(b.GetBuffer(DVR_BUF_CURRENT), nullptr);
      EXPECT_EQ(b.Convert(DVR_PIXEL_RGB24), nullptr);
      EXPECT_FALSE(log.Lines().empty()) << "a refused set is logged";
    }
  }
}

TEST(ImageBuffersInit, FieldsAfterInit) {
  struct Case {
    int ringIn, ringOut, format, bpp;
  } cases[] = {
      {0, 2, DVR_PIXEL_UYVY, 2}, {1, 2, DVR_PIXEL_RGB24, 3}, {2, 2, DVR_PIXEL_BGR24, 3},
      {5, 5, 4, 4},              {16, 16, DVR_PIXEL_YUY2, 2}, {40, 16, DVR_PIXEL_Y41P, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ring " << c.ringIn << " format " << c.format);
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(32, 16, c.format, c.ringIn));
    EXPECT_EQ(b.GetRingLength(), c.ringOut);
    EXPECT_EQ(b.GetBytesPerPixel(), c.bpp);
    EXPECT_EQ(b.GetTag(), -1);
    EXPECT_EQ(b.GetKeyFrame(), 1);
    EXPECT_EQ(b.GetCompressedSize(), 0);
    EXPECT_EQ(b.GetBusy(), 0);
    EXPECT_EQ(b.GetGridWidth(), 44);
    EXPECT_EQ(b.GetGridHeight(), 36);
    // Every ring slot is its own picture of the full size.
    std::set<uint8_t*> slots;
    // Ids up to 10 name slot id; slots 11 and up are reached through id slot + 10.
    auto id = [](int slot) { return slot <= 10 ? slot : slot + 10; };
    for (int i = 0; i < c.ringOut; ++i) slots.insert(b.GetBuffer(id(i)));
    EXPECT_EQ(slots.size(), static_cast<size_t>(c.ringOut));
    for (int i = 0; i < c.ringOut; ++i) std::memset(b.GetBuffer(id(i)), 0xAB, b.GetPictureBytes());
  }
}

TEST(ImageBuffersGetBuffer, IdentifiersNameTheirBuffers) {
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(32, 16, DVR_PIXEL_UYVY, 4));
  uint8_t* slot[4];
  for (int i = 0; i < 4; ++i) slot[i] = b.GetBuffer(i);
  uint8_t* const named[] = {b.GetBuffer(DVR_BUF_COMPRESSED), b.GetBuffer(DVR_BUF_MOTION),
                            b.GetBuffer(DVR_BUF_MOTION_PREVIOUS), b.GetBuffer(DVR_BUF_MOTION_BITS),
                            b.GetBuffer(DVR_BUF_MASK), b.GetBuffer(DVR_BUF_CONVERT2)};
  std::set<uint8_t*> all(slot, slot + 4);
  all.insert(std::begin(named), std::end(named));
  EXPECT_EQ(all.size(), 10u) << "ids 0-3, 99, 100, 101, 102, 109 and 200 are distinct buffers";
  EXPECT_EQ(b.GetBuffer(DVR_BUF_COMPRESSED), b.GetCompressed());
  EXPECT_EQ(b.GetBuffer(DVR_BUF_MOTION_UNPACKED), b.GetBuffer(DVR_BUF_MOTION));

  struct Case {
    int id, slot;
  } cases[] = {
      {0, 0},  {1, 1},  {2, 2},  {3, 3},  {4, 0},   {10, 0}, {11, 1}, {12, 2},
      {13, 3}, {14, 0}, {50, 0}, {-1, 0}, {-50, 0}, {98, 0}, {201, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(b.GetBuffer(c.id), slot[c.slot]) << "id " << c.id;

  dvrImageBuffers two;
  ASSERT_TRUE(two.Init(16, 16, DVR_PIXEL_RGB24, 2));
  EXPECT_EQ(two.GetBuffer(5), two.GetBuffer(0));
  EXPECT_EQ(two.GetBuffer(11), two.GetBuffer(1));
  EXPECT_NE(two.GetBuffer(11), two.GetBuffer(0));

  dvrImageBuffers empty;
  EXPECT_EQ(empty.GetBuffer(0), nullptr);
  EXPECT_EQ(empty.GetBuffer(99), nullptr);
}

// The video libraries' vector code reads past a picture's last pixel (libswscale loads 16 bytes
// where 12 are left): every picture the set hands out has that much room behind it, zeros, also
// after a resize. A sanitized build reports a read past the end.
TEST(ImageBuffersPadding, EveryPictureAndConversionBufferHasRoomBehindIt) {
  struct Case {
    int width, height, format;
  } cases[] = {{320, 240, DVR_PIXEL_RGB24}, {352, 288, DVR_PIXEL_UYVY}, {704, 576, DVR_PIXEL_BGR24}, {16, 17, DVR_PIXEL_RGB24}};
  auto zerosBehind = [](const uint8_t* p, size_t bytes) {
    size_t nonzero = 0;
    for (size_t i = 0; i < DVR_READ_PADDING; ++i) nonzero += p[bytes + i] != 0;
    return nonzero == 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(c.width, c.height, c.format, 3));
    for (int grown = 0; grown < 2; ++grown) {
      const size_t work = static_cast<size_t>(b.GetWidth()) * b.GetHeight() * 4;
      for (int slot = 0; slot < 3; ++slot) {
        std::memset(b.GetBuffer(slot), 0xFF, b.GetPictureBytes());
        EXPECT_TRUE(zerosBehind(b.GetBuffer(slot), b.GetPictureBytes())) << "ring slot " << slot;
      }
      std::memset(b.GetBuffer(DVR_BUF_CONVERT2), 0xFF, work);
      EXPECT_TRUE(zerosBehind(b.GetBuffer(DVR_BUF_CONVERT2), work));
      ASSERT_TRUE(b.Resize(b.GetWidth() * 2, b.GetHeight() + 1));
    }
  }
}

TEST(ImageBuffersResize, KeepsFormatMaskAndCompressedAndRefusesBadSizes) {
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(32, 16, DVR_PIXEL_RGB24, 2));
  b.SetMaskCell(3, 4, 1);
  std::memset(b.GetCompressed(), 0x5A, 100);
  b.SetCompressedSize(100);
  uint8_t* compressed = b.GetCompressed();

  ASSERT_TRUE(b.Resize(640, 480));
  EXPECT_EQ(b.GetWidth(), 640);
  EXPECT_EQ(b.GetHeight(), 480);
  EXPECT_EQ(b.GetFormat(), DVR_PIXEL_RGB24);
  EXPECT_EQ(b.GetBuffer(DVR_BUF_MASK)[4 * 44 + 3], 1);
  EXPECT_EQ(b.GetCompressed(), compressed);
  EXPECT_EQ(b.GetCompressed()[99], 0x5A);
  EXPECT_NE(b.GetBuffer(0), b.GetBuffer(1));
  // The new pictures are of the new size: writing all of them is in bounds under ASan.
  std::memset(b.GetBuffer(0), 1, b.GetPictureBytes());
  std::memset(b.GetBuffer(1), 1, b.GetPictureBytes());
  std::memset(b.GetBuffer(DVR_BUF_CONVERT2), 1, 640u * 480 * 4);
  ASSERT_NE(b.Convert(DVR_PIXEL_RGB24), nullptr);

  const int bad[][2] = {{0, 480}, {640, 8}, {5000, 480}, {640, -1}};
  for (const auto& s : bad) {
    dvrtest::LogCapture log;
    EXPECT_FALSE(b.Resize(s[0], s[1])) << s[0] << "x" << s[1];
    EXPECT_FALSE(log.Lines().empty());
    EXPECT_EQ(b.GetWidth(), 640);
    EXPECT_EQ(b.GetHeight(), 480);
    EXPECT_NE(b.Convert(DVR_PIXEL_RGB24), nullptr);
  }

  dvrImageBuffers uyvy;
  ASSERT_TRUE(uyvy.Init(32, 16, DVR_PIXEL_UYVY, 2));
  EXPECT_FALSE(uyvy.Resize(33, 16));
  EXPECT_EQ(uyvy.GetWidth(), 32);

  dvrImageBuffers empty;
  EXPECT_FALSE(empty.Resize(32, 32));
}

TEST(ImageBuffersConvert, EachSourceAndTargetPair) {
  // 16 x 16 pictures; pixel (x, y) of the RGB sources is (x, y, 7), of the BGR source the bytes
  // read (x, y, 7) as B, G, R.
  const int w = 16, h = 16;
  struct Case {
    int source, target;
    bool converts;
    // Expected bytes of output pixel (x, y).
    void (*expect)(int x, int y, uint8_t out[3]);
  } cases[] = {
      {DVR_PIXEL_RGB24, DVR_PIXEL_RGB24, true,
       [](int x, int y, uint8_t o[3]) { o[0] = x, o[1] = y, o[2] = 7; }},
      {DVR_PIXEL_RGB24, DVR_PIXEL_BGR24_BOTTOMUP, true,
       [](int x, int y, uint8_t o[3]) { o[0] = 7, o[1] = 15 - y, o[2] = x; }},
      {DVR_PIXEL_BGR24, DVR_PIXEL_RGB24, true, [](int x, int y, uint8_t o[3]) { o[0] = 7, o[1] = y, o[2] = x; }},
      {DVR_PIXEL_BGR24, DVR_PIXEL_BGR24_BOTTOMUP, true,
       [](int x, int y, uint8_t o[3]) { o[0] = x, o[1] = 15 - y, o[2] = 7; }},
      {DVR_PIXEL_RGB24, DVR_PIXEL_BGR24, false, nullptr},
      {DVR_PIXEL_RGB24, DVR_PIXEL_UYVY, false, nullptr},
      {DVR_PIXEL_BGR24, DVR_PIXEL_PLANAR422, false, nullptr},
      {DVR_PIXEL_YUY2, DVR_PIXEL_RGB24, false, nullptr},
      {DVR_PIXEL_Y41P, DVR_PIXEL_RGB24, false, nullptr},
      {DVR_PIXEL_YUY2, DVR_PIXEL_BGR24_BOTTOMUP, false, nullptr},
      {DVR_PIXEL_UYVY, DVR_PIXEL_UYVY, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target);
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(w, h, c.source, 2));
    if (b.GetBytesPerPixel() == 3) PaintCoordinates(b);
    const uint8_t* out = b.Convert(c.target);
    if (!c.converts) {
      EXPECT_EQ(out, nullptr) << "an unsupported pair gives no picture, not a stale one";
      continue;
    }
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t e[3];
        c.expect(x, y, e);
        const uint8_t* p = out + (y * w + x) * 3;
        ASSERT_TRUE(p[0] == e[0] && p[1] == e[1] && p[2] == e[2]) << "pixel " << x << "," << y;
      }
  }
}

TEST(ImageBuffersConvert, UyvyPicturesGoThroughTheColourTables) {
  const int w = 16, h = 16;
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(w, h, DVR_PIXEL_UYVY, 2));
  uint8_t* cur = b.GetBuffer(0);
  // Each row its own colour: U = 16 * y, V = 255 - 16 * y, luma rising along the row.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      uint8_t* p = cur + (y * w + x) * 2;
      p[0] = 16 * y, p[1] = 10 * x, p[2] = 255 - 16 * y, p[3] = 10 * x + 10;
    }
  std::vector<uint8_t> rgb(w * h * 3), flipped(w * h * 3);
  UyvyToRgb24(cur, rgb.data(), w, h);
  UyvyToRgb24Flipped(cur, flipped.data(), w, h);
  ASSERT_EQ(std::memcmp(b.Convert(DVR_PIXEL_RGB24), rgb.data(), rgb.size()), 0);
  ASSERT_EQ(std::memcmp(b.Convert(DVR_PIXEL_BGR24_BOTTOMUP), flipped.data(), flipped.size()), 0);
  // The flipped picture is the upright one read bottom-up with R and B exchanged.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* up = &rgb[((h - 1 - y) * w + x) * 3];
      const uint8_t* fl = &flipped[(y * w + x) * 3];
      ASSERT_TRUE(fl[0] == up[2] && fl[1] == up[1] && fl[2] == up[0]) << x << "," << y;
    }
}

TEST(ImageBuffersScale, SourceIndexesFollowTheAccumulatedSteps) {
  // Source column (and row) for output column i: the truncated single-precision running sum of
  // width / out width. 16 -> 12 lands on column 11 at i = 9, where the exact ratio says 12.
  struct Case {
    int srcW, srcH, outW, outH, i, j, col, row;
  } cases[] = {
      {704, 576, 352, 288, 0, 0, 0, 0},      {704, 576, 352, 288, 351, 287, 702, 574},
      {704, 576, 352, 288, 100, 37, 200, 74}, {352, 288, 704, 576, 703, 575, 351, 287},
      {352, 288, 704, 576, 5, 9, 2, 4},       {16, 16, 12, 12, 9, 9, 11, 11},
      {16, 16, 12, 12, 8, 3, 10, 4},          {16, 16, 48, 48, 9, 9, 2, 2},
      {16, 16, 24, 24, 9, 0, 5, 0},           {640, 480, 176, 144, 175, 143, 636, 476},
      {16, 16, 1, 1, 0, 0, 0, 0},             {16, 16, 4000, 3, 3999, 2, 15, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.outW << "x" << c.outH << " at " << c.i
                                    << "," << c.j);
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(c.srcW, c.srcH, DVR_PIXEL_RGB24, 2));
    // Pixel (x, y) holds x in two bytes and y in the third.
    uint8_t* p = b.GetBuffer(0);
    for (int y = 0; y < c.srcH; ++y)
      for (int x = 0; x < c.srcW; ++x, p += 3) p[0] = x & 0xFF, p[1] = x >> 8, p[2] = static_cast<uint8_t>(y);
    std::vector<uint8_t> out(static_cast<size_t>(c.outW) * c.outH * 3);
    ASSERT_EQ(b.Scale(c.outW, c.outH, out.data(), DVR_PIXEL_RGB24), 1);
    const uint8_t* o = &out[(static_cast<size_t>(c.j) * c.outW + c.i) * 3];
    EXPECT_EQ(o[0] | (o[1] << 8), c.col);
    EXPECT_EQ(o[2], static_cast<uint8_t>(c.row));
  }
}

TEST(ImageBuffersScale, RefusalsWriteNothing) {
  dvrImageBuffers rgb;
  ASSERT_TRUE(rgb.Init(32, 16, DVR_PIXEL_RGB24, 2));
  PaintCoordinates(rgb);
  dvrImageBuffers yuy2;
  ASSERT_TRUE(yuy2.Init(32, 16, DVR_PIXEL_YUY2, 2));
  struct Case {
    dvrImageBuffers* set;
    int w, h, target, result;
  } cases[] = {
      {&rgb, 0, 10, DVR_PIXEL_RGB24, 0},  {&rgb, 10, 0, DVR_PIXEL_RGB24, 0}, {&rgb, -3, 10, DVR_PIXEL_RGB24, 0},
      {&rgb, 10, 10, DVR_PIXEL_UYVY, 1},  {&rgb, 10, 10, DVR_PIXEL_BGR24, 1}, {&yuy2, 10, 10, DVR_PIXEL_RGB24, 0},
      {&yuy2, 10, 10, DVR_PIXEL_BGR24_BOTTOMUP, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(10 * 10 * 3, 0xEE);
    EXPECT_EQ(c.set->Scale(c.w, c.h, out.data(), c.target), c.result);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; })) << "nothing written";
  }
  // Bottom-up scaling: output row 0 comes from the last source row.
  std::vector<uint8_t> out(16 * 8 * 3);
  ASSERT_EQ(rgb.Scale(16, 8, out.data(), DVR_PIXEL_BGR24_BOTTOMUP), 1);
  EXPECT_EQ(out[1], 15);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[0], 7);
}

TEST(ImageBuffersPixels, ClearRemoveColourAndPlanar) {
  dvrImageBuffers uyvy;
  ASSERT_TRUE(uyvy.Init(32, 16, DVR_PIXEL_UYVY, 2));
  uint8_t* cur = uyvy.GetBuffer(0);
  for (size_t i = 0; i < uyvy.GetPictureBytes(); ++i) cur[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> before(cur, cur + uyvy.GetPictureBytes());

  std::vector<uint8_t> planar(uyvy.GetPictureBytes());
  uyvy.PackedToPlanar422(cur, planar.data());
  const size_t n = 32 * 16;
  for (size_t k = 0; k < n / 2; ++k) {
    ASSERT_EQ(planar[2 * k], before[4 * k + 1]);
    ASSERT_EQ(planar[2 * k + 1], before[4 * k + 3]);
    ASSERT_EQ(planar[n + k], before[4 * k]);
    ASSERT_EQ(planar[n + n / 2 + k], before[4 * k + 2]);
  }

  EXPECT_EQ(uyvy.RemoveColour(), 1);
  for (size_t k = 0; k < n / 2; ++k) {
    ASSERT_EQ(cur[4 * k], 128);
    ASSERT_EQ(cur[4 * k + 1], before[4 * k + 1]);
    ASSERT_EQ(cur[4 * k + 2], 128);
    ASSERT_EQ(cur[4 * k + 3], before[4 * k + 3]);
  }
  uyvy.Clear();
  for (size_t k = 0; k < n / 2; ++k)
    ASSERT_TRUE(cur[4 * k] == 128 && cur[4 * k + 1] == 0 && cur[4 * k + 2] == 128 && cur[4 * k + 3] == 0);

  for (int format : {DVR_PIXEL_RGB24, DVR_PIXEL_BGR24, DVR_PIXEL_YUY2}) {
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(32, 16, format, 2));
    uint8_t* p = b.GetBuffer(0);
    std::memset(p, 0x33, b.GetPictureBytes());
    EXPECT_EQ(b.RemoveColour(), 0) << "format " << format << " is not packed UYVY";
    EXPECT_TRUE(std::all_of(p, p + b.GetPictureBytes(), [](uint8_t v) { return v == 0x33; }));
    b.Clear();
    EXPECT_TRUE(std::all_of(p, p + b.GetPictureBytes(), [](uint8_t v) { return v == 0; }));
  }
}

}  // namespace
