// Decoding one 640 x 480 snapshot as the HTTP board does it (size check, a fresh decoder, RGB24
// conversion), beside the same work done plainly with libavcodec and libswscale (a fresh decoder,
// a full-range conversion to RGB24 into a picture of its own), measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "bench/best_of.h"
#include "capture/http_board.h"

namespace {

// The best of the rounds BestSecondsPerCall runs by default, converted to microseconds per call.
double TimeUs(const std::function<void()>& f, int calls) { return BestSecondsPerCall(f, calls) * 1e6; }

// A JPEG picture of a moving-gradient test pattern.
std::vector<uint8_t> MakeJpeg(int w, int h) {
  // An empty result means the encode failed, and main then exits with status 1.
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  // With no MJPEG encoder the context stays null, and the function returns the empty vector.
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) return out;
  ctx->width = w;
  ctx->height = h;
  // YUVJ420P is full-range 4:2:0, the range a JPEG carries.
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ctx->time_base = {1, 25};
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  // The frees at the end run whether or not the open succeeded, and the free calls accept null
  // pointers.
  if (avcodec_open2(ctx, codec, nullptr) == 0 && f && p) {
    f->format = ctx->pix_fmt;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f, 32) == 0) {
      // Luma is (x*3 + y*5) & 0xFF, so at x=10, y=4 it is 50; the chroma planes are half the width
      // and half the height.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>((x * 3 + y * 5) & 0xFF);
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
          f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(x & 0xFF);
          f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(y & 0xFF);
        }
      // The packet is copied out only if both the send and the receive succeed; otherwise the
      // function returns the empty vector.
      if (avcodec_send_frame(ctx, f) == 0 && avcodec_receive_packet(ctx, p) == 0)
        out.assign(p->data, p->data + p->size);
    }
  }
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace

int main() {
  const std::vector<uint8_t> jpeg = MakeJpeg(640, 480);
  if (jpeg.empty()) return 1;

  dvrRgbPicture picture;
  // Every call decodes the same snapshot into the same picture, 50 calls a round.
  const double ours = TimeUs([&] { dvrHttpBoard::DecodeJpeg(jpeg.data(), jpeg.size(), 4096, picture); }, 50);
  // A wrong width means the decode failed, so the program exits rather than report a failed
  // decode's time.
  if (picture.width != 640) return 1;

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  std::vector<uint8_t> plain;
  int plainWidth = 0;
  const double base = TimeUs(
      [&] {
        // A new context every call counts the decoder's set-up in each measurement, as the board's
        // fresh decoder does.
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        AVPacket* p = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        AVFrame* rgb = av_frame_alloc();
        if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(p, static_cast<int>(jpeg.size())) == 0) {
          std::memcpy(p->data, jpeg.data(), jpeg.size());
          avcodec_send_packet(ctx, p);
          // Sending a null packet flushes the decoder, so the single frame can be received at
          // once.
          avcodec_send_packet(ctx, nullptr);
          if (avcodec_receive_frame(ctx, f) == 0) {
            // The JPEG's full-range YUV, as the board converts it.
            const bool full = f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
            // A YUVJ420P frame is described to libswscale as YUV420P, and its full range is passed
            // separately through sws_setColorspaceDetails.
            const AVPixelFormat src = f->format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P
                                                                       : static_cast<AVPixelFormat>(f->format);
            SwsContext* sws = sws_getContext(f->width, f->height, src, f->width, f->height, AV_PIX_FMT_RGB24,
                                             SWS_BILINEAR, nullptr, nullptr, nullptr);
            const int* k = sws_getCoefficients(SWS_CS_ITU601);
            // The arguments are source range, destination range 1 (full), brightness 0, and
            // contrast and saturation 1<<16, which is 1.0 in 16.16 fixed point.
            sws_setColorspaceDetails(sws, k, full ? 1 : 0, k, 1, 0, 1 << 16, 1 << 16);
            rgb->format = AV_PIX_FMT_RGB24;
            rgb->width = f->width;
            rgb->height = f->height;
            // The result is kept only when the context exists, the RGB frame got its buffer and
            // all rows were converted.
            if (sws && av_frame_get_buffer(rgb, 32) == 0 &&
                sws_scale(sws, f->data, f->linesize, 0, f->height, rgb->data, rgb->linesize) == f->height) {
              // Rows are copied one at a time because the RGB frame's linesize may exceed the
              // packed 640 * 3 = 1920 bytes.
              const size_t row = static_cast<size_t>(f->width) * 3;
              plain.resize(row * f->height);
              for (int y = 0; y < f->height; ++y) std::memcpy(plain.data() + row * y, rgb->data[0] + rgb->linesize[0] * y, row);
              plainWidth = f->width;
            }
            // The scaler is freed inside every call, so its creation and release are part of the
            // measured time.
            sws_freeContext(sws);
          }
        }
        av_frame_free(&rgb);
        av_frame_free(&f);
        av_packet_free(&p);
        avcodec_free_context(&ctx);
      },
      50);
  // A wrong width means the plain decode failed, and the program exits with status 1.
  if (plainWidth != 640) return 1;

  std::printf("JPEG 640 x 480 (%zu bytes) to RGB24, as the HTTP board decodes it: %.1f us\n", jpeg.size(), ours);
  std::printf("the same done plainly: fresh decoder, libswscale to RGB24 (plain): %.1f us\n", base);
  std::printf("ratio (ours/plain): %.2f\n", ours / base);
  return 0;
}
