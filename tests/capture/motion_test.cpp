#include "capture/motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Fills the block of picture pixels of grid cell (row, col) with value at byte `offset`.
void PaintCell(dvrImageBuffers& b, int row, int col, int offset, uint8_t value, int rows = 8, int cols = 8) {
  const dvrMotionGeometry g = MotionGeometry(b.GetWidth(), b.GetHeight());
  uint8_t* p = b.GetBuffer(0);
  const int bpp = b.GetBytesPerPixel();
  for (int y = row * g.sy; y < row * g.sy + rows; ++y)
    for (int x = col * g.sx; x < col * g.sx + cols; ++x) p[(y * b.GetWidth() + x) * bpp + offset] = value;
}

uint8_t Cell(dvrImageBuffers& b, int row, int col) { return b.GetBuffer(DVR_BUF_MOTION)[row * 44 + col]; }

bool AllZero(const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t v) { return v == 0; }); }

TEST(MotionGrid, GeometryBySize) {
  struct Case {
    int w, h, sx, sy, columns, rows;
  } cases[] = {
      {704, 576, 16, 16, 44, 36}, {352, 288, 8, 8, 44, 36},  {320, 240, 8, 7, 40, 34},  {640, 480, 15, 14, 42, 34},
      {720, 576, 17, 16, 42, 36}, {1920, 1080, 44, 30, 43, 36}, {176, 144, 4, 4, 44, 36}, {180, 144, 5, 4, 36, 36},
      {160, 120, 4, 4, 40, 30},   {16, 16, 1, 1, 16, 16},     {1, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const dvrMotionGeometry g = MotionGeometry(c.w, c.h);
    EXPECT_EQ(g.sx, c.sx);
    EXPECT_EQ(g.sy, c.sy);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_EQ(g.rows, c.rows);
    if (c.w >= 16 && c.h >= 16) {
      dvrImageBuffers b;
      ASSERT_TRUE(b.Init(c.w, c.h, DVR_PIXEL_UYVY, 2));
      b.DetectMotion(2, 4, 8, 5, 7);
      EXPECT_EQ(b.GetGridWidth(), c.columns);
      EXPECT_EQ(b.GetGridHeight(), c.rows);
    }
  }
}

// The kernel's arithmetic on a 704 x 576 RGB24 picture against an all-zero reference.
TEST(MotionDetect, Arithmetic) {
  struct Case {
    const char* what;
    int sens1, sens2, edge, tol;
    uint8_t value;      // red bytes of the painted cell (5, 7)
    int paintedRows;    // rows of the cell's 8 x 8 samples that differ
    bool masked;
    int cell, result;
  } cases[] = {
      {"255 everywhere, edge 5, sens1 4", 4, 8, 5, 7, 255, 8, false, 112, 14},
      {"sens2 1", 4, 1, 5, 7, 255, 8, false, 112, 112},
      {"total equal to tol", 4, 1, 5, 112, 255, 8, false, 112, 0},
      {"total one above tol", 4, 1, 5, 111, 255, 8, false, 112, 112},
      {"masked cell", 4, 1, 5, 0, 255, 8, true, 0, 0},
      {"sum above 255 is 255", 1, 1, 0, 0, 255, 8, false, 255, 255},
      {"sens below 1 counts as 1", 0, -3, 0, 0, 255, 8, false, 255, 255},
      {"negative edge shifts by nothing", 4, 1, -1, 0, 255, 8, false, 255, 255},
      {"edge 8 finds nothing", 4, 1, 8, 0, 255, 8, false, 0, 0},
      {"edge 7", 1, 1, 7, 0, 255, 8, false, 64, 64},
      {"cell value 2 is dropped", 4, 1, 5, 0, 32, 1, false, 0, 0},   // 8 samples of 1 -> 8 / 4 = 2
      {"cell value 3 stays", 1, 1, 5, 0, 32, 1, false, 8, 8},       // 8 samples of 1
      {"differences below the edge vanish", 1, 1, 5, 0, 31, 8, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(704, 576, DVR_PIXEL_RGB24, 2));
    PaintCell(b, 5, 7, 0, c.value, c.paintedRows);
    if (c.masked) b.SetMaskCell(7, 5, 1);
    EXPECT_EQ(b.DetectMotion(2, c.sens1, c.sens2, c.edge, c.tol), c.result);
    EXPECT_EQ(Cell(b, 5, 7), c.cell);
    // No other cell sees anything: the samples of a 16 x 16 cell stay inside it.
    uint8_t* grid = b.GetBuffer(DVR_BUF_MOTION);
    grid[5 * 44 + 7] = 0;
    EXPECT_TRUE(AllZero(grid, DVR_GRID_CELLS));
  }
}

TEST(MotionDetect, PreviousGridAndReference) {
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(704, 576, DVR_PIXEL_RGB24, 2));
  PaintCell(b, 2, 3, 0, 255);
  ASSERT_EQ(b.DetectMotion(2, 4, 1, 5, 7), 112);
  // Edge 8 moves the grid to the previous one and clears the current one.
  EXPECT_EQ(b.DetectMotion(2, 4, 1, 8, 7), 0);
  EXPECT_EQ(b.GetBuffer(DVR_BUF_MOTION_PREVIOUS)[2 * 44 + 3], 112);
  EXPECT_TRUE(AllZero(b.GetBuffer(DVR_BUF_MOTION), DVR_GRID_CELLS));
  // The reference becomes the current picture: the same picture then shows nothing.
  b.StoreReference();
  EXPECT_EQ(b.DetectMotion(2, 4, 1, 5, 0), 0);
  EXPECT_TRUE(AllZero(b.GetBuffer(DVR_BUF_MOTION), DVR_GRID_CELLS));
  // Only a mode of 2 tests.
  PaintCell(b, 2, 3, 0, 0);
  EXPECT_EQ(b.DetectMotion(1, 4, 1, 5, 0), 0);
  EXPECT_EQ(b.DetectMotion(2, 4, 1, 5, 0), 112);
}

TEST(MotionDetect, SampledByteByFormat) {
  struct Case {
    int format, offset;
    bool motion;
  } cases[] = {
      {DVR_PIXEL_UYVY, 1, true},  {DVR_PIXEL_UYVY, 0, false},  {DVR_PIXEL_UYVY, 2, false},
      {DVR_PIXEL_RGB24, 0, true}, {DVR_PIXEL_RGB24, 1, false}, {DVR_PIXEL_RGB24, 2, false},
      {DVR_PIXEL_BGR24, 2, true}, {DVR_PIXEL_BGR24, 0, false}, {DVR_PIXEL_BGR24, 1, false},
      {DVR_PIXEL_YUY2, 0, false}, {DVR_PIXEL_YUY2, 1, false},  {DVR_PIXEL_Y41P, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " byte " << c.offset);
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(352, 288, c.format, 2));
    std::memset(b.GetBuffer(0), 0, b.GetPictureBytes());  // reference and picture alike
    PaintCell(b, 10, 20, c.offset, 255);
    EXPECT_EQ(b.DetectMotion(2, 4, 1, 5, 7) > 0, c.motion);
    EXPECT_EQ(Cell(b, 10, 20) > 0, c.motion);
  }
  // A format without a test leaves the grids alone.
  dvrImageBuffers yuy2;
  ASSERT_TRUE(yuy2.Init(352, 288, DVR_PIXEL_YUY2, 2));
  yuy2.GetBuffer(DVR_BUF_MOTION)[0] = 99;
  EXPECT_EQ(yuy2.DetectMotion(2, 4, 1, 5, 7), 0);
  EXPECT_EQ(yuy2.GetBuffer(DVR_BUF_MOTION)[0], 99);
}

// The Part's kernel taken literally, for pictures whose samples all lie inside.
int32_t LiteralKernel(const uint8_t* cur, const uint8_t* ref, int W, int H, int b, int o, int sens1, int sens2,
                      int edge, int tol, uint8_t* grid) {
  int sx = 1, sy = 1;
  while (sx * 44 < W) ++sx;
  while (sy * 36 < H) ++sy;
  int columns = 44, rows = 36;
  while (columns * sx > W) --columns;
  while (rows * sy > H) --rows;
  int off[64];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) off[i * 8 + j] = (i * W + j) * b + o;
  int total = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const int base = r * sy * W * b + c * sx * b;
      int sum = 0;
      for (int k = 0; k < 64; ++k) sum += std::abs(cur[base + off[k]] - ref[base + off[k]]) >> edge;
      sum /= sens1;
      int v = sum > 255 ? 255 : sum;
      if (v < 3) v = 0;
      grid[r * 44 + c] = static_cast<uint8_t>(v);
      total += v;
    }
  total /= sens2;
  return total > tol ? total : 0;
}

// Pictures in exactly sized heap buffers: ASan reports any sample read outside them.
struct Picture {
  Picture(int w, int h, int b, uint32_t seed, int amplitude) : data(static_cast<size_t>(w) * h * b) {
    std::mt19937 rng(seed);
    for (auto& v : data) v = static_cast<uint8_t>(rng() % (amplitude + 1));
  }
  std::vector<uint8_t> data;
};

TEST(MotionKernelBounds, SizesWhoseSamplesLieInsideKeepTheirResults) {
  const int sizes[][2] = {{704, 576}, {352, 288}, {320, 240}, {640, 480}, {720, 576}, {1920, 1080}};
  for (const auto& s : sizes) {
    for (int bpp : {2, 3}) {
      SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " bpp " << bpp);
      Picture cur(s[0], s[1], bpp, 1, 255), ref(s[0], s[1], bpp, 2, 255);
      uint8_t ours[DVR_GRID_CELLS] = {}, literal[DVR_GRID_CELLS] = {};
      int gw = 0, gh = 0;
      const int32_t a = MotionKernel(cur.data.data(), ref.data.data(), s[0], s[1], bpp, bpp - 1, nullptr, ours, 4, 8,
                                     5, 7, &gw, &gh);
      const int32_t e = LiteralKernel(cur.data.data(), ref.data.data(), s[0], s[1], bpp, bpp - 1, 4, 8, 5, 7, literal);
      EXPECT_EQ(a, e);
      EXPECT_GT(a, 0);
      EXPECT_EQ(std::memcmp(ours, literal, sizeof ours), 0);
    }
  }
}

TEST(MotionKernelBounds, SmallPicturesStayInside) {
  // Quarter sizes and their NTSC twins, small network pictures, and the smallest pictures.
  const int sizes[][2] = {{1, 1},     {2, 1},     {1, 2},     {16, 16},  {64, 64},  {176, 144}, {180, 144},
                          {160, 144}, {176, 120}, {180, 120}, {160, 120}, {7, 300}, {300, 7},   {45, 37}};
  for (const auto& s : sizes) {
    for (int bpp : {2, 3}) {
      SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " bpp " << bpp);
      const int w = s[0], h = s[1];
      // Every sampled byte differs by 255: each cell in use then holds 64 * 7 / 4 = 112.
      Picture cur(w, h, bpp, 3, 0), ref(w, h, bpp, 4, 0);
      for (size_t i = 0; i < cur.data.size(); ++i) cur.data[i] = (i % bpp == static_cast<size_t>(bpp - 1)) ? 255 : 0;
      uint8_t grid[DVR_GRID_CELLS] = {};
      int gw = 0, gh = 0;
      const int32_t r = MotionKernel(cur.data.data(), ref.data.data(), w, h, bpp, bpp - 1, nullptr, grid, 4, 1, 5, 0,
                                     &gw, &gh);
      const dvrMotionGeometry g = MotionGeometry(w, h);
      EXPECT_EQ(gw, g.columns);
      EXPECT_EQ(gh, g.rows);
      EXPECT_EQ(r, 112 * g.columns * g.rows);
      for (int row = 0; row < 36; ++row)
        for (int col = 0; col < 44; ++col)
          ASSERT_EQ(grid[row * 44 + col], (row < g.rows && col < g.columns) ? 112 : 0) << row << "," << col;
    }
  }
}

TEST(MotionKernelBounds, BufferSetsAtQuarterSizes) {
  for (const auto& s : {std::pair{176, 144}, std::pair{180, 144}, std::pair{160, 120}, std::pair{16, 16}}) {
    for (int format : {DVR_PIXEL_UYVY, DVR_PIXEL_RGB24, DVR_PIXEL_BGR24}) {
      dvrImageBuffers b;
      ASSERT_TRUE(b.Init(s.first, s.second, format, 2));
      std::memset(b.GetBuffer(0), 200, b.GetPictureBytes());
      EXPECT_GT(b.DetectMotion(2, 4, 8, 5, 7), 0) << s.first << "x" << s.second << " format " << format;
    }
  }
}

// The vector kernel against the scalar one, cell for cell: every picture size the tests use, every
// sampled byte of 2- and 3-byte pixels, pictures that are random, close to their reference (the
// differences hover around every edge), or 255 apart on the sampled bytes only, and all four
// parameters across their ranges and beyond, with and without a mask.
TEST(MotionKernelPaths, VectorMatchesScalar) {
  const int sizes[][2] = {{704, 576}, {352, 288}, {320, 240}, {640, 480}, {720, 576}, {1920, 1080}, {176, 144},
                          {180, 144}, {160, 120}, {160, 144}, {176, 120}, {180, 120}, {64, 64},   {16, 16},
                          {45, 37},   {7, 300},   {300, 7},   {1, 1},     {2, 1},     {1, 2}};
  struct Params {
    int sens1, sens2, edge, tol;
  };
  std::vector<Params> every = {{4, 8, 5, 7}};
  for (int edge : {-2, 0, 1, 2, 3, 4, 6, 7, 8}) every.push_back({1, 1, edge, 0});
  for (int sens1 : {-1, 0, 1, 3, 16, 40}) every.push_back({sens1, 8, 5, 7});
  for (int sens2 : {-5, 0, 1, 2, 32}) every.push_back({4, sens2, 3, 7});
  for (int tol : {-1, 0, 1, 64, 100000}) every.push_back({4, 8, 5, tol});
  uint8_t mask[DVR_GRID_CELLS];
  for (int cell = 0; cell < DVR_GRID_CELLS; ++cell)
    mask[cell] = static_cast<uint8_t>((cell * 7919) % 11 < 3 ? cell % 9 : 0);
  uint32_t x = 12345;
  auto next = [&x] {  // xorshift32
    x ^= x << 13;
    x ^= x >> 17;
    return x ^= x << 5;
  };
  std::mt19937 pick(7);
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    // The whole table at the size the recorder grabs most and at a small odd one, a sample elsewhere.
    const bool full = (w == 352 && h == 288) || (w == 45 && h == 37);
    for (int bpp : {2, 3}) {
      const size_t n = static_cast<size_t>(w) * h * bpp;
      std::vector<uint8_t> cur(n), ref(n);
      for (int kind = 0; kind < 3; ++kind) {
        uint8_t* c = cur.data();
        uint8_t* r = ref.data();
        for (size_t i = 0; i < n; ++i) {
          const uint32_t z = next();
          r[i] = static_cast<uint8_t>(z);
          const int near = r[i] + static_cast<int>((z >> 8) % 81) - 40;
          c[i] = static_cast<uint8_t>(kind == 0 ? z >> 16 : (near < 0 ? 0 : (near > 255 ? 255 : near)));
        }
        for (int offset = 0; offset < bpp; ++offset) {
          if (kind == 2)
            for (size_t i = offset; i < n; i += bpp) cur[i] = 255, ref[i] = 0;
          for (size_t p = 0; p < every.size(); ++p) {
            if (!full && p != 0 && pick() % 16 != 0) continue;
            const Params& q = every[p];
            const uint8_t* m = (p % 2) ? mask : nullptr;
            SCOPED_TRACE(testing::Message() << w << "x" << h << " bpp " << bpp << " byte " << offset << " picture "
                                            << kind << " sens1 " << q.sens1 << " sens2 " << q.sens2 << " edge "
                                            << q.edge << " tol " << q.tol << (m ? " masked" : ""));
            uint8_t vector[DVR_GRID_CELLS] = {}, scalar[DVR_GRID_CELLS] = {};
            int vw = -1, vh = -1, sw = -1, sh = -1;
            const int32_t a = MotionKernel(cur.data(), ref.data(), w, h, bpp, offset, m, vector, q.sens1, q.sens2,
                                           q.edge, q.tol, &vw, &vh);
            const int32_t e = MotionKernelScalar(cur.data(), ref.data(), w, h, bpp, offset, m, scalar, q.sens1,
                                                 q.sens2, q.edge, q.tol, &sw, &sh);
            ASSERT_EQ(a, e);
            ASSERT_EQ(vw, sw);
            ASSERT_EQ(vh, sh);
            const auto differs = std::mismatch(vector, vector + DVR_GRID_CELLS, scalar);
            ASSERT_EQ(differs.first, vector + DVR_GRID_CELLS) << "cell " << (differs.first - vector);
          }
        }
      }
    }
  }
}

// The reference keeps only what the test reads of the picture: a picture compared with it gives
// what it gives against a whole copy, at sizes whose cells are larger than their samples, smaller
// (samples overlap) and cut off at the edges.
TEST(MotionDetect, StoredReferenceActsAsAWholeCopy) {
  const int sizes[][2] = {{704, 576}, {720, 288}, {352, 288}, {320, 240}, {640, 480}, {176, 144}, {160, 120}, {1920, 1080}};
  uint32_t x = 99;
  auto next = [&x] {  // xorshift32
    x ^= x << 13;
    x ^= x >> 17;
    return x ^= x << 5;
  };
  for (const auto& s : sizes) {
    for (int format : {DVR_PIXEL_UYVY, DVR_PIXEL_RGB24}) {
      SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " format " << format);
      dvrImageBuffers b;
      ASSERT_TRUE(b.Init(s[0], s[1], format, 2));
      const size_t n = b.GetPictureBytes();
      uint8_t* cur = b.GetBuffer(DVR_BUF_CURRENT);
      for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(next());
      const std::vector<uint8_t> whole(cur, cur + n);
      b.StoreReference();
      for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(next());
      uint8_t grid[DVR_GRID_CELLS] = {};
      const int sample = format == DVR_PIXEL_UYVY ? 1 : 0;
      const int32_t expected =
          MotionKernelScalar(cur, whole.data(), s[0], s[1], b.GetBytesPerPixel(), sample, nullptr, grid, 1, 1, 0, 0,
                             nullptr, nullptr);
      ASSERT_GT(expected, 0);
      EXPECT_EQ(b.DetectMotion(2, 1, 1, 0, 0), expected);
      EXPECT_EQ(std::memcmp(b.GetBuffer(DVR_BUF_MOTION), grid, DVR_GRID_CELLS), 0);
      // And the picture itself shows nothing against it.
      std::memcpy(cur, whole.data(), n);
      EXPECT_EQ(b.DetectMotion(2, 1, 1, 0, 0), 0);
    }
  }
}

TEST(MotionBits, PackAndUnpack) {
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(32, 32, DVR_PIXEL_UYVY, 2));
  uint8_t* grid = b.GetBuffer(DVR_BUF_MOTION);
  std::memset(grid, 10, DVR_GRID_CELLS);
  grid[0] = 11;
  grid[9] = 11;
  b.PackMotion();
  const uint8_t* bits = b.GetBuffer(DVR_BUF_MOTION_BITS);
  EXPECT_EQ(bits[0], 0x01);
  EXPECT_EQ(bits[1], 0x02);
  EXPECT_TRUE(AllZero(bits + 2, DVR_MOTION_BYTES - 2));

  // Unpacking sets 11 and 0; packing again reproduces the bits; id 103 unpacks.
  std::mt19937 rng(5);
  uint8_t* writable = b.GetBuffer(DVR_BUF_MOTION_BITS);
  for (int k = 0; k < DVR_MOTION_BYTES; ++k) writable[k] = static_cast<uint8_t>(rng());
  std::vector<uint8_t> original(writable, writable + DVR_MOTION_BYTES);
  uint8_t* unpacked = b.GetBuffer(DVR_BUF_MOTION_UNPACKED);
  for (int cell = 0; cell < DVR_GRID_CELLS; ++cell)
    ASSERT_EQ(unpacked[cell], ((original[cell / 8] >> (cell % 8)) & 1) ? 11 : 0) << cell;
  std::memset(writable, 0, DVR_MOTION_BYTES);
  b.PackMotion();
  EXPECT_EQ(std::memcmp(writable, original.data(), DVR_MOTION_BYTES), 0);
}

TEST(MotionMask, CellsAndTexts) {
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(32, 32, DVR_PIXEL_UYVY, 2));
  const uint8_t* mask = b.GetBuffer(DVR_BUF_MASK);

  struct CellCase {
    int col, row, value, stored;
  } cells[] = {{0, 0, 1, 1}, {43, 35, 8, 8}, {10, 3, 200, 8}, {11, 3, -5, 0}, {12, 3, 0, 0}};
  for (const CellCase& c : cells) {
    b.SetMaskCell(c.col, c.row, c.value);
    EXPECT_EQ(mask[c.row * 44 + c.col], c.stored) << c.col << "," << c.row;
  }
  // Cells outside the grid are ignored rather than landing in a neighbour row.
  b.SetMaskCell(44, 0, 1);
  b.SetMaskCell(-1, 1, 1);
  b.SetMaskCell(0, 36, 1);
  EXPECT_EQ(mask[44], 0);
  EXPECT_EQ(mask[43], 0);
  EXPECT_EQ(b.ClearMask(), 0);
  EXPECT_TRUE(AllZero(mask, DVR_GRID_CELLS));

  struct TextCase {
    const char* what;
    int k;
    std::string text;
    int cell, value;  // a cell to check afterwards (-1: the mask stays all zero)
  } texts[] = {
      {"B at 45 of text 1 masks row 7, column 1", 1, std::string(45, 'A') + "B" + std::string(218, 'A'), 7 * 44 + 1, 1},
      {"263 characters are ignored", 2, std::string(263, 'B'), -1, 0},
      {"265 characters are ignored", 2, std::string(265, 'B'), -1, 0},
      {"empty text is ignored", 0, "", -1, 0},
      {"values above 8 store 8", 5, std::string(263, 'A') + "Z", 35 * 44 + 43, 8},
      {"characters below A store 0", 3, "@" + std::string(263, 'B'), 18 * 44, 0},
      {"k outside 0..5 is ignored", 6, std::string(264, 'B'), -1, 0},
      {"negative k is ignored", -1, std::string(264, 'B'), -1, 0},
  };
  for (const TextCase& t : texts) {
    SCOPED_TRACE(t.what);
    b.ClearMask();
    b.SetMaskText(t.k, t.text.c_str());
    if (t.cell < 0) {
      EXPECT_TRUE(AllZero(mask, DVR_GRID_CELLS));
    } else {
      EXPECT_EQ(mask[t.cell], t.value);
    }
  }

  // Round trip of all six texts.
  b.ClearMask();
  std::mt19937 rng(9);
  for (int cell = 0; cell < DVR_GRID_CELLS; ++cell) b.SetMaskCell(cell % 44, cell / 44, rng() % 9);
  std::vector<uint8_t> before(mask, mask + DVR_GRID_CELLS);
  std::string saved[6];
  for (int k = 0; k < 6; ++k) {
    char out[DVR_MASK_TEXT_LENGTH + 1];
    b.GetMaskText(k, out);
    saved[k] = out;
    ASSERT_EQ(saved[k].size(), 264u);
  }
  b.ClearMask();
  for (int k = 0; k < 6; ++k) b.SetMaskText(k, saved[k].c_str());
  EXPECT_EQ(std::memcmp(mask, before.data(), DVR_GRID_CELLS), 0);
  char out[DVR_MASK_TEXT_LENGTH + 1] = "x";
  b.GetMaskText(6, out);
  EXPECT_STREQ(out, "");
}

TEST(MotionMask, MaskedMotionNeedsValueOneAndMotionAboveTen) {
  struct Case {
    int maskValue, motion, expected;
  } cases[] = {{1, 11, 1}, {1, 10, 0}, {2, 11, 0}, {0, 255, 0}, {1, 255, 1}};
  for (const Case& c : cases) {
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(32, 32, DVR_PIXEL_UYVY, 2));
    b.SetMaskCell(20, 30, c.maskValue);
    b.GetBuffer(DVR_BUF_MOTION)[30 * 44 + 20] = static_cast<uint8_t>(c.motion);
    EXPECT_EQ(b.HasMaskedMotion(), c.expected) << c.maskValue << " " << c.motion;
  }
  // Any one cell of the grid, the first and last of a row and of the grid among them.
  for (int cell : {0, 43, 44, 87, 800, DVR_GRID_CELLS - 1}) {
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(32, 32, DVR_PIXEL_UYVY, 2));
    b.SetMaskCell(cell % 44, cell / 44, 1);
    b.GetBuffer(DVR_BUF_MOTION)[cell] = 11;
    EXPECT_EQ(b.HasMaskedMotion(), 1) << cell;
    b.GetBuffer(DVR_BUF_MOTION)[cell] = 0;
    b.GetBuffer(DVR_BUF_MOTION)[cell == 0 ? 1 : cell - 1] = 11;
    EXPECT_EQ(b.HasMaskedMotion(), 0) << cell;
  }
  // The playback path: stored bits unpacked into the grid.
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(32, 32, DVR_PIXEL_RGB24, 2));
  b.SetMaskCell(1, 0, 1);
  b.GetBuffer(DVR_BUF_MOTION_BITS)[0] = 0x02;
  b.UnpackMotion();
  EXPECT_EQ(b.HasMaskedMotion(), 1);
  b.SetMaskCell(1, 0, 0);
  EXPECT_EQ(b.HasMaskedMotion(), 0);
}

// A masked search tests a frame's stored bits without unpacking them: it must agree with the grid
// test, at the edges of a byte of bits, of the eight-byte words read at once, of a grid row and of
// the grid itself.
TEST(MotionMask, StoredBitsAgreeWithTheGridTest) {
  const int edges[] = {0, 7, 8, 43, 44, 63, 64, 87, 88, 1535, 1536, 1539, DVR_GRID_CELLS - 44, DVR_GRID_CELLS - 1};
  for (int painted : edges)
    for (int moved : edges)
      for (int value : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "painted " << painted << " moved " << moved << " value " << value);
        dvrImageBuffers b;
        ASSERT_TRUE(b.Init(32, 32, DVR_PIXEL_RGB24, 2));
        b.SetMaskCell(painted % 44, painted / 44, value);
        uint8_t bits[DVR_MOTION_BYTES] = {};
        bits[moved / 8] = static_cast<uint8_t>(1u << (moved % 8));
        b.SetMotionBits(bits);
        const int expected = painted == moved && value == 1;
        EXPECT_EQ(b.HasMaskedMotionBits(), expected);
        EXPECT_EQ(b.HasMaskedMotion(), expected);
        // The grid, asked for, holds the frame's bits.
        const uint8_t* grid = b.GetBuffer(DVR_BUF_MOTION);
        for (int cell = 0; cell < DVR_GRID_CELLS; ++cell) ASSERT_EQ(grid[cell], cell == moved ? 11 : 0) << cell;
        EXPECT_EQ(b.HasMaskedMotion(), expected);
      }
  // Many cells at once, against the grid test of the same bits unpacked.
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    dvrImageBuffers b;
    ASSERT_TRUE(b.Init(32, 32, DVR_PIXEL_RGB24, 2));
    for (int k = 0; k < 1 + round % 5; ++k) b.SetMaskCell(rng() % 44, rng() % 36, 1 + rng() % 2);
    uint8_t bits[DVR_MOTION_BYTES] = {};
    for (int k = 0; k < round % 40; ++k) bits[rng() % DVR_MOTION_BYTES] |= static_cast<uint8_t>(1u << (rng() % 8));
    b.SetMotionBits(bits);
    const int fromBits = b.HasMaskedMotionBits();
    std::memcpy(b.GetBuffer(DVR_BUF_MOTION_BITS), bits, DVR_MOTION_BYTES);
    b.UnpackMotion();
    ASSERT_EQ(fromBits, b.HasMaskedMotion()) << round;
  }
}

// Bits taken without their grid: whatever reads or replaces the grid next sees them unpacked.
TEST(MotionBits, TakenBitsReachTheGridBeforeItIsUsed) {
  uint8_t bits[DVR_MOTION_BYTES] = {};
  bits[0] = 0x01;
  bits[DVR_MOTION_BYTES - 1] = 0x80;
  auto taken = [&](dvrImageBuffers& b) {
    ASSERT_TRUE(b.Init(352, 288, DVR_PIXEL_RGB24, 2));
    b.SetMotionBits(bits);
  };
  {
    // A motion test moves the grid to the previous one.
    dvrImageBuffers b;
    taken(b);
    b.DetectMotion(2, 4, 1, 5, 7);
    EXPECT_EQ(b.GetBuffer(DVR_BUF_MOTION_PREVIOUS)[0], 11);
    EXPECT_EQ(b.GetBuffer(DVR_BUF_MOTION_PREVIOUS)[DVR_GRID_CELLS - 1], 11);
    EXPECT_EQ(b.GetBuffer(DVR_BUF_MOTION_PREVIOUS)[1], 0);
  }
  {
    // Packing the grid gives the same bits back, not the grid before them.
    dvrImageBuffers b;
    taken(b);
    b.PackMotion();
    EXPECT_EQ(std::memcmp(b.GetBuffer(DVR_BUF_MOTION_BITS), bits, DVR_MOTION_BYTES), 0);
  }
  {
    // A grid written after the bits is the one kept.
    dvrImageBuffers b;
    taken(b);
    b.GetBuffer(DVR_BUF_MOTION)[5] = 40;
    EXPECT_EQ(b.GetBuffer(DVR_BUF_MOTION)[5], 40);
    EXPECT_EQ(b.GetBuffer(DVR_BUF_MOTION)[0], 11);
  }
}

}  // namespace
