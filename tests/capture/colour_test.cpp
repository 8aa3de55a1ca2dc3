/*
 * Checks the UYVY colour conversions against their own lookup tables and against the BT.601
 * formula. The reference is g_yuvTables, filled by InitYuvTables: TableRgb recomputes one pixel
 * from it. Every conversion path forced by SetColourPath must give the same bytes as that
 * computation for packed RGB24 and for the bottom-up BGR variant. The planar 4:2:0 output is
 * checked against its definition, with chroma rows averaged in pairs, and byte for byte against
 * libswscale's bilinear conversion. Pictures live in exactly sized or guarded buffers, so a write
 * past a picture shows up under the sanitizer or as a changed guard byte.
 */
#include "capture/colour.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exactly sized heap buffers, so ASan sees any byte written or read past a picture.
struct Exact {
  // Allocates exactly n bytes with no slack; the tests read and write through p directly, and the
  // destructor frees it.
  explicit Exact(size_t n) : p(static_cast<uint8_t*>(std::malloc(n))), size(n) {}
  ~Exact() { std::free(p); }
  uint8_t* p;
  size_t size;
};

// The conversion by the tables, pixel by pixel, as the fixed-point definition reads.
void TableRgb(int u, int y, int v, int out[3]) {
  const dvrYuvTables& t = g_yuvTables;
  // Each table entry is fixed point with 16 fraction bits, and the shifted sum indexes the clamp
  // table offset by DVR_CLAMP_BIAS, so negative sums land inside it. For Y 16 and V 255, luma is 0
  // and redFromV is 127 * 104597 = 13,283,819, which shifts to 202.
  const uint8_t* clamp = t.clamp + DVR_CLAMP_BIAS;
  out[0] = clamp[(t.luma[y] + t.redFromV[v]) >> 16];
  out[1] = clamp[(t.luma[y] - t.greenFromU[u] - t.greenFromV[v]) >> 16];
  out[2] = clamp[(t.luma[y] + t.blueFromU[u]) >> 16];
}

// Rounds to nearest and saturates to 0..255, while the tables truncate after the shift; that
// difference is why the formula check allows a distance of one.
int ClampByte(double v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(std::lround(v))); }

// Checks each table at both ends and at its zero point: luma is zero at 16 and every chroma term
// is zero at 128, each entry being the index's offset from that point times a fixed coefficient.
TEST(ColourTables, EntriesAndClamp) {
  InitYuvTables();
  const dvrYuvTables& t = g_yuvTables;
  struct Case {
    int i, luma, redV, blueU, greenU, greenV;
  } cases[] = {
      {0, -16 * 76309, -128 * 104597, -128 * 132201, -128 * 25675, -128 * 53279},
      {16, 0, -112 * 104597, -112 * 132201, -112 * 25675, -112 * 53279},
      {128, 112 * 76309, 0, 0, 0, 0},
      {255, 239 * 76309, 127 * 104597, 127 * 132201, 127 * 25675, 127 * 53279},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.luma[c.i], c.luma) << c.i;
    EXPECT_EQ(t.redFromV[c.i], c.redV) << c.i;
    EXPECT_EQ(t.blueFromU[c.i], c.blueU) << c.i;
    EXPECT_EQ(t.greenFromU[c.i], c.greenU) << c.i;
    EXPECT_EQ(t.greenFromV[c.i], c.greenV) << c.i;
  }
  // The clamp table maps negatives to 0 and anything above 255 to 255; the cases reach -384 and
  // 639, so the table must span at least that range around the bias.
  const int clampCases[][2] = {{-384, 0}, {-1, 0}, {0, 0}, {1, 1}, {200, 200}, {255, 255}, {256, 255}, {639, 255}};
  for (const auto& c : clampCases) EXPECT_EQ(t.clamp[DVR_CLAMP_BIAS + c[0]], c[1]) << c[0];
}

// Converts a single pair: both pixels share U and V and here also Y, so both must come out the
// same.
TEST(ColourTables, PartPairs) {
  struct Case {
    uint8_t u, y, v;
    uint8_t r, g, b;
  } cases[] = {
      {128, 0, 128, 0, 0, 0},        // black below the studio range
      {128, 255, 128, 255, 255, 255},  // clamped white
      {128, 235, 128, 254, 254, 254},  // 254.99 truncates
      {128, 16, 255, 202, 0, 0},     // green sum -6,766,433 shifts to -104, clamps to 0
      {128, 16, 128, 0, 0, 0},
      {0, 128, 0, 0, 255, 0},
      {255, 128, 255, 255, 0, 255},
  };
  for (const Case& c : cases) {
    // Byte order is U, Y0, V, Y1; the second luma repeats the first.
    const uint8_t pair[4] = {c.u, c.y, c.v, c.y};
    // Six bytes for two RGB24 pixels, so any extra byte written falls outside the allocation.
    Exact rgb(6);
    UyvyToRgb24(pair, rgb.p, 2, 1);
    SCOPED_TRACE(testing::Message() << "U " << int(c.u) << " Y " << int(c.y) << " V " << int(c.v));
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(rgb.p[3 * k + 0], c.r);
      EXPECT_EQ(rgb.p[3 * k + 1], c.g);
      EXPECT_EQ(rgb.p[3 * k + 2], c.b);
    }
  }
}

// Every (U, Y, V) triple against the floating-point BT.601 studio-range formula: one picture per U,
// 256 rows (V) of 256 pixels (Y).
std::string PathName(const testing::TestParamInfo<dvrColourPath>& info) {
  // Indexed by the parameter's integer value, so this order must match the values of
  // dvrColourPath.
  static const char* const names[] = {"Table", "Ssse3", "Avx2", "Avx512"};
  return names[static_cast<int>(info.param)];
}

class ColourPaths : public testing::TestWithParam<dvrColourPath> {
 protected:
  void SetUp() override {
    // SetColourPath returns false when the processor cannot run that path, and the test is then
    // skipped rather than failed.
    if (!SetColourPath(GetParam())) GTEST_SKIP() << "the processor lacks this path";
  }
  // Turns the fast path selection back on, so tests that follow do not run with the path forced
  // here.
  void TearDown() override { SetColourFastPath(true); }
};

TEST_P(ColourPaths, AllTriplesWithinOneOfBt601) {
  InitYuvTables();
  // 256 columns by 256 rows: the column gives Y, the row gives V and the outer loop gives U, so
  // the 256 pictures cover every triple exactly once.
  const int w = 256, h = 256;
  Exact uyvy(w * h * 2), rgb(w * h * 3), bgrUp(w * h * 3);
  std::vector<uint8_t> exact(w * h * 3), exactUp(w * h * 3);
  int worst = 0;
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < h; ++v)
      for (int y = 0; y < w; y += 2) {
        // Each pair holds columns y and y + 1, so the pixel at row v, column c has Y equal to c.
        uint8_t* p = uyvy.p + (v * w + y) * 2;
        p[0] = u, p[1] = y, p[2] = v, p[3] = y + 1;
      }
    UyvyToRgb24(uyvy.p, rgb.p, w, h);
    // The same source goes into the bottom-up BGR variant and is checked against its own expected
    // buffer.
    UyvyToRgb24Flipped(uyvy.p, bgrUp.p, w, h);
    uint8_t* const o = exact.data();
    uint8_t* const f = exactUp.data();
    for (int v = 0; v < h; ++v)
      for (int y = 0; y < w; ++y) {
        int e[3];
        TableRgb(u, y, v, e);
        const int at = (v * w + y) * 3;
        // The flipped variant: the same pixel in the mirrored row, in the order B, G, R.
        const int up = ((h - 1 - v) * w + y) * 3;
        for (int k = 0; k < 3; ++k) o[at + k] = static_cast<uint8_t>(e[k]), f[up + 2 - k] = static_cast<uint8_t>(e[k]);
      }
    // A byte-level comparison comes first; mismatch only locates the first differing byte for the
    // message, divided by three for the pixel index.
    if (std::memcmp(exact.data(), rgb.p, exact.size()) != 0) {
      const auto differs = std::mismatch(exact.begin(), exact.end(), rgb.p);
      FAIL() << "U " << u << ", pixel " << (differs.first - exact.begin()) / 3 << " (Y, V) differs from the tables";
    }
    if (std::memcmp(exactUp.data(), bgrUp.p, exactUp.size()) != 0) {
      const auto differs = std::mismatch(exactUp.begin(), exactUp.end(), bgrUp.p);
      FAIL() << "U " << u << ", flipped pixel " << (differs.first - exactUp.begin()) / 3 << " differs from the tables";
    }
    if (GetParam() != dvrColourPath::Table) continue;  // the same bytes: the tables' distance holds for every path
    for (int v = 0; v < h; ++v)
      for (int y = 0; y < w; ++y) {
        // The studio-range formula in floating point: luma is stretched from 16..235 to 0..255,
        // and chroma is scaled by 255/224 before the BT.601 colour weights.
        const double l = 255.0 / 219.0 * (y - 16);
        const double cb = u - 128, cr = v - 128;
        const int r = ClampByte(l + 1.402 * 255.0 / 224.0 * cr);
        const int g = ClampByte(l - 0.344136 * 255.0 / 224.0 * cb - 0.714136 * 255.0 / 224.0 * cr);
        const int b = ClampByte(l + 1.772 * 255.0 / 224.0 * cb);
        const uint8_t* o = rgb.p + (v * w + y) * 3;
        // The largest channel distance at this pixel; ASSERT stops the test at the first pixel
        // that is off by more than one.
        const int d = std::max({std::abs(o[0] - r), std::abs(o[1] - g), std::abs(o[2] - b)});
        if (d > worst) worst = d;
        ASSERT_LE(d, 1) << "U " << u << " Y " << y << " V " << v << ": " << int(o[0]) << "," << int(o[1]) << ","
                        << int(o[2]) << " vs " << r << "," << g << "," << b;
      }
  }
  // worst is kept across all U, so this repeats the bound for the whole run.
  EXPECT_LE(worst, 1);
}

// Widths that leave pixel pairs after the last full group of the fast path, and odd row counts.
TEST_P(ColourPaths, EveryWidthMatchesTheTables) {
  // Every even width up to 34, then larger ones; only even widths, since UYVY stores pixels in
  // pairs.
  for (int w : {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 62, 64, 176, 178, 704}) {
    for (int h : {1, 3}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      // Guard bytes behind the pictures: masked vector stores are out of the sanitizer's sight.
      const size_t bytes = static_cast<size_t>(w) * h * 3, guard = 128;
      // The input is exact, while both outputs carry 128 guard bytes filled with 0xA5 and checked
      // after both conversions.
      Exact in(static_cast<size_t>(w) * h * 2), rgb(bytes + guard), up(bytes + guard);
      std::memset(rgb.p + bytes, 0xA5, guard);
      std::memset(up.p + bytes, 0xA5, guard);
      // Deterministic pseudo-random input seeded from the size, so a failure repeats; each byte
      // comes from the high bits of a step.
      uint32_t x = static_cast<uint32_t>(w * 7 + h);
      for (size_t i = 0; i < in.size; ++i) in.p[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 23);
      UyvyToRgb24(in.p, rgb.p, w, h);
      UyvyToRgb24Flipped(in.p, up.p, w, h);
      for (size_t i = bytes; i < bytes + guard; ++i) {
        ASSERT_EQ(rgb.p[i], 0xA5) << "written past the picture at byte " << i;
        ASSERT_EQ(up.p[i], 0xA5) << "flipped: written past the picture at byte " << i;
      }
      for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
          // col & ~1 finds the pair's first column. Even columns take the Y at offset 1 and odd
          // ones the Y at offset 3, and both share U at 0 and V at 2.
          const uint8_t* pair = in.p + (static_cast<size_t>(row) * w + (col & ~1)) * 2;
          int e[3];
          TableRgb(pair[0], pair[(col & 1) ? 3 : 1], pair[2], e);
          const uint8_t* o = rgb.p + (static_cast<size_t>(row) * w + col) * 3;
          ASSERT_TRUE(o[0] == e[0] && o[1] == e[1] && o[2] == e[2]) << "pixel " << col << "," << row;
          // The flipped output puts source row r at row h - 1 - r, with blue first.
          const uint8_t* f = up.p + (static_cast<size_t>(h - 1 - row) * w + col) * 3;
          ASSERT_TRUE(f[0] == e[2] && f[1] == e[1] && f[2] == e[0]) << "flipped pixel " << col << "," << row;
        }
    }
  }
}

// UYVY to the encoder's planar 4:2:0 against its definition: widths with pixels after the last full
// group of the vector path, rows of the planes wider than the picture (their padding untouched).
TEST_P(ColourPaths, Yuv420FollowsTheDefinition) {
  // Widths and heights are all even, since 4:2:0 halves both.
  for (int w : {2, 4, 18, 30, 32, 34, 62, 64, 66, 176, 180, 352, 704}) {
    for (int h : {2, 4, 16}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      Exact in(static_cast<size_t>(w) * h * 2);
      uint32_t x = static_cast<uint32_t>(w * 31 + h);
      for (size_t i = 0; i < in.size; ++i) in.p[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 23);
      // Each plane's stride exceeds its width by 40, 24 and 8 bytes. That padding is prefilled
      // with 0xA5 and must stay so.
      const int strides[3] = {w + 40, w / 2 + 24, w / 2 + 8};
      const int rows[3] = {h, h / 2, h / 2};
      std::vector<uint8_t> plane[3];
      uint8_t* planes[3];
      for (int k = 0; k < 3; ++k) {
        plane[k].assign(static_cast<size_t>(strides[k]) * rows[k], 0xA5);
        planes[k] = plane[k].data();
      }
      UyvyToYuv420(in.p, w, h, planes, strides);
      for (int k = 0; k < 3; ++k)
        for (int row = 0; row < rows[k]; ++row)
          for (int col = 0; col < strides[k]; ++col) {
            const uint8_t got = plane[k][static_cast<size_t>(row) * strides[k] + col];
            int want = 0xA5;
            // Luma copies the Y byte at offset 1 of each pixel's two bytes, which picks the right
            // Y for both pixels of a pair.
            if (k == 0 && col < w) {
              want = in.p[(static_cast<size_t>(row) * w + col) * 2 + 1];
            } else if (k > 0 && col < w / 2) {
              // A chroma sample takes U (offset 0) or V (offset 2) of pair col from rows 2 * row
              // and 2 * row + 1, and rounds their mean half up: U bytes 10 and 13 give (10 + 13 +
              // 1) / 2 = 12.
              const size_t at = (static_cast<size_t>(2 * row) * w + 2 * col) * 2 + (k == 1 ? 0 : 2);
              want = (in.p[at] + in.p[at + static_cast<size_t>(w) * 2] + 1) / 2;
            }
            ASSERT_EQ(got, want) << "plane " << k << " row " << row << " column " << col;
          }
    }
  }
}

// The same bytes as libswscale's conversion that the encoder used before, at widths whose chroma
// rows fill its vector groups.
TEST_P(ColourPaths, Yuv420MatchesLibswscale) {
  const int sizes[][2] = {{352, 288}, {704, 576}, {176, 144}, {320, 240}, {640, 480}, {720, 576}, {16, 16}};
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<uint8_t> in(static_cast<size_t>(w) * h * 2);
    uint32_t x = static_cast<uint32_t>(w + h);
    for (auto& v : in) v = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 23);
    AVFrame* ours = av_frame_alloc();
    AVFrame* theirs = av_frame_alloc();
    for (AVFrame* f : {ours, theirs}) {
      f->format = AV_PIX_FMT_YUV420P;
      f->width = w;
      f->height = h;
      ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
    }
    // Source and destination sizes are equal; only the output format and the bilinear filter are
    // chosen.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_UYVY422, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
    // Packed UYVY is one plane of two bytes per pixel.
    const int srcStride[4] = {w * 2, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, h, theirs->data, theirs->linesize);
    UyvyToYuv420(in.data(), w, h, ours->data, ours->linesize);
    // Rows are compared over the picture width only, since the two frames' linesize padding need
    // not match.
    for (int k = 0; k < 3; ++k) {
      const int pw = k ? w / 2 : w, ph = k ? h / 2 : h;
      for (int row = 0; row < ph; ++row)
        ASSERT_EQ(std::memcmp(ours->data[k] + row * ours->linesize[k], theirs->data[k] + row * theirs->linesize[k], pw),
                  0)
            << "plane " << k << " row " << row;
    }
    sws_freeContext(sws);
    av_frame_free(&ours);
    av_frame_free(&theirs);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ColourPaths,
                         testing::Values(dvrColourPath::Table, dvrColourPath::Ssse3, dvrColourPath::Avx2,
                                         dvrColourPath::Avx512),
                         PathName);

// There are no expectations here: the buffers are exact, so only the sanitizer would report an
// overrun. The flipped output overwrites the same buffer.
TEST(ColourTables, ConversionsStayInsideExactBuffers) {
  const int sizes[][2] = {{2, 1}, {16, 16}, {176, 144}, {18, 3}};
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    Exact in(static_cast<size_t>(w) * h * 2), out(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < in.size; ++i) in.p[i] = static_cast<uint8_t>(i * 31);
    UyvyToRgb24(in.p, out.p, w, h);
    UyvyToRgb24Flipped(in.p, out.p, w, h);
  }
  // Nothing to do for an empty picture, and no crash.
  UyvyToRgb24(nullptr, nullptr, 0, 0);
}

}  // namespace
