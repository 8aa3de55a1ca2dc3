// The baselines of the encoding benchmarks: libavcodec's MPEG-4 encoder driven directly, on the
// test board's pictures, converted from UYVY and encoded on one thread without our wrapper.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/cpu_time.h"
#include "capture/board.h"
#include "capture/capture_thread.h"
#include "capture/colour.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"

namespace dvrbench {

// The bit rate our compressor opens its encoder with for a quality, a width and a key interval.
inline int64_t RecorderBitRate(int quality, int width, int keyInterval) {
  return static_cast<int64_t>(quality) * width * (keyInterval <= 1 ? 180 : 40);
}

// An encoder context as the recorder opens one: every gop-th picture a key frame, one thread, the
// bit rate capped so that no picture outgrows a stored frame; or, coarsest, the recorder's fallback
// for pictures the rate control cannot fit: intra pictures at the coarsest quantiser.
inline AVCodecContext* OpenRawEncoder(int w, int h, int gop, int64_t bitRate, bool coarsest = false) {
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
  if (coarsest) {
    ctx->gop_size = 1;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 31;
    ctx->rc_buffer_size = 0;
    ctx->rc_max_rate = 0;
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) std::exit(1);
  return ctx;
}

// A YUV 4:2:0 picture of w x h for the encoder.
inline AVFrame* AllocPicture(int w, int h) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = w;
  frame->height = h;
  av_frame_get_buffer(frame, 0);
  return frame;
}

// One encoder with its test board and pictures; Encode sends the converted frame and drops the packets.
struct RawEncoder {
  RawEncoder(int w, int h, int gop, int64_t bitRate)
      : ctx(OpenRawEncoder(w, h, gop, bitRate)), frame(AllocPicture(w, h)), packet(av_packet_alloc()) {
    pictures.Init(w, h, DVR_PIXEL_UYVY, 2);
  }
  ~RawEncoder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
  RawEncoder(const RawEncoder&) = delete;
  RawEncoder& operator=(const RawEncoder&) = delete;
  void Encode() {
    frame->pts = pts++;
    avcodec_send_frame(ctx, frame);
    while (avcodec_receive_packet(ctx, packet) == 0) av_packet_unref(packet);
  }
  dvrImageBuffers pictures;
  dvrBoard board;
  AVCodecContext* ctx;
  AVFrame* frame;
  AVPacket* packet;
  int64_t pts = 0;
};

// CPU seconds per encoded picture, converted from UYVY by the recorder's own conversion, with a key
// frame every gop pictures and the bit rate capped the way our encoder caps it. Without countFill the
// test board's filling of each picture is left out of the count; with copyIn each picture is first
// copied into a buffer of the encoder's own, as an encoder that takes another camera's picture does.
inline double RawEncodeCpuPerFrame(int w, int h, int frames, int gop, int64_t bitRate, bool countFill = true,
                                   bool copyIn = false) {
  RawEncoder e(w, h, gop, bitRate);
  std::vector<uint8_t> own(copyIn ? static_cast<size_t>(w) * h * 2 : 0);
  double cpu = 0;
  for (int i = 0; i < frames; ++i) {
    const double f0 = ThreadCpuSeconds();
    e.board.GetImage(0, &e.pictures);
    const double c0 = countFill ? f0 : ThreadCpuSeconds();
    const uint8_t* picture = e.pictures.GetBuffer(0);
    if (copyIn) {
      std::memcpy(own.data(), picture, own.size());
      picture = own.data();
    }
    av_frame_make_writable(e.frame);
    // The recorder's own conversion, as its encoder converts.
    UyvyToYuv420(picture, w, h, e.frame->data, e.frame->linesize);
    e.Encode();
    cpu += ThreadCpuSeconds() - c0;
  }
  return cpu / frames;
}

// The fair baseline of the recording road: `threads` threads, each with its own encoder and the
// test board's pictures of its own input, paced like a capture thread at `rate` pictures a second
// and converted from UYVY by the recorder's own conversion, then encoded straight through
// libavcodec: no lock, no store, and no motion test unless `motionTest`, which tests each picture
// as a capture thread does before it encodes it (its CPU counted apart). Measured over `seconds`
// after a warm-up second; the board's filling of the pictures is counted on neither side.
struct PacedEncodeResult {
  double cpuPerFrame = 0;      // process CPU seconds per encoded picture, without the motion test
  double motionPerFrame = 0;   // CPU seconds of the motion test of one picture (with motionTest)
  double fpsPerThread = 0;     // pictures encoded per thread-second
  long frames = 0;
};

inline PacedEncodeResult PacedRawEncode(int w, int h, int threads, int rate, double seconds, int gop,
                                        int64_t bitRate, bool motionTest = false) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> measuring{false}, stop{false};
  std::atomic<long> frames{0};
  std::atomic<int64_t> fillNs{0}, motionNs{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      RawEncoder e(w, h, gop, bitRate);
      Clock::time_point due = Clock::now();
      while (!stop.load()) {
        const double f0 = ThreadCpuSeconds();
        e.board.GetImage(t, &e.pictures);
        fillNs += static_cast<int64_t>((ThreadCpuSeconds() - f0) * 1e9);
        if (motionTest) {
          // The camera's test with its default parameters; a picture with motion is the new reference.
          const double m0 = ThreadCpuSeconds();
          if (e.pictures.DetectMotion(2, 4, 8, 5, 7) != 0) e.pictures.StoreReference();
          if (measuring.load()) motionNs += static_cast<int64_t>((ThreadCpuSeconds() - m0) * 1e9);
        }
        av_frame_make_writable(e.frame);
        UyvyToYuv420(e.pictures.GetBuffer(DVR_BUF_CURRENT), w, h, e.frame->data, e.frame->linesize);
        e.Encode();
        if (measuring.load()) ++frames;
        due = dvrCaptureThread::NextDue(due, Clock::now(), rate);
        std::this_thread::sleep_until(due);
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t fill0 = fillNs.load();
  const double c0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  measuring = false;
  const double cpu = ProcessCpuSeconds() - c0 - (fillNs.load() - fill0) / 1e9;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  for (auto& th : pool) th.join();
  PacedEncodeResult r;
  r.frames = frames.load();
  r.motionPerFrame = r.frames ? motionNs.load() / 1e9 / r.frames : 0;
  r.cpuPerFrame = r.frames ? cpu / r.frames - r.motionPerFrame : 0;
  r.fpsPerThread = r.frames / wall / threads;
  return r;
}

}  // namespace dvrbench
