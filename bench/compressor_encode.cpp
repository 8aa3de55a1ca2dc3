// MPEG-4 encode through our compressor beside libavcodec driven directly with the same settings
// on the same frames, doing the same work: the recorder's own UYVY conversion, and after a picture
// the rate control cannot fit, the same run of intra pictures at the coarsest quantiser (ms per
// frame, ratio ours/plain), the frame sizes against the store's limit, and our decode to the RGB24
// picture a playback or client camera's window reads beside a direct decode and one conversion.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "bench/raw_encode.h"
#include "capture/colour.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

std::vector<std::vector<uint8_t>> MakeFrames(int w, int h, int content, int n) {
  std::vector<std::vector<uint8_t>> frames(n, std::vector<uint8_t>(static_cast<size_t>(w) * h * 2));
  std::mt19937 rng(42);
  for (int i = 0; i < n; ++i) {
    uint8_t* p = frames[i].data();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; x += 2, p += 4) {
        if (content == 0) {
          p[0] = 128, p[1] = 90, p[2] = 128, p[3] = 90;
        } else if (content == 1) {
          // Bars and a ramp moving 4 pixels a frame, a bright block moving down.
          const int xs = x + 4 * i;
          const bool block = y >= (i * 5) % (h - 48) && y < (i * 5) % (h - 48) + 48 && x >= w / 3 && x < w / 3 + 64;
          const uint8_t l = block ? 235 : static_cast<uint8_t>(16 + ((xs / 32) % 2) * 80 + (xs % 128));
          p[0] = static_cast<uint8_t>(64 + (xs % 128)), p[1] = l, p[2] = static_cast<uint8_t>(192 - y % 128),
          p[3] = l;
        } else {
          for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(rng());
        }
      }
  }
  return frames;
}

struct Result {
  double msPerFrame = 0;
  std::vector<int> sizes;
};

// Our compressor on a UYVY buffer set.
struct OursEncoder {
  dvrImageBuffers b;
  std::unique_ptr<dvrFmpgCompressor> c;
  OursEncoder(int w, int h) {
    b.Init(w, h, DVR_PIXEL_UYVY, 2);
    c = std::make_unique<dvrFmpgCompressor>(&b, DVR_COMPRESS_ENCODE);
    c->SetKeyInterval(1);
    c->SetQuality(80);
    c->Open();
  }
  void Load(const std::vector<uint8_t>& f) { std::memcpy(b.GetBuffer(0), f.data(), f.size()); }
  int Encode() { return c->Encode() ? b.GetCompressedSize() : -1; }
};

// Pictures that go to the coarse encoder after one the rate control could not fit, as ours.
constexpr int kCoarseRun = 25;

AVCodecContext* OpenMpeg4(int w, int h, bool coarse) {
  return dvrbench::OpenRawEncoder(w, h, 1, static_cast<int64_t>(80) * w * 180, coarse);
}

// libavcodec with the settings our encoder uses, without our wrapper.
struct RawEncoder {
  int w, h;
  AVCodecContext* ctx = nullptr;
  AVCodecContext* coarse = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  std::vector<uint8_t> picture, out;
  int64_t pts = 0;
  int coarseLeft = 0;
  int coarseFrames = 0;
  RawEncoder(int width, int height) : w(width), h(height) {
    ctx = OpenMpeg4(w, h, false);
    frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    av_frame_get_buffer(frame, 0);
    pkt = av_packet_alloc();
    picture.resize(static_cast<size_t>(w) * h * 2);
    out.resize(DVR_MAX_COMPRESSED_SIZE);
  }
  ~RawEncoder() {
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&coarse);
    avcodec_free_context(&ctx);
  }
  void Load(const std::vector<uint8_t>& f) { std::memcpy(picture.data(), f.data(), f.size()); }
  // The packet's size when it fits a stored frame (copied out), else -1.
  int Take(AVCodecContext* c) {
    int size = -1;
    if (avcodec_receive_packet(c, pkt) == 0) {
      if (pkt->size <= DVR_MAX_STORED_PICTURE) {
        std::memcpy(out.data(), pkt->data, pkt->size);
        size = pkt->size;
      }
      av_packet_unref(pkt);
    }
    return size;
  }
  int EncodeCoarse() {
    if (!coarse) coarse = OpenMpeg4(w, h, true);
    frame->pict_type = AV_PICTURE_TYPE_I;
    frame->quality = FF_QP2LAMBDA * 31;
    avcodec_send_frame(coarse, frame);
    const int size = Take(coarse);
    if (size > 0) ++coarseFrames;
    return size;
  }
  int Encode() {
    av_frame_make_writable(frame);
    UyvyToYuv420(picture.data(), w, h, frame->data, frame->linesize);
    frame->pts = pts++;
    if (coarseLeft > 0) {
      --coarseLeft;
      return EncodeCoarse();
    }
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    frame->quality = 0;
    avcodec_send_frame(ctx, frame);
    if (avcodec_receive_packet(ctx, pkt) != 0) return -1;
    if (pkt->size > DVR_MAX_STORED_PICTURE) {
      av_packet_unref(pkt);
      coarseLeft = kCoarseRun;
      return EncodeCoarse();
    }
    std::memcpy(out.data(), pkt->data, pkt->size);
    const int size = pkt->size;
    av_packet_unref(pkt);
    return size;
  }
};

// Both encoders over the same frames, each frame timed on both back to back (the order alternating),
// so a change of machine load falls on both alike. Best of several rounds.
void EncodeBoth(int w, int h, const std::vector<std::vector<uint8_t>>& frames, int rounds, Result* ours, Result* raw,
                std::vector<std::string>* payloads) {
  ours->msPerFrame = raw->msPerFrame = 1e9;
  for (int round = 0; round < rounds; ++round) {
    OursEncoder o(w, h);
    RawEncoder r(w, h);
    Result ro, rr;
    double to = 0, tr = 0;
    payloads->clear();
    for (size_t i = 0; i < frames.size(); ++i) {
      o.Load(frames[i]);
      r.Load(frames[i]);
      for (int turn = 0; turn < 2; ++turn) {
        const bool oursNow = (turn == 0) == (i % 2 == 0);
        const auto t0 = Clock::now();
        const int size = oursNow ? o.Encode() : r.Encode();
        const double ms = Ms(t0, Clock::now());
        if (oursNow) {
          to += ms;
          ro.sizes.push_back(size);
          if (size > 0) payloads->emplace_back(reinterpret_cast<const char*>(o.b.GetCompressed()), size);
        } else {
          tr += ms;
          rr.sizes.push_back(size);
        }
      }
    }
    ro.msPerFrame = to / frames.size();
    rr.msPerFrame = tr / frames.size();
    if (ro.msPerFrame < ours->msPerFrame) *ours = ro;
    if (rr.msPerFrame < raw->msPerFrame) *raw = rr;
  }
}

// As playback and client cameras decode: into buffers of RGB24, which their windows read. The
// decodes are timed by the thread's CPU clock, which a shared machine moves far less than the wall.
double OurDecode(int w, int h, const std::vector<std::string>& payloads) {
  dvrImageBuffers b;
  b.Init(w, h, DVR_PIXEL_RGB24, 2);
  dvrFmpgCompressor c(&b, DVR_COMPRESS_DECODE);
  c.Open();
  double total = 0;
  for (const auto& p : payloads) {
    std::memcpy(b.GetCompressed(), p.data(), p.size());
    b.SetCompressedSize(static_cast<int>(p.size()));
    const double t0 = dvrbench::ThreadCpuSeconds();
    c.Decode();
    b.Convert(DVR_PIXEL_RGB24);
    total += (dvrbench::ThreadCpuSeconds() - t0) * 1000;
  }
  return payloads.empty() ? 0 : total / payloads.size();
}

double RawDecode(int w, int h, const std::vector<std::string>& payloads) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> in(DVR_MAX_COMPRESSED_SIZE + AV_INPUT_BUFFER_PADDING_SIZE), rgb(static_cast<size_t>(w) * h * 3);
  double total = 0;
  for (const auto& p : payloads) {
    const double t0 = dvrbench::ThreadCpuSeconds();
    std::memcpy(in.data(), p.data(), p.size());
    std::memset(in.data() + p.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    pkt->data = in.data();
    pkt->size = static_cast<int>(p.size());
    avcodec_send_packet(ctx, pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                                 AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
      const int stride[4] = {w * 3, 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      av_frame_unref(frame);
    }
    total += (dvrbench::ThreadCpuSeconds() - t0) * 1000;
  }
  sws_freeContext(sws);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return payloads.empty() ? 0 : total / payloads.size();
}

void Distribution(const char* who, std::vector<int> sizes) {
  int dropped = 0;
  std::vector<int> kept;
  for (int s : sizes) {
    if (s < 0)
      ++dropped;
    else
      kept.push_back(s);
  }
  std::sort(kept.begin(), kept.end());
  if (kept.empty()) {
    std::printf("    %-4s bytes: every frame above the limit of %d (%d dropped)\n", who, DVR_MAX_STORED_PICTURE, dropped);
    return;
  }
  std::printf("    %-4s bytes min %d median %d p90 %d max %d (limit %d, %d of %zu dropped)\n", who, kept.front(),
              kept[kept.size() / 2], kept[kept.size() * 9 / 10], kept.back(), DVR_MAX_STORED_PICTURE, dropped,
              sizes.size());
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_QUIET);
  const char* names[] = {"flat", "moving pattern", "noise"};
  for (auto [w, h] : {std::pair{352, 288}, std::pair{704, 576}}) {
    for (int content = 0; content < 3; ++content) {
      const auto frames = MakeFrames(w, h, content, content == 2 && w > 352 ? 10 : 40);
      Result raw, ours;
      std::vector<std::string> payloads;
      EncodeBoth(w, h, frames, content == 2 && w > 352 ? 2 : 5, &ours, &raw, &payloads);
      std::printf("%dx%d %-15s encode: ours %.3f ms/frame, libavcodec (plain) %.3f ms/frame, ratio (ours/plain) "
                  "%.3f\n",
                  w, h, names[content], ours.msPerFrame, raw.msPerFrame, ours.msPerFrame / raw.msPerFrame);
      Distribution("ours", ours.sizes);
      Distribution("raw", raw.sizes);
      if (!payloads.empty()) {
        double od = 1e9, rd = 1e9;
        for (int round = 0; round < 10; ++round) {
          if (round % 2) rd = std::min(rd, RawDecode(w, h, payloads));
          od = std::min(od, OurDecode(w, h, payloads));
          if (!(round % 2)) rd = std::min(rd, RawDecode(w, h, payloads));
        }
        std::printf("    decode to RGB24: ours (as playback and client cameras) %.3f ms/frame, libavcodec + swscale %.3f "
                    "ms/frame, ratio (ours/plain) %.3f\n",
                    od, rd, od / rd);
      }
    }
  }
  return 0;
}
