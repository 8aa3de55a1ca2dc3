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


// The rest of one colour, shifted: the per-pair chroma products spread to both pixels of a pair.
__attribute__((target("avx2"))) inline __m256i Rest256(__m256i c, __m256i coeff, __m256i yl0, __m256i yl1) {
  const __m256i perPair = _mm256_madd_epi16(c, coeff);
  const __m256i d0 = _mm256_shuffle_epi32(perPair, _MM_SHUFFLE(1, 1, 0, 0));
  const __m256i d1 = _mm256_shuffle_epi32(perPair, _MM_SHUFFLE(3, 3, 2, 2));
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(yl0, d0), 16),
                            _mm256_srai_epi32(_mm256_add_epi32(yl1, d1), 16));
}

// The same on 16 pixels: each 128-bit half holds four pixel pairs and is worked like the above.
template <bool Bgr>
__attribute__((target("avx2"))) void ConvertRowAvx2(const uint8_t* src, uint8_t* dst, int pairs) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i lumaBias = _mm256_set1_epi16(16);
  const __m256i chromaBias = _mm256_set1_epi16(128);
  const __m256i lumaRest = _mm256_set1_epi16(10773);
  const __m256i redRest = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(-26475) << 16));
  const __m256i greenRest = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(12257) << 16) |
                                                                   (static_cast<uint32_t>(-25675) & 0xFFFF)));
  const __m256i blueRest = _mm256_set1_epi32(1129);
  const __m256i lowWord = _mm256_set1_epi32(0xFFFF);
  const __m256i rg0 = _mm256_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10, 0, 1, -1, 2, 3, -1, 4, 5,
                                       -1, 6, 7, -1, 8, 9, -1, 10);
  const __m256i b0 = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0, -1, -1, 1,
                                      -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m256i rg1 = _mm256_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 11, -1, 12, 13,
                                       -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i b1 = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, -1, -1, 6,
                                      -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  int p = 0;
  for (; p + 8 <= pairs; p += 8, src += 32, dst += 48) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i y = _mm256_sub_epi16(_mm256_srli_epi16(in, 8), lumaBias);
    const __m256i c = _mm256_sub_epi16(_mm256_and_si256(in, lowBytes), chromaBias);
    const __m256i u1 = _mm256_and_si256(c, lowWord);
    const __m256i uDup = _mm256_or_si256(u1, _mm256_slli_epi32(u1, 16));
    const __m256i v1 = _mm256_srli_epi32(c, 16);
    const __m256i vDup = _mm256_or_si256(v1, _mm256_slli_epi32(v1, 16));
    const __m256i lo = _mm256_mullo_epi16(y, lumaRest), hi = _mm256_mulhi_epi16(y, lumaRest);
    const __m256i yl0 = _mm256_unpacklo_epi16(lo, hi), yl1 = _mm256_unpackhi_epi16(lo, hi);
    const __m256i r = _mm256_add_epi16(_mm256_add_epi16(y, _mm256_add_epi16(vDup, vDup)), Rest256(c, redRest, yl0, yl1));
    const __m256i g = _mm256_add_epi16(_mm256_sub_epi16(y, vDup), Rest256(c, greenRest, yl0, yl1));
    const __m256i b = _mm256_add_epi16(_mm256_add_epi16(y, _mm256_add_epi16(uDup, uDup)), Rest256(c, blueRest, yl0, yl1));
    const __m256i first = _mm256_packus_epi16(Bgr ? b : r, Bgr ? b : r);
    const __m256i third = _mm256_packus_epi16(Bgr ? r : b, Bgr ? r : b);
    const __m256i rg = _mm256_unpacklo_epi8(first, _mm256_packus_epi16(g, g));
    const __m256i o0 = _mm256_or_si256(_mm256_shuffle_epi8(rg, rg0), _mm256_shuffle_epi8(third, b0));
    const __m256i o1 = _mm256_or_si256(_mm256_shuffle_epi8(rg, rg1), _mm256_shuffle_epi8(third, b1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(o0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_castsi256_si128(o1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_extracti128_si256(o0, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 40), _mm256_extracti128_si256(o1, 1));
  }
  if (p < pairs) ConvertRowSsse3<Bgr>(src, dst, pairs - p);
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

std::atomic<bool> g_fastPath{true};

#if DVR_COLOUR_SIMD
#endif

template <bool Bgr>
void Row(const uint8_t* src, uint8_t* dst, int pairs) {
#if DVR_COLOUR_SIMD
  if (g_fastPath.load(std::memory_order_relaxed)) {
    if (HaveAvx2()) {
      ConvertRowAvx2<Bgr>(src, dst, pairs);
      return;
    }
    if (HaveSsse3()) {
      ConvertRowSsse3<Bgr>(src, dst, pairs);
      return;
    }
  }
#endif
  if (Bgr)
    ConvertRow<2, 0>(src, dst, pairs);
  else
    ConvertRow<0, 2>(src, dst, pairs);
}

}  // namespace

dvrYuvTables g_yuvTables = BuildTables();

void InitYuvTables() { g_yuvTables = BuildTables(); }

void SetColourFastPath(bool enabled) { g_fastPath = enabled; }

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
