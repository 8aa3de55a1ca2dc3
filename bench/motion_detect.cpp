// DetectMotion in microseconds per picture across picture sizes, beside a memcpy of the picture
// measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "capture/image_buffers.h"
#include "capture/motion.h"

namespace {
volatile int g_sink;
}

int main() {
  const int sizes[][2] = {{176, 144}, {180, 144}, {352, 288}, {320, 240}, {640, 480}, {704, 576}, {720, 576}, {1920, 1080}};
  std::mt19937 rng(1);
  for (const auto& s : sizes) {
    dvrImageBuffers b;
    if (!b.Init(s[0], s[1], DVR_PIXEL_UYVY, 2)) return 1;
    uint8_t* p = b.GetBuffer(0);
    for (size_t i = 0; i < b.GetPictureBytes(); ++i) p[i] = static_cast<uint8_t>(rng());
    std::vector<uint8_t> copy(b.GetPictureBytes());
    const int calls = 400;
    double best = 1e300, bestCopy = 1e300;
    for (int round = 0; round < 5; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; ++i) g_sink = b.DetectMotion(2, 4, 8, 5, 7);
      auto t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; ++i) {
        std::memcpy(copy.data(), p, copy.size());
        g_sink = copy[i % copy.size()];
      }
      auto t2 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count() / calls);
      bestCopy = std::min(bestCopy, std::chrono::duration<double, std::micro>(t2 - t1).count() / calls);
    }
    std::printf("DetectMotion %4dx%-4d %8.2f us per picture; memcpy of the picture %8.2f us (%.2fx)\n", s[0], s[1], best,
                bestCopy, best / bestCopy);
  }
  return 0;
}
