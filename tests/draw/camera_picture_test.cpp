// What the camera view copies from a camera's buffers, and copying while capture runs and "set"
// lines rebuild the buffers from another thread.
#include "gui/draw/camera_picture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/colour.h"
#include "tests/draw/test_board_camera.h"

namespace {

using dvrviewtest::Line;

struct Fill {
  int format, width, height;
};

// The pixel format and size that one set of test buffers is built with.
std::unique_ptr<dvrImageBuffers> Buffers(const Fill& f) {
  auto b = std::make_unique<dvrImageBuffers>();
  EXPECT_TRUE(b->Init(f.width, f.height, f.format, 2));
  uint8_t* p = b->GetBuffer(DVR_BUF_CURRENT);
  // The current picture's bytes get a fixed, varied pattern, so a copy taken from the wrong place
  // or in the wrong order shows as a mismatch. GetPictureBytes sizes the fill, so it matches the
  // format's own bytes per pixel.
  for (size_t i = 0; i < b->GetPictureBytes(); ++i) p[i] = static_cast<uint8_t>((i * 7 + i / 3) & 0xFF);
  return b;
}

TEST(CameraPicture, CopiesTheConvertedPictureOrScalesLargeOnesBelow1024) {
  InitYuvTables();
  struct Case {
    const char* what;
    Fill fill;
    dvrPictureSize target;
    int copiedW, copiedH;
    bool scaled;
  };
  // An empty target keeps the picture's size unless it is 1024 or more wide. Then the copy is
  // scaled to 1023 wide, with the height kept in proportion and truncated: 720 × 1023 / 1280 =
  // 575.4 gives 575, and 64 × 1023 / 4096 = 15.98 gives 15. A chosen target is used as given, here
  // enlarging 352 × 288 to 700 × 570.
  const Case cases[] = {
      {"UYVY 352 x 288", {DVR_PIXEL_UYVY, 352, 288}, {}, 352, 288, false},
      {"RGB24 704 x 576", {DVR_PIXEL_RGB24, 704, 576}, {}, 704, 576, false},
      {"BGR24 1023 x 16", {DVR_PIXEL_BGR24, 1023, 16}, {}, 1023, 16, false},
      {"RGB24 1280 x 720", {DVR_PIXEL_RGB24, 1280, 720}, {}, 1023, 575, true},
      {"UYVY 4096 x 64", {DVR_PIXEL_UYVY, 4096, 64}, {}, 1023, 15, true},
      {"to a chosen size", {DVR_PIXEL_UYVY, 352, 288}, {700, 570}, 700, 570, true},
  };
  for (const Case& c : cases) {
    auto b = Buffers(c.fill);
    dvrCameraPicture picture;
    // The third argument false leaves the motion and mask grids out. The picture records its
    // source size in width and height, and the size actually copied in copied, at three bytes per
    // pixel.
    ASSERT_TRUE(picture.Take(*b, c.target, false)) << c.what;
    EXPECT_EQ(picture.width, c.fill.width) << c.what;
    EXPECT_EQ(picture.height, c.fill.height) << c.what;
    EXPECT_EQ(picture.copied.width, c.copiedW) << c.what;
    EXPECT_EQ(picture.copied.height, c.copiedH) << c.what;
    ASSERT_EQ(picture.pixels.size(), size_t(c.copiedW) * c.copiedH * 3) << c.what;
    std::vector<uint8_t> want(picture.pixels.size());
    // The expected pixels come from the buffers' own routines. A scaled case uses Scale straight
    // into RGB24 at the copied size, and any other case uses the whole RGB24 conversion, so the
    // test checks that Take picks the right one and copies it whole.
    if (c.scaled) {
      ASSERT_EQ(b->Scale(c.copiedW, c.copiedH, want.data(), DVR_PIXEL_RGB24), 1);
    } else {
      std::memcpy(want.data(), b->Convert(DVR_PIXEL_RGB24), want.size());
    }
    EXPECT_TRUE(picture.pixels == want) << c.what;
    // The same pixels as R, G, B, 255, the last pixel included (it is widened on its own).
    dvrCameraPicture rgba;
    // kRgba asks for four bytes per pixel instead of three.
    ASSERT_TRUE(rgba.Take(*b, c.target, false, dvrCameraPicture::kRgba)) << c.what;
    ASSERT_EQ(rgba.pixels.size(), size_t(c.copiedW) * c.copiedH * 4) << c.what;
    std::vector<uint8_t> widened;
    for (size_t i = 0; i < want.size(); i += 3) widened.insert(widened.end(), {want[i], want[i + 1], want[i + 2], 255});
    EXPECT_TRUE(rgba.pixels == widened) << c.what;
  }
}

// Centres on centres with clamped edges, as a stretched texture samples: a half-pixel slip or an
// edge blended with the far side shows in these few pixels.
TEST(BilinearScale, SamplesAtPixelCentresAndClampsTheEdges) {
  struct Case {
    const char* what;
    int sw, sh;
    std::vector<uint8_t> src;  // one channel's values; the others are derived from them
    int dw, dh;
    std::vector<uint8_t> want;
  };
  // Destination pixel centres map to source x = (i + 0.5) × sw / dw − 0.5, clamped to the edges.
  // Doubling 2 pixels gives −0.25, 0.25, 0.75 and 1.25, which read 0, 64, 191 and 255. Going from
  // 3 to 2 gives 0.25 and 1.75, so 0.25 × 90 ≈ 23 and 90 + 0.75 × 90 ≈ 158. In the 2 × 2 case the
  // pixel at (1, 1) weighs each 255 corner by 0.25 × 0.75, giving about 96.
  const Case cases[] = {
      {"twice as wide", 2, 1, {0, 255}, 4, 1, {0, 64, 191, 255}},
      {"twice as high", 1, 2, {0, 255}, 1, 4, {0, 64, 191, 255}},
      {"same size", 3, 1, {10, 200, 30}, 3, 1, {10, 200, 30}},
      {"one pixel everywhere", 1, 1, {77}, 3, 2, {77, 77, 77, 77, 77, 77}},
      {"both ways", 2, 2, {0, 255, 255, 0}, 4, 4,
       {0, 64, 191, 255, 64, 96, 159, 191, 191, 159, 96, 64, 255, 191, 64, 0}},
      {"a third narrower", 3, 1, {0, 90, 180}, 2, 1, {23, 158}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src;
    // Red carries the value, green its complement and blue half of it, with alpha 255, so a
    // swapped or mixed channel fails its own check.
    for (uint8_t v : c.src) src.insert(src.end(), {v, uint8_t(255 - v), uint8_t(v / 2), 255});
    // The destination starts at 1 in every byte, so an unwritten pixel, alpha included, cannot
    // pass.
    std::vector<uint8_t> dst(size_t(c.dw) * c.dh * 4, 1);
    std::vector<int> spans;
    std::vector<uint16_t> weights, upper, lower;
    ScaleBilinearRgba(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh, spans, weights, upper, lower);
    for (size_t i = 0; i < c.want.size(); ++i) {
      const uint8_t* p = &dst[i * 4];
      // Each colour channel may differ from its expected value by one, allowing for rounding.
      EXPECT_NEAR(p[0], c.want[i], 1) << c.what << " pixel " << i;
      EXPECT_NEAR(p[1], 255 - c.want[i], 1) << c.what << " pixel " << i;
      EXPECT_NEAR(p[2], c.want[i] / 2, 1) << c.what << " pixel " << i;
      EXPECT_EQ(p[3], 255) << c.what << " pixel " << i;
    }
  }
}

// Written straight into a surface's rows (with padding at each row's end), the picture has the
// pixels of the RGBA copy in blue-first order, nearest or bilinear; the grids are in place when
// the rows begin, and each row is handed on once, after it is written.
TEST(CameraPicture, WrittenIntoRowsItIsTheCopyInBlueFirstOrder) {
  InitYuvTables();
  struct Case {
    const char* what;
    Fill fill;
    dvrPictureSize target;
    bool bilinear;
  };
  const Case cases[] = {
      {"UYVY shrunk", {DVR_PIXEL_UYVY, 352, 288}, {256, 177}, false},
      {"UYVY at its size", {DVR_PIXEL_UYVY, 352, 288}, {352, 288}, false},
      {"UYVY enlarged, nearest", {DVR_PIXEL_UYVY, 352, 288}, {500, 400}, false},
      {"RGB24 shrunk", {DVR_PIXEL_RGB24, 704, 576}, {301, 203}, false},
      {"UYVY enlarged", {DVR_PIXEL_UYVY, 352, 288}, {512, 371}, true},
      {"BGR24 enlarged", {DVR_PIXEL_BGR24, 176, 144}, {352, 290}, true},
  };
  for (const Case& c : cases) {
    auto b = Buffers(c.fill);
    // The motion grid gets a pattern so that the check run before the first row can tell copied
    // grids from fresh zeros.
    uint8_t* motion = b->GetBuffer(DVR_BUF_MOTION);
    for (int i = 0; i < DVR_GRID_CELLS; ++i) motion[i] = static_cast<uint8_t>(i % 11);
    dvrCameraPicture copy, written;
    // The expected copy comes from TakeBilinear in a bilinear case and from the nearest RGBA Take
    // otherwise, matching the flag passed to TakeInto.
    if (c.bilinear) {
      ASSERT_TRUE(copy.TakeBilinear(*b, c.target, false)) << c.what;
    } else {
      ASSERT_TRUE(copy.Take(*b, c.target, false, dvrCameraPicture::kRgba)) << c.what;
    }
    // Each surface row is 12 bytes longer than its pixels, and the padding is preset to 0xA5, so
    // any write past a row's width is caught.
    const int W = c.target.width, H = c.target.height, stride = W * 4 + 12;
    std::vector<uint8_t> rows(size_t(stride) * H, 0xA5);
    std::vector<int> handed;
    bool gridsFirst = false;
    // TakeInto receives several arguments in order. It gets the grids flag true, the bilinear
    // flag, and the rows with their stride. Then comes a callback run before any row, which
    // records whether both sampled motion cells are already copied and returns true. Last is a
    // callback called per finished row with its index and start.
    ASSERT_TRUE(written.TakeInto(
        *b, c.target, true, c.bilinear, rows.data(), stride,
        [&] {
          gridsFirst = written.motion[13] == 13 % 11 && written.motion[DVR_GRID_CELLS - 1] == (DVR_GRID_CELLS - 1) % 11;
          return true;
        },
        [&](int y, uint8_t* row) {
          // Each handed row must start at row y of the surface, found with the stride rather than
          // the width.
          EXPECT_EQ(row, rows.data() + size_t(y) * stride) << c.what;
          handed.push_back(y);
        }))
        << c.what;
    EXPECT_TRUE(gridsFirst) << c.what;
    // Each row is handed exactly once, in order from 0 to H − 1.
    ASSERT_EQ(handed.size(), size_t(H)) << c.what;
    for (int y = 0; y < H; ++y) EXPECT_EQ(handed[y], y) << c.what;
    int bad = 0;
    for (int y = 0; y < H; ++y) {
      const uint8_t* got = rows.data() + size_t(y) * stride;
      const uint8_t* want = copy.pixels.data() + size_t(y) * W * 4;
      for (int x = 0; x < W; ++x) {
        const uint8_t* g = got + x * 4;
        const uint8_t* w = want + x * 4;
        // The surface holds blue, green, red, alpha: byte 0 must equal the copy's byte 2 and byte
        // 2 its byte 0, with alpha 255. Only the first three mismatches are reported, while bad
        // counts them all.
        if ((g[0] != w[2] || g[1] != w[1] || g[2] != w[0] || g[3] != 255) && ++bad <= 3) {
          ADD_FAILURE() << c.what << " at " << x << "," << y;
        }
      }
      for (int k = W * 4; k < stride; ++k) {
        if (got[k] != 0xA5 && ++bad <= 3) ADD_FAILURE() << c.what << ": row " << y << " padding written";
      }
    }
    EXPECT_EQ(bad, 0) << c.what;
  }
}

TEST(CameraPicture, GridsOnRequestAndNothingFromEmptyOrUnconvertibleSets) {
  auto b = Buffers({DVR_PIXEL_UYVY, 352, 288});
  // One motion cell and one mask cell are set. The indices treat a grid row as 44 cells, as mask
  // cell (40, 30) read back at 44 × 30 + 40 shows.
  b->GetBuffer(DVR_BUF_MOTION)[44 * 2 + 3] = 9;
  b->SetMaskCell(40, 30, 1);
  dvrCameraPicture picture;
  ASSERT_TRUE(picture.Take(*b, {}, false));
  // Without the grids flag the cell reads 0, although the buffers hold 9 there.
  EXPECT_EQ(picture.motion[44 * 2 + 3], 0) << "not asked for";
  ASSERT_TRUE(picture.Take(*b, {}, true));
  EXPECT_EQ(picture.motion[44 * 2 + 3], 9);
  EXPECT_EQ(picture.mask[44 * 30 + 40], 1);
  EXPECT_EQ(picture.gridWidth, b->GetGridWidth());
  EXPECT_EQ(picture.gridHeight, b->GetGridHeight());

  // A default-constructed set has no picture, and Take refuses it even with grids asked for.
  dvrImageBuffers empty;
  EXPECT_FALSE(picture.Take(empty, {}, true));
  auto yuy2 = Buffers({DVR_PIXEL_YUY2, 352, 288});
  EXPECT_FALSE(picture.Take(*yuy2, {}, false)) << "no conversion from YUY2";
}

// The view's reads against capture at 25 pictures a second and resolution lines from another
// thread, which rebuild the buffers (run under the sanitizers).
TEST(CameraPicture, CopiesKeepComingWhileCaptureRunsAndSetLinesRebuildTheBuffers) {
  InitYuvTables();
  auto camera = dvrviewtest::MakeCamera(0);
  // The camera must already hold buffers before capture starts.
  ASSERT_TRUE(camera->GetImageRef());
  camera->StartCapture();

  std::atomic<bool> stop{false};
  std::atomic<int> lines{0};
  // The setter alternates the resolution setting between 0 and 1 every 400 ms, about 25 lines in
  // 10 s, until stop is set.
  std::thread setter([&] {
    for (int i = 0; !stop; ++i) {
      camera->SetSetting(Line("set camera cam resolution int " + std::to_string(i % 2)));
      ++lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  });
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(10);
  int taken = 0, sizes = 0, lastWidth = 0, changed = 0;
  uint32_t lastSum = 0;
  dvrCameraPicture picture;
  while (Clock::now() < end) {
    // Holding this shared pointer keeps the set alive for the whole copy, even if the camera drops
    // its own reference meanwhile.
    std::shared_ptr<dvrImageBuffers> buffers = camera->GetImageRef();
    if (buffers && picture.Take(*buffers, {}, true)) {
      ++taken;
      // The two resolutions give 352 × 288 and 704 × 576. Any other size, or a pixel count that
      // disagrees with the size, fails at once.
      ASSERT_TRUE((picture.width == 352 && picture.height == 288) || (picture.width == 704 && picture.height == 576));
      ASSERT_EQ(picture.pixels.size(), size_t(picture.width) * picture.height * 3);
      // Each switch of width between copies is counted. With a switch every 400 ms and a copy
      // every 40 ms, more than five shows both sizes kept arriving.
      if (picture.width != lastWidth) ++sizes;
      lastWidth = picture.width;
      uint32_t sum = 0;
      // A rolling hash of the first row only, enough to see whether consecutive copies differ.
      for (int x = 0; x < picture.width * 3; ++x) sum = sum * 31 + picture.pixels[x];
      changed += sum != lastSum;
      lastSum = sum;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // The setter is stopped and joined before capture stops, so no line reaches a stopped camera.
  stop = true;
  setter.join();
  camera->StopCapture();
  EXPECT_GT(lines.load(), 10);
  EXPECT_GT(taken, 60) << "of some 250 draws in 10 s";
  EXPECT_GT(sizes, 5) << "both sizes were seen";
  EXPECT_GT(changed, 40) << "new pictures kept coming";
}

}  // namespace
