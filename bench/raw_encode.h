// The baseline of the encoding benchmarks: libavcodec's MPEG-4 encoder driven directly, on the
// test board's pictures, converted from UYVY and encoded on one thread without our wrapper.
#pragma once
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "capture/board.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"

namespace dvrbench {

// CPU seconds of the calling thread (other threads of the process do not count).
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// CPU seconds per encoded picture, with a key frame every gop pictures and the bit rate capped
// the way our encoder caps it. Without countFill the test board's filling of each picture is left
// out of the count.
inline double RawEncodeCpuPerFrame(int w, int h, int frames, int gop, int64_t bitRate, bool countFill = true) {
  dvrImageBuffers pictures;
  pictures.Init(w, h, DVR_PIXEL_UYVY, 2);
  dvrBoard board;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = w;
  ctx->height = h;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->gop_size = gop;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  ctx->rc_buffer_size = DVR_MAX_STORED_PICTURE * 8;
  ctx->rc_max_rate = static_cast<int64_t>(DVR_MAX_STORED_PICTURE) * 8 * 25;
  ctx->bit_rate = std::min<int64_t>(bitRate, ctx->rc_max_rate);
  if (avcodec_open2(ctx, codec, nullptr) < 0) std::exit(1);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = w;
  frame->height = h;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  SwsContext* sws =
      sws_getContext(w, h, AV_PIX_FMT_UYVY422, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  double cpu = 0;
  for (int i = 0; i < frames; ++i) {
    const double f0 = ThreadCpuSeconds();
    board.GetImage(0, &pictures);
    const double c0 = countFill ? f0 : ThreadCpuSeconds();
    const uint8_t* src[4] = {pictures.GetBuffer(0), nullptr, nullptr, nullptr};
    const int stride[4] = {w * 2, 0, 0, 0};
    av_frame_make_writable(frame);
    sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
    frame->pts = i;
    avcodec_send_frame(ctx, frame);
    while (avcodec_receive_packet(ctx, packet) == 0) av_packet_unref(packet);
    cpu += ThreadCpuSeconds() - c0;
  }
  cpu /= frames;
  sws_freeContext(sws);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return cpu;
}

}  // namespace dvrbench
