// Colour conversion and scaling of a 704 x 576 picture, in ns per source pixel, beside a memcpy
// of the same RGB24 bytes measured in the same run; the encoder's 4:2:0 input beside libswscale's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "bench/best_of.h"
#include "capture/colour.h"
#include "capture/image_buffers.h"

namespace {

// Best of several rounds, in ns per call.
double TimeNs(const std::function<void()>& f, int calls) { return BestSecondsPerCall(f, calls, 7) * 1e9; }

// Each timed lambda stores one byte of its output in this volatile byte, so the compiler cannot
// drop the conversion or copy as unused work.
volatile uint8_t g_sink;

}  // namespace

int main() {
  // This runs once before any timing, so its cost falls outside every measured call.
  InitYuvTables();
  // Every figure is divided by these 405504 pixels, including the scale from the 352 x 288 source.
  const int w = 704, h = 576, pixels = w * h;
  dvrImageBuffers big, small;
  // If either buffer set fails to initialise, the program exits with status 1 before anything is
  // timed.
  if (!big.Init(w, h, DVR_PIXEL_UYVY, 2) || !small.Init(w / 2, h / 2, DVR_PIXEL_UYVY, 2)) return 1;
  for (dvrImageBuffers* b : {&big, &small}) {
    uint8_t* p = b->GetBuffer(0);
    // A fixed arithmetic pattern gives each picture varied bytes that are the same on every run.
    for (size_t i = 0; i < b->GetPictureBytes(); ++i) p[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  }
  // RGB24 takes 3 bytes a pixel, so src and dst are 1216512 bytes each.
  std::vector<uint8_t> src(static_cast<size_t>(pixels) * 3, 1), dst(static_cast<size_t>(pixels) * 3);
  // half holds a 352 x 288 RGB24 picture (a quarter of the bytes, 304128), and full holds a 704 x
  // 576 one.
  std::vector<uint8_t> half(static_cast<size_t>(pixels) * 3 / 4), full(static_cast<size_t>(pixels) * 3);
  const uint8_t* uyvy = big.GetBuffer(0);
  const int calls = 60;

  const double copy = TimeNs([&] { std::memcpy(dst.data(), src.data(), dst.size()); g_sink = dst[7]; }, calls);
  std::printf("baseline memcpy of %d bytes: %.3f ns per pixel (%.1f us)\n", pixels * 3, copy / pixels, copy / 1000);
  auto print = [&](const char* name, double ns) {
    std::printf("%-40s %.3f ns per 704x576 pixel, %.2fx the copy\n", name, ns / pixels, ns / copy);
  };
  const struct {
    dvrColourPath path;
    const char* name;
  } paths[] = {{dvrColourPath::Table, "UyvyToRgb24 704x576, table path"},
               {dvrColourPath::Ssse3, "UyvyToRgb24 704x576, SSSE3 path"},
               {dvrColourPath::Avx2, "UyvyToRgb24 704x576, AVX2 path"},
               {dvrColourPath::Avx512, "UyvyToRgb24 704x576, AVX-512 path"}};
  for (const auto& p : paths) {
    // A path the processor lacks is reported and skipped instead of being timed.
    if (!SetColourPath(p.path)) {
      std::printf("%-40s (not on this processor)\n", p.name);
      continue;
    }
    print(p.name, TimeNs([&] { UyvyToRgb24(uyvy, dst.data(), w, h); g_sink = dst[7]; }, calls));
  }
  // The fastest-path row is timed after this call.
  SetColourFastPath(true);
  print("UyvyToRgb24 704x576 (fastest path)",
        TimeNs([&] { UyvyToRgb24(uyvy, dst.data(), w, h); g_sink = dst[7]; }, calls));
  print("UyvyToRgb24Flipped 704x576",
        TimeNs([&] { UyvyToRgb24Flipped(uyvy, dst.data(), w, h); g_sink = dst[7]; }, calls));
  // The encoder's input: UYVY to planar 4:2:0, ours beside libswscale's.
  AVFrame* planar = av_frame_alloc();
  planar->format = AV_PIX_FMT_YUV420P;
  planar->width = w;
  planar->height = h;
  // If the planar frame gets no buffers, the program exits with status 1.
  if (av_frame_get_buffer(planar, 0) < 0) return 1;
  SwsContext* sws =
      sws_getContext(w, h, AV_PIX_FMT_UYVY422, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  // UYVY is packed into a single plane of 2 bytes a pixel, so only the first pointer and stride
  // are set (704 * 2 = 1408 bytes a row).
  const uint8_t* swsSource[4] = {uyvy, nullptr, nullptr, nullptr};
  const int swsStride[4] = {w * 2, 0, 0, 0};
  uint8_t* const* planes = planar->data;
  const int* strides = planar->linesize;
  // Both converters write into the same planar frame, so they fill the same destination memory.
  const double ours420 = TimeNs([&] { UyvyToYuv420(uyvy, w, h, planes, strides); g_sink = planes[1][7]; }, calls);
  const double sws420 =
      TimeNs([&] { sws_scale(sws, swsSource, swsStride, 0, h, planes, strides); g_sink = planes[1][7]; }, calls);
  std::printf("%-40s %.3f ns per 704x576 pixel, %.2fx the copy; libswscale %.3f ns (ours %.2fx of it)\n",
              "UyvyToYuv420 704x576", ours420 / pixels, ours420 / copy, sws420 / pixels, ours420 / sws420);
  sws_freeContext(sws);
  av_frame_free(&planar);
  // Both scales are still divided by the 704 x 576 pixel count, so their rows compare directly
  // with the conversions.
  print("Scale 704x576 -> 352x288 (RGB24)",
        TimeNs([&] { big.Scale(w / 2, h / 2, half.data(), DVR_PIXEL_RGB24); g_sink = half[7]; }, calls));
  print("Scale 352x288 -> 704x576 (RGB24)",
        TimeNs([&] { small.Scale(w, h, full.data(), DVR_PIXEL_RGB24); g_sink = full[7]; }, calls));
  return 0;
}
