#include "capture/colour.h"

#include <atomic>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DVR_COLOUR_SIMD 1
#endif

namespace {

constexpr dvrYuvTables BuildTables() {
  dvrYuvTables t{};
  for (int i = 0; i < 256; ++i) {
    t.luma[i] = (i - 16) * 76309;
    t.redFromV[i] = (i - 128) * 104597;
    t.blueFromU[i] = (i - 128) * 132201;
    t.greenFromU[i] = (i - 128) * 25675;
    t.greenFromV[i] = (i - 128) * 53279;
  }
  for (int i = 0; i < 1024; ++i) {
    int v = i - DVR_CLAMP_BIAS;
    t.clamp[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  return t;
}

// Sums stay within -384..639 after the shift: luma -16..239 scaled plus at most 255 * 2.02.
static_assert(((255 - 16) * 76309 + 127 * 132201) >> 16 < 640);
static_assert(((0 - 16) * 76309 - 128 * 132201) >> 16 >= -384);
static_assert(((0 - 16) * 76309 - 127 * 25675 - 127 * 53279) >> 16 >= -384);
static_assert(((255 - 16) * 76309 + 128 * 25675 + 128 * 53279) >> 16 < 640);

// One row of pixel pairs; R, G, B go to byte offsets r, 1 and b of each output pixel.
template <int R, int B>
inline void ConvertRow(const uint8_t* src, uint8_t* dst, int pairs) {
  const dvrYuvTables& t = g_yuvTables;
  const uint8_t* clamp = t.clamp + DVR_CLAMP_BIAS;
  for (int p = 0; p < pairs; ++p) {
    const int u = src[0], y0 = src[1], v = src[2], y1 = src[3];
    const int32_t rv = t.redFromV[v];
    const int32_t guv = t.greenFromU[u] + t.greenFromV[v];
    const int32_t bu = t.blueFromU[u];
    const int32_t l0 = t.luma[y0], l1 = t.luma[y1];
    dst[R] = clamp[(l0 + rv) >> 16];
    dst[1] = clamp[(l0 - guv) >> 16];
    dst[B] = clamp[(l0 + bu) >> 16];
    dst[3 + R] = clamp[(l1 + rv) >> 16];
    dst[4] = clamp[(l1 - guv) >> 16];
    dst[3 + B] = clamp[(l1 + bu) >> 16];
    src += 4;
    dst += 6;
  }
}


#if DVR_COLOUR_SIMD
// Eight pixels at a time with the same integer results as the tables: each 16.16 coefficient is
// split into a multiple of 65536 (added as a whole number) and a rest below 32768, so
// (luma[Y] + redFromV[V]) >> 16 == Y' + 2V' + ((10773 Y' - 26475 V') >> 16), and likewise
// G == Y' - V' + ((10773 Y' - 25675 U' + 12257 V') >> 16), B == Y' + 2U' + ((10773 Y' + 1129 U') >> 16),
// with Y' = Y - 16, U' = U - 128, V' = V - 128. Saturating packs do the clamp.
static_assert(76309 == 65536 + 10773 && 104597 == 131072 - 26475 && 53279 == 65536 - 12257 &&
              132201 == 131072 + 1129);

// A 32-bit lane of two 16-bit words, lo first: the coefficients of one multiply-add.
constexpr int32_t WordPair(int lo, int hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF));
}

template <bool Bgr>
__attribute__((target("ssse3"))) void ConvertRowSsse3(const uint8_t* src, uint8_t* dst, int pairs) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i lumaBias = _mm_set1_epi16(16);
  const __m128i chromaBias = _mm_set1_epi16(128);
  const __m128i lumaRest = _mm_set1_epi16(10773);
  const __m128i redRest = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(-26475) << 16));  // (U, V) -> V
  const __m128i greenRest = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(12257) << 16) |
                                                                (static_cast<uint32_t>(-25675) & 0xFFFF)));
  const __m128i blueRest = _mm_set1_epi32(1129);  // (U, V) -> U
  const __m128i lowWord = _mm_set1_epi32(0xFFFF);
  // Byte shuffles from [R0 G0 .. R7 G7] and [B0 .. B7] into R G B order.
  const __m128i rg0 = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
  const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i rg1 = _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  int p = 0;
  for (; p + 4 <= pairs; p += 4, src += 16, dst += 24) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i y = _mm_sub_epi16(_mm_srli_epi16(in, 8), lumaBias);      // Y'0..Y'7
    const __m128i c = _mm_sub_epi16(_mm_and_si128(in, lowBytes), chromaBias);  // U'0 V'0 U'1 V'1 ..
    // Whole-number parts, per pixel.
    const __m128i u1 = _mm_and_si128(c, lowWord);
    const __m128i uDup = _mm_or_si128(u1, _mm_slli_epi32(u1, 16));
    const __m128i v1 = _mm_srli_epi32(c, 16);
    const __m128i vDup = _mm_or_si128(v1, _mm_slli_epi32(v1, 16));
    // Luma rest as 32-bit products, pixels 0-3 and 4-7.
    const __m128i lo = _mm_mullo_epi16(y, lumaRest), hi = _mm_mulhi_epi16(y, lumaRest);
    const __m128i yl0 = _mm_unpacklo_epi16(lo, hi), yl1 = _mm_unpackhi_epi16(lo, hi);
    auto rest = [&](__m128i coeff) {
      const __m128i perPair = _mm_madd_epi16(c, coeff);
      const __m128i d0 = _mm_shuffle_epi32(perPair, _MM_SHUFFLE(1, 1, 0, 0));
      const __m128i d1 = _mm_shuffle_epi32(perPair, _MM_SHUFFLE(3, 3, 2, 2));
      return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(yl0, d0), 16), _mm_srai_epi32(_mm_add_epi32(yl1, d1), 16));
    };
    const __m128i r = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(vDup, vDup)), rest(redRest));
    const __m128i g = _mm_add_epi16(_mm_sub_epi16(y, vDup), rest(greenRest));
    const __m128i b = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(uDup, uDup)), rest(blueRest));
    const __m128i first = _mm_packus_epi16(Bgr ? b : r, Bgr ? b : r);
    const __m128i third = _mm_packus_epi16(Bgr ? r : b, Bgr ? r : b);
    const __m128i rg = _mm_unpacklo_epi8(first, _mm_packus_epi16(g, g));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_or_si128(_mm_shuffle_epi8(rg, rg0), _mm_shuffle_epi8(third, b0)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16),
                     _mm_or_si128(_mm_shuffle_epi8(rg, rg1), _mm_shuffle_epi8(third, b1)));
  }
  if (p < pairs) {
    if (Bgr)
      ConvertRow<2, 0>(src, dst, pairs - p);
    else
      ConvertRow<0, 2>(src, dst, pairs - p);
  }
}


// The same on 16 pixels, with the per-pixel pairs (Y', V') and (Y', U') built once so that each
// colour's rest is one multiply-add per eight pixels: each 128-bit half holds four pixel pairs.
template <bool Bgr>
__attribute__((target("avx2"))) void ConvertRowAvx2(const uint8_t* src, uint8_t* dst, int pairs) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i lumaBias = _mm256_set1_epi16(16);
  const __m256i chromaBias = _mm256_set1_epi16(128);
  // Words U'0 V'0 U'1 V'1 .. to U' and V' once per pixel.
  const __m256i uDupBytes = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4,
                                             5, 8, 9, 8, 9, 12, 13, 12, 13);
  const __m256i vDupBytes = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7,
                                             6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
  const __m256i redRest = _mm256_set1_epi32(WordPair(10773, -26475));    // (Y', V')
  const __m256i blueRest = _mm256_set1_epi32(WordPair(10773, 1129));     // (Y', U')
  const __m256i greenRestU = _mm256_set1_epi32(WordPair(10773, -25675));  // (Y', U')
  const __m256i greenRestV = _mm256_set1_epi32(WordPair(0, 12257));       // (Y', V')
  // Byte shuffles from [R0 .. R7 G0 .. G7] and [B0 .. B7] into R G B order, per half.
  const __m256i rg0 = _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5, 0, 8, -1, 1, 9, -1, 2,
                                       10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m256i b0 = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0, -1, -1, 1,
                                      -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m256i rg1 = _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 13, -1, 6, 14, -1,
                                       7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i b1 = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, -1, -1, 6,
                                      -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  int p = 0;
  for (; p + 8 <= pairs; p += 8, src += 32, dst += 48) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i y = _mm256_sub_epi16(_mm256_srli_epi16(in, 8), lumaBias);
    const __m256i c = _mm256_sub_epi16(_mm256_and_si256(in, lowBytes), chromaBias);
    const __m256i u = _mm256_shuffle_epi8(c, uDupBytes), v = _mm256_shuffle_epi8(c, vDupBytes);
    const __m256i yv0 = _mm256_unpacklo_epi16(y, v), yv1 = _mm256_unpackhi_epi16(y, v);
    const __m256i yu0 = _mm256_unpacklo_epi16(y, u), yu1 = _mm256_unpackhi_epi16(y, u);
    const __m256i redFrac = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(yv0, redRest), 16),
                                               _mm256_srai_epi32(_mm256_madd_epi16(yv1, redRest), 16));
    const __m256i blueFrac = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(yu0, blueRest), 16),
                                                _mm256_srai_epi32(_mm256_madd_epi16(yu1, blueRest), 16));
    const __m256i green0 = _mm256_add_epi32(_mm256_madd_epi16(yu0, greenRestU), _mm256_madd_epi16(yv0, greenRestV));
    const __m256i green1 = _mm256_add_epi32(_mm256_madd_epi16(yu1, greenRestU), _mm256_madd_epi16(yv1, greenRestV));
    const __m256i greenFrac = _mm256_packs_epi32(_mm256_srai_epi32(green0, 16), _mm256_srai_epi32(green1, 16));
    const __m256i r = _mm256_add_epi16(_mm256_add_epi16(y, _mm256_add_epi16(v, v)), redFrac);
    const __m256i g = _mm256_add_epi16(_mm256_sub_epi16(y, v), greenFrac);
    const __m256i b = _mm256_add_epi16(_mm256_add_epi16(y, _mm256_add_epi16(u, u)), blueFrac);
    const __m256i first = _mm256_packus_epi16(Bgr ? b : r, g);
    const __m256i third = _mm256_packus_epi16(Bgr ? r : b, Bgr ? r : b);
    const __m256i o0 = _mm256_or_si256(_mm256_shuffle_epi8(first, rg0), _mm256_shuffle_epi8(third, b0));
    const __m256i o1 = _mm256_or_si256(_mm256_shuffle_epi8(first, rg1), _mm256_shuffle_epi8(third, b1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(o0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_castsi256_si128(o1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_extracti128_si256(o0, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 40), _mm256_extracti128_si256(o1, 1));
  }
  if (p < pairs) ConvertRowSsse3<Bgr>(src, dst, pairs - p);
}

// 32 pixels at a time. Byte permutes build the per-pixel word pairs (Y, V) and (Y, U) straight
// from the picture; the biases of Y, U and V and the whole-number parts' constants ride in the
// accumulator of the first multiply-add, the whole-number parts (Y' + 2V', Y' - V', Y' + 2U') are
// a second one after the shift. One permute interleaves the packed colours into 64 output bytes;
// the last pairs of a row go through the same steps with masked loads and stores.
struct dvrAvx512Indexes {
  uint8_t yv[128];   // pixels 0-15, then 16-31: bytes Y, 0, V, 0
  uint8_t yu[128];   // the same with U
  uint8_t out[128];  // output bytes 0-95 from [packed R G] (0..63) and [packed B B] (64..127)
};

constexpr dvrAvx512Indexes BuildAvx512Indexes() {
  dvrAvx512Indexes t{};
  for (int pixel = 0; pixel < 32; ++pixel) {
    const int pair = pixel / 2;
    const int at = pixel * 4;  // 16-bit words Y, V at bytes at and at + 2; the bytes between are masked to 0
    t.yv[at] = t.yu[at] = static_cast<uint8_t>(2 * pixel + 1);
    t.yv[at + 2] = static_cast<uint8_t>(4 * pair + 2);
    t.yu[at + 2] = static_cast<uint8_t>(4 * pair);
  }
  // The two 32-bit results of pixels 0-15 and 16-31 pack per 128-bit lane L into words 8L..8L+3
  // (pixels 4L..4L+3) and 8L+4..8L+7 (pixels 16+4L..); the byte pack puts R words 8L.. at bytes
  // 16L.. and G at 16L+8.. of the first vector, B at 16L.. of the second.
  for (int o = 0; o < 96; ++o) {
    const int pixel = o / 3, colour = o % 3;
    const int lane = (pixel % 16) / 4, word = pixel % 4 + (pixel < 16 ? 0 : 4);
    const int byte = 16 * lane + word;
    t.out[o] = static_cast<uint8_t>(colour == 0 ? byte : (colour == 1 ? byte + 8 : 64 + byte));
  }
  return t;
}

constexpr dvrAvx512Indexes kAvx512Indexes = BuildAvx512Indexes();

#define DVR_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

// The compiler's own 512-bit intrinsics start from deliberately undefined vectors and warn about them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <bool Bgr>
DVR_AVX512_TARGET void ConvertRowAvx512(const uint8_t* src, uint8_t* dst, int pairs) {
  const dvrAvx512Indexes& t = kAvx512Indexes;
  const __m512i yvLow = _mm512_loadu_si512(t.yv), yvHigh = _mm512_loadu_si512(t.yv + 64);
  const __m512i yuLow = _mm512_loadu_si512(t.yu), yuHigh = _mm512_loadu_si512(t.yu + 64);
  const __m512i out0 = _mm512_loadu_si512(t.out), out1 = _mm512_loadu_si512(t.out + 64);
  const __mmask64 lowBytes = 0x5555555555555555ull;
  // The rests' constants from the biases (-16 for Y, -128 for U and V), plus 65536 times the
  // constant of the whole-number part: R -272 (Y + 2V), G +112 (Y - V), B -272 (Y + 2U).
  static_assert(10773 * -16 - 26475 * -128 - 272 * 65536 == -14609360);
  static_assert(10773 * -16 - 25675 * -128 + 12257 * -128 + 112 * 65536 == 8885168);
  static_assert(10773 * -16 + 1129 * -128 - 272 * 65536 == -18142672);
  const __m512i redBase = _mm512_set1_epi32(-14609360);
  const __m512i greenBase = _mm512_set1_epi32(8885168);
  const __m512i blueBase = _mm512_set1_epi32(-18142672);
  const __m512i redRest = _mm512_set1_epi32(WordPair(10773, -26475));     // (Y, V)
  const __m512i blueRest = _mm512_set1_epi32(WordPair(10773, 1129));      // (Y, U)
  const __m512i greenRestU = _mm512_set1_epi32(WordPair(10773, -25675));  // (Y, U)
  const __m512i greenRestV = _mm512_set1_epi32(WordPair(0, 12257));       // (Y, V)
  const __m512i plusTwice = _mm512_set1_epi32(WordPair(1, 2));
  const __m512i minus = _mm512_set1_epi32(WordPair(1, -1));
  auto convert = [&](const uint8_t* s, uint8_t* d, __mmask64 inMask, __mmask64 outMask0,
                     __mmask32 outMask1) DVR_AVX512_TARGET {
    const __m512i in = _mm512_maskz_loadu_epi8(inMask, s);
    const __m512i yv[2] = {_mm512_maskz_permutexvar_epi8(lowBytes, yvLow, in),
                           _mm512_maskz_permutexvar_epi8(lowBytes, yvHigh, in)};
    const __m512i yu[2] = {_mm512_maskz_permutexvar_epi8(lowBytes, yuLow, in),
                           _mm512_maskz_permutexvar_epi8(lowBytes, yuHigh, in)};
    __m512i red[2], green[2], blue[2];
    for (int h = 0; h < 2; ++h) {
      red[h] = _mm512_dpwssd_epi32(_mm512_srai_epi32(_mm512_dpwssd_epi32(redBase, yv[h], redRest), 16), yv[h],
                                   plusTwice);
      const __m512i greenSum =
          _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(greenBase, yu[h], greenRestU), yv[h], greenRestV);
      green[h] = _mm512_dpwssd_epi32(_mm512_srai_epi32(greenSum, 16), yv[h], minus);
      blue[h] = _mm512_dpwssd_epi32(_mm512_srai_epi32(_mm512_dpwssd_epi32(blueBase, yu[h], blueRest), 16), yu[h],
                                    plusTwice);
    }
    const __m512i r = _mm512_packs_epi32(red[0], red[1]);
    const __m512i g = _mm512_packs_epi32(green[0], green[1]);
    const __m512i b = _mm512_packs_epi32(blue[0], blue[1]);
    const __m512i first = _mm512_packus_epi16(Bgr ? b : r, g);
    const __m512i third = _mm512_packus_epi16(Bgr ? r : b, Bgr ? r : b);
    _mm512_mask_storeu_epi8(d, outMask0, _mm512_permutex2var_epi8(first, out0, third));
    _mm256_mask_storeu_epi8(d + 64, outMask1, _mm512_castsi512_si256(_mm512_permutex2var_epi8(first, out1, third)));
  };
  int p = 0;
  for (; p + 16 <= pairs; p += 16, src += 64, dst += 96) convert(src, dst, ~0ull, ~0ull, ~0u);
  if (p < pairs) {
    const int rest = pairs - p;  // 1..15 pairs: 4 bytes in and 6 out each
    const int outBytes = 6 * rest;
    convert(src, dst, (1ull << (4 * rest)) - 1, outBytes >= 64 ? ~0ull : (1ull << outBytes) - 1,
            outBytes > 64 ? static_cast<__mmask32>((1ull << (outBytes - 64)) - 1) : 0);
  }
}
#pragma GCC diagnostic pop

// The words of lo and then hi as bytes, in order: packs work per 128-bit half, and the quadword
// order 0, 2, 1, 3 puts the halves back in a row.
__attribute__((target("avx2"))) inline __m256i PackInOrder(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
}

// Two picture rows of UYVY to two rows of Y and one row each of U and V, each chroma byte the
// rounded-up mean of the two rows', 32 pixels at a time.
__attribute__((target("avx2"))) int Yuv420RowsAvx2(const uint8_t* a, const uint8_t* b, uint8_t* y0, uint8_t* y1,
                                                    uint8_t* u, uint8_t* v, int pixels) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 32 <= pixels; x += 32, a += 64, b += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x),
                        PackInOrder(_mm256_srli_epi16(a0, 8), _mm256_srli_epi16(a1, 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x),
                        PackInOrder(_mm256_srli_epi16(b0, 8), _mm256_srli_epi16(b1, 8)));
    const __m256i uv = PackInOrder(_mm256_and_si256(_mm256_avg_epu8(a0, b0), lowBytes),
                               _mm256_and_si256(_mm256_avg_epu8(a1, b1), lowBytes));
    const __m256i planes = PackInOrder(_mm256_and_si256(uv, lowBytes), _mm256_srli_epi16(uv, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(planes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(planes, 1));
  }
  return x;
}

#endif

bool Supported(dvrColourPath path) {
#if DVR_COLOUR_SIMD
  __builtin_cpu_init();
#endif
  switch (path) {
    case dvrColourPath::Table: return true;
#if DVR_COLOUR_SIMD
    case dvrColourPath::Ssse3: return __builtin_cpu_supports("ssse3");
    case dvrColourPath::Avx2: return __builtin_cpu_supports("avx2");
    case dvrColourPath::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
             __builtin_cpu_supports("avx512vnni");
#endif
    default: return false;
  }
}

dvrColourPath Best() {
  static const dvrColourPath best = [] {
    for (dvrColourPath p : {dvrColourPath::Avx512, dvrColourPath::Avx2, dvrColourPath::Ssse3})
      if (Supported(p)) return p;
    return dvrColourPath::Table;
  }();
  return best;
}

// The chosen path; -1 until one is set: the best the processor has.
std::atomic<int> g_path{-1};

template <bool Bgr>
void Row(const uint8_t* src, uint8_t* dst, int pairs) {
  const int chosen = g_path.load(std::memory_order_relaxed);
  switch (chosen < 0 ? Best() : static_cast<dvrColourPath>(chosen)) {
#if DVR_COLOUR_SIMD
    case dvrColourPath::Avx512: ConvertRowAvx512<Bgr>(src, dst, pairs); return;
    case dvrColourPath::Avx2: ConvertRowAvx2<Bgr>(src, dst, pairs); return;
    case dvrColourPath::Ssse3: ConvertRowSsse3<Bgr>(src, dst, pairs); return;
#endif
    default:
      if (Bgr)
        ConvertRow<2, 0>(src, dst, pairs);
      else
        ConvertRow<0, 2>(src, dst, pairs);
  }
}

}  // namespace

dvrYuvTables g_yuvTables = BuildTables();

void InitYuvTables() { g_yuvTables = BuildTables(); }

bool HasColourPath(dvrColourPath path) { return Supported(path); }

dvrColourPath BestColourPath() { return Best(); }

bool SetColourPath(dvrColourPath path) {
  if (!Supported(path)) return false;
  g_path = static_cast<int>(path);
  return true;
}

void SetColourFastPath(bool enabled) { g_path = enabled ? -1 : static_cast<int>(dvrColourPath::Table); }

void UyvyToRgb24(const uint8_t* source, uint8_t* destination, int width, int height) {
  if (!source || !destination || width < 2 || height < 1) return;
  const int pairs = width / 2;
  const std::size_t srcStride = static_cast<std::size_t>(width) * 2, dstStride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) Row<false>(source + y * srcStride, destination + y * dstStride, pairs);
}

void UyvyToRgb24Flipped(const uint8_t* source, uint8_t* destination, int width, int height) {
  if (!source || !destination || width < 2 || height < 1) return;
  const int pairs = width / 2;
  const std::size_t srcStride = static_cast<std::size_t>(width) * 2, dstStride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y)
    Row<true>(source + static_cast<std::size_t>(height - 1 - y) * srcStride, destination + y * dstStride, pairs);
}

void UyvyToYuv420(const uint8_t* source, int width, int height, uint8_t* const planes[3], const int strides[3]) {
  if (!source || !planes || !strides || width < 2 || height < 2) return;
  const std::size_t srcStride = static_cast<std::size_t>(width) * 2;
  const int chosen = g_path.load(std::memory_order_relaxed);
  const dvrColourPath path = chosen < 0 ? Best() : static_cast<dvrColourPath>(chosen);
  for (int row = 0; row + 1 < height; row += 2) {
    const uint8_t* a = source + row * srcStride;
    const uint8_t* b = a + srcStride;
    uint8_t* y0 = planes[0] + static_cast<std::ptrdiff_t>(row) * strides[0];
    uint8_t* y1 = y0 + strides[0];
    uint8_t* u = planes[1] + static_cast<std::ptrdiff_t>(row / 2) * strides[1];
    uint8_t* v = planes[2] + static_cast<std::ptrdiff_t>(row / 2) * strides[2];
    int x = 0;
#if DVR_COLOUR_SIMD
    if (path >= dvrColourPath::Avx2) x = Yuv420RowsAvx2(a, b, y0, y1, u, v, width & ~1);
#endif
    for (; x + 1 < width; x += 2) {
      const uint8_t* p = a + 2 * x;
      const uint8_t* q = b + 2 * x;
      y0[x] = p[1];
      y0[x + 1] = p[3];
      y1[x] = q[1];
      y1[x + 1] = q[3];
      u[x / 2] = static_cast<uint8_t>((p[0] + q[0] + 1) >> 1);
      v[x / 2] = static_cast<uint8_t>((p[2] + q[2] + 1) >> 1);
    }
  }
}
