// The test board's picture (GetImage of the "Null" board, 352x288 UYVY) in ns per picture, beside
// the same pattern written one byte at a time and a plain copy of its bytes, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/best_of.h"
#include "capture/board.h"
#include "capture/image_buffers.h"

namespace {

volatile uint8_t g_sink;

// Best of seven rounds, in ns per call.
double TimeNs(const std::function<void()>& f, int calls) { return BestSecondsPerCall(f, calls, 7) * 1e9; }

}  // namespace

int main() {
  dvrImageBuffers buffers;
  if (!buffers.Init(352, 288, DVR_PIXEL_UYVY, 2)) return 1;
  dvrBoard board;
  uint8_t* picture = buffers.GetBuffer(0);
  const size_t n = static_cast<size_t>(dvrBoard::kPatternRows) * dvrBoard::kPatternRowBytes;
  std::vector<uint8_t> source(n, 7);
  const int calls = 20000;
  int r = 0;
  const double bytewise = TimeNs(
      [&] {
        r = (r + 37) % dvrBoard::kPatternOffsets;
        for (size_t k = 0; k < n; ++k) picture[k] = static_cast<uint8_t>((k % dvrBoard::kPatternRowBytes + r) & 0xFF);
        g_sink = picture[n - 1];
      },
      calls);
  const double ours = TimeNs(
      [&] {
        board.GetImage(0, &buffers);
        g_sink = picture[n - 1];
      },
      calls);
  const double copy = TimeNs(
      [&] {
        std::memcpy(picture, source.data(), n);
        g_sink = picture[n - 1];
      },
      calls);
  std::printf("test pattern of %zu bytes: GetImage %.0f ns; byte by byte %.0f ns (%.2fx); memcpy %.0f ns (%.2fx)\n", n,
              ours, bytewise, ours / bytewise, copy, ours / copy);
  return 0;
}
