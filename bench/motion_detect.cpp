// The motion kernel in microseconds per picture across picture sizes, beside the scalar kernel
// measured in the same run: with both pictures in the cache (the same picture tested again and
// again) and with both flushed to memory before every test (a camera's pictures after the other
// cameras' work, as in the recorder).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "capture/motion.h"

namespace {

volatile int g_sink;

using Kernel = int32_t (*)(const uint8_t*, const uint8_t*, int, int, int, int, const uint8_t*, uint8_t*, int, int, int,
                           int, int*, int*);

void Flush(const std::vector<uint8_t>& v) {
#if defined(__SSE2__)
  for (size_t i = 0; i < v.size(); i += 64) _mm_clflush(v.data() + i);
  _mm_mfence();
#endif
}

struct Times {
  double hot, cold;
};

// Best of five rounds, in us per picture.
Times Measure(Kernel kernel, const std::vector<uint8_t>& cur, const std::vector<uint8_t>& ref, int w, int h, int bpp) {
  uint8_t grid[DVR_GRID_CELLS];
  auto run = [&] {
    g_sink = kernel(cur.data(), ref.data(), w, h, bpp, bpp == 2 ? 1 : 0, nullptr, grid, 4, 8, 5, 7, nullptr, nullptr);
  };
  Times best{1e300, 1e300};
  for (int round = 0; round < 5; ++round) {
    const int calls = 200;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) run();
    auto t1 = std::chrono::steady_clock::now();
    best.hot = std::min(best.hot, std::chrono::duration<double, std::micro>(t1 - t0).count() / calls);
    double cold = 0;
    const int coldCalls = 40;
    for (int i = 0; i < coldCalls; ++i) {
      Flush(cur);
      Flush(ref);
      auto a = std::chrono::steady_clock::now();
      run();
      auto z = std::chrono::steady_clock::now();
      cold += std::chrono::duration<double, std::micro>(z - a).count();
    }
    best.cold = std::min(best.cold, cold / coldCalls);
  }
  return best;
}

}  // namespace

int main() {
  struct Size {
    int w, h, bpp;
  } sizes[] = {{176, 144, 2}, {180, 144, 2}, {352, 288, 2},   {320, 240, 2}, {640, 480, 2},
               {704, 576, 2}, {720, 576, 2}, {1920, 1080, 2}, {352, 288, 3}, {640, 480, 3}};
  std::mt19937 rng(1);
  std::printf("%-16s %23s %23s %15s\n", "picture", "cached: ours / scalar", "flushed: ours / scalar",
              "ratio (cached, flushed)");
  for (const Size& s : sizes) {
    std::vector<uint8_t> cur(static_cast<size_t>(s.w) * s.h * s.bpp), ref(cur.size());
    for (auto& v : cur) v = static_cast<uint8_t>(rng());
    for (auto& v : ref) v = static_cast<uint8_t>(rng());
    const Times ours = Measure(MotionKernel, cur, ref, s.w, s.h, s.bpp);
    const Times scalar = Measure(MotionKernelScalar, cur, ref, s.w, s.h, s.bpp);
    std::printf("%4dx%-4d %-6s %9.2f / %7.2f us %10.2f / %7.2f us %8.2f %6.2f\n", s.w, s.h,
                s.bpp == 2 ? "UYVY" : "RGB24", ours.hot, scalar.hot, ours.cold, scalar.cold, ours.hot / scalar.hot,
                ours.cold / scalar.cold);
  }
  return 0;
}
