// The AVI export per frame, each beside a direct libavformat + swscale write doing the same work
// with the same codec and options, into the same folder in the same run:
// - the writer alone (AviAddVideoFrame of ready bottom-up BGR24 frames) against the direct write
//   of the same frames (one swscale pass to the encoder's format; raw frames go in as they are);
// - the export's step (the camera's UYVY picture converted under the buffers' lock straight to the
//   encoder's input at the export size, then written) against the direct write from the same
//   camera picture (one swscale pass from UYVY with the same filter; raw rows bottom-up by the
//   recorder's own conversion, as the export makes them).
// Motion JPEG, intra MPEG-4 and raw at 352 x 288 and 704 x 576: CPU ms per frame and the ratios.
//
// Usage: bench_avi_export [frames per round, default 40]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "capture/image_buffers.h"
#include "gui/export/avi_file.h"

namespace {

// A conversion as the writer sets its own up: video levels in, the encoder's levels out.
SwsContext* MakeSws(int w, int h, AVPixelFormat from, int outW, int outH, AVPixelFormat to, bool fullRange,
                    int flags) {
  SwsContext* sws = sws_alloc_context();
  av_opt_set_int(sws, "srcw", w, 0);
  av_opt_set_int(sws, "srch", h, 0);
  av_opt_set_int(sws, "src_format", from, 0);
  av_opt_set_int(sws, "src_range", 0, 0);
  av_opt_set_int(sws, "dstw", outW, 0);
  av_opt_set_int(sws, "dsth", outH, 0);
  av_opt_set_int(sws, "dst_format", to, 0);
  av_opt_set_int(sws, "dst_range", fullRange ? 1 : 0, 0);
  av_opt_set_int(sws, "sws_flags", flags, 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    std::fprintf(stderr, "no conversion from %d to %d\n", from, to);
    std::exit(1);
  }
  return sws;
}

constexpr int kRounds = 9;

// A camera picture with detail the encoders have to work on: bars, a ramp and a block.
void PaintCamera(dvrImageBuffers& b, int frame) {
  uint8_t* p = b.GetBuffer(DVR_BUF_CURRENT);
  const int w = b.GetWidth(), h = b.GetHeight();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2, p += 4) {
      const int xs = x + 4 * frame;
      const bool block = y >= (frame * 5) % (h - 48) && y < (frame * 5) % (h - 48) + 48 && x >= w / 3 && x < w / 3 + 64;
      const uint8_t l = block ? 235 : static_cast<uint8_t>(16 + ((xs / 32) % 2) * 80 + (xs % 128));
      p[0] = static_cast<uint8_t>(64 + (xs % 128));
      p[1] = l;
      p[2] = static_cast<uint8_t>(192 - y % 128);
      p[3] = l;
    }
}

// The baseline: libavformat's AVI muxer and swscale driven directly, with the writer's settings.
class DirectWriter {
 public:
  DirectWriter(const std::string& path, const char* encoder, int w, int h) : w_(w), h_(h) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    raw_ = !strcmp(encoder, "rawvideo");
    const bool lossy = !strcmp(encoder, "mjpeg") || !strcmp(encoder, "mpeg4");
    const AVPixelFormat fmt = raw_ ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUV420P;
    avformat_alloc_output_context2(&fc_, nullptr, "avi", path.c_str());
    enc_ = avcodec_alloc_context3(codec);
    enc_->width = w;
    enc_->height = h;
    enc_->pix_fmt = fmt;
    enc_->time_base = {250, 1000};
    enc_->framerate = {1000, 250};
    enc_->thread_count = 1;
    enc_->gop_size = 0;
    enc_->max_b_frames = 0;
    if (lossy) {
      enc_->flags |= AV_CODEC_FLAG_QSCALE;
      enc_->global_quality = FF_QP2LAMBDA * 3;
    }
    if (!strcmp(encoder, "mjpeg")) enc_->color_range = AVCOL_RANGE_JPEG;
    if (raw_) enc_->bits_per_coded_sample = 24;
    avcodec_open2(enc_, codec, nullptr);
    st_ = avformat_new_stream(fc_, nullptr);
    st_->time_base = enc_->time_base;
    avcodec_parameters_from_context(st_->codecpar, enc_);
    avio_open(&fc_->pb, path.c_str(), AVIO_FLAG_WRITE);
    AVDictionary* opts = nullptr;
    if (raw_) av_dict_set(&opts, "flipped_raw_rgb", "1", 0);
    avformat_write_header(fc_, &opts);
    av_dict_free(&opts);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!raw_) {
      sws_ = MakeSws(w, h, AV_PIX_FMT_BGR24, w, h, fmt, enc_->color_range == AVCOL_RANGE_JPEG, SWS_BICUBIC);
      frame_->format = fmt;
      frame_->width = w;
      frame_->height = h;
      av_frame_get_buffer(frame_, 0);
    }
  }
  ~DirectWriter() {
    avcodec_send_frame(enc_, nullptr);
    Drain();
    av_write_trailer(fc_);
    avio_closep(&fc_->pb);
    sws_freeContext(sws_);
    sws_freeContext(camSws_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&enc_);
    avformat_free_context(fc_);
  }
  // From the camera's UYVY picture: one swscale pass to the encoder's input at the file's size;
  // raw rows bottom-up by the recorder's own conversion, as the export converts them.
  void WriteCamera(dvrImageBuffers& camera) {
    if (raw_) {
      rawRows_.resize(static_cast<size_t>(w_) * h_ * 3);
      camera.Scale(w_, h_, rawRows_.data(), DVR_PIXEL_BGR24_BOTTOMUP);
      Write(rawRows_.data());
      return;
    }
    const uint8_t* uyvy = camera.GetBuffer(DVR_BUF_CURRENT);
    const int cw = camera.GetWidth(), ch = camera.GetHeight();
    if (!camSws_) {
      const AVPixelFormat to = AV_PIX_FMT_YUV420P;
      camSws_ = MakeSws(cw, ch, AV_PIX_FMT_UYVY422, w_, h_, to, enc_->color_range == AVCOL_RANGE_JPEG,
                        SWS_FAST_BILINEAR);
    }
    const uint8_t* src[4] = {uyvy, nullptr, nullptr, nullptr};
    const int srcStride[4] = {cw * 2, 0, 0, 0};
    av_frame_make_writable(frame_);
    sws_scale(camSws_, src, srcStride, 0, ch, frame_->data, frame_->linesize);
    Send();
  }
  void Write(const uint8_t* bottomUp) {
    const int stride = w_ * 3;
    if (raw_) {
      av_frame_unref(frame_);
      frame_->format = AV_PIX_FMT_BGR24;
      frame_->width = w_;
      frame_->height = h_;
      frame_->data[0] = const_cast<uint8_t*>(bottomUp);
      frame_->linesize[0] = stride;
    } else {
      av_frame_make_writable(frame_);
      const uint8_t* src[1] = {bottomUp + static_cast<size_t>(stride) * (h_ - 1)};
      const int srcStride[1] = {-stride};
      sws_scale(sws_, src, srcStride, 0, h_, frame_->data, frame_->linesize);
    }
    Send();
  }

 private:
  void Send() {
    frame_->pts = pts_++;
    avcodec_send_frame(enc_, frame_);
    if (raw_) frame_->data[0] = nullptr;
    Drain();
  }
  void Drain() {
    while (avcodec_receive_packet(enc_, pkt_) == 0) {
      pkt_->stream_index = 0;
      av_packet_rescale_ts(pkt_, enc_->time_base, st_->time_base);
      av_write_frame(fc_, pkt_);
      av_packet_unref(pkt_);
    }
  }
  int w_, h_;
  bool raw_ = false;
  int64_t pts_ = 0;
  AVFormatContext* fc_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVStream* st_ = nullptr;
  SwsContext* sws_ = nullptr;
  SwsContext* camSws_ = nullptr;
  std::vector<uint8_t> rawRows_;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
};

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One way of writing a file: opened, `frames` calls of step(i), closed.
struct Contender {
  std::function<void()> open;
  std::function<void(int)> step;
  std::function<void()> close;
};

// Best of kRounds for each contender, CPU ms of this thread per frame (every writer here works on
// the calling thread alone), each round on a fresh file. CPU time and rounds that take turns keep
// the figures apart from a load that comes and goes on a shared machine.
std::vector<double> BestMsPerFrame(int frames, const std::vector<Contender>& contenders) {
  std::vector<double> best(contenders.size(), 1e300);
  for (int round = 0; round < kRounds; ++round)
    for (size_t k = 0; k < contenders.size(); ++k) {
      const Contender& c = contenders[k];
      c.open();
      const double t0 = ThreadCpuMs();
      for (int i = 0; i < frames; ++i) c.step(i);
      const double ms = (ThreadCpuMs() - t0) / frames;
      c.close();
      best[k] = std::min(best[k], ms);
    }
  return best;
}

int IndexOf(const char* encoder) {
  const auto& all = AviCompressors();
  for (size_t i = 0; i < all.size(); ++i)
    if (!strcmp(all[i].encoder, encoder)) return static_cast<int>(i);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
  av_log_set_level(AV_LOG_ERROR);
  const std::string dir = (std::filesystem::temp_directory_path() / ("bench_avi_export." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  // The camera: 704 x 576 UYVY, as the boards deliver their large size.
  dvrImageBuffers camera;
  camera.Init(704, 576, DVR_PIXEL_UYVY, 1);

  printf("AVI export, %d frames a round, best of %d, CPU ms per frame, files in %s\n", frames, kRounds, dir.c_str());
  printf("%-9s %-9s | %10s %10s %6s | %10s %10s %6s\n", "codec", "size", "direct ms", "writer ms", "ratio",
         "direct ms", "export ms", "ratio");
  printf("%-9s %-9s | %29s | %29s\n", "", "", "from BGR24 frames", "from the camera's UYVY");
  for (const char* codec : {"mjpeg", "mpeg4", "rawvideo"}) {
    const int choice = IndexOf(codec);
    if (choice < 0) continue;
    SetAviCompressorDialog([choice](wxWindow*, const std::vector<std::string>&, int) { return choice; });
    for (const auto& [w, h] : {std::pair{352, 288}, std::pair{704, 576}}) {
      const size_t bytes = static_cast<size_t>(w) * h * 3;
      // The same scaled frames for every writer: 8 camera pictures, scaled once.
      std::vector<std::vector<uint8_t>> scaled(8, std::vector<uint8_t>(bytes));
      for (int i = 0; i < 8; ++i) {
        PaintCamera(camera, i);
        camera.Scale(w, h, scaled[i].data(), DVR_PIXEL_BGR24_BOTTOMUP);
      }
      const std::string path = dir + "/clip.avi";
      std::unique_ptr<DirectWriter> direct;
      dvrAviFile* avi = nullptr;
      auto openDirect = [&] { direct = std::make_unique<DirectWriter>(path, codec, w, h); };
      auto closeDirect = [&] { direct.reset(); };
      auto open = [&] {
        avi = AviOpen(path, 250);
        dvrBitmapHeader header;
        header.width = w;
        header.height = h;
        if (!avi || AviSetVideoCompression(avi, header, nullptr, true, nullptr) != AVIERR_OK) {
          fprintf(stderr, "the writer could not start %s\n", codec);
          exit(1);
        }
      };
      auto close = [&] { AviClose(avi); };
      const std::vector<double> ms = BestMsPerFrame(
          frames,
          {// The direct write and the writer alone, from the same scaled frames.
           {openDirect, [&](int i) { direct->Write(scaled[i % 8].data()); }, closeDirect},
           {open, [&](int i) { AviAddVideoFrame(avi, scaled[i % 8].data(), bytes); }, close},
           // The direct write from the camera's picture, then the export's step: converted under
           // the lock, written outside it.
           {openDirect,
            [&](int) {
              std::lock_guard<std::recursive_mutex> lock(camera.Mutex());
              direct->WriteCamera(camera);
            },
            closeDirect},
           {open,
            [&](int) {
              {
                std::lock_guard<std::recursive_mutex> lock(camera.Mutex());
                AviPreparePicture(avi, camera);
              }
              AviAddPreparedFrame(avi);
            },
            close}});
      const double directMs = ms[0], writerMs = ms[1], directCameraMs = ms[2], exportMs = ms[3];
      char size[16];
      snprintf(size, sizeof size, "%dx%d", w, h);
      printf("%-9s %-9s | %10.3f %10.3f %6.2f | %10.3f %10.3f %6.2f\n", codec, size, directMs, writerMs,
             writerMs / directMs, directCameraMs, exportMs, exportMs / directCameraMs);
    }
  }
  SetAviCompressorDialog({});
  std::filesystem::remove_all(dir);
  return 0;
}
