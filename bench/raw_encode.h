// The baselines of the encoding benchmarks: libavcodec's MPEG-4 encoder driven directly, on the
// test board's pictures, converted from UYVY and encoded on one thread without our wrapper.
#pragma once
#include <algorithm>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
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
#include "platform/file_io.h"
#include "store/records.h"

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

class PlainFrameWriter;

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
  // Encodes under lock (when given; held for the codec's work only) and hands each packet to the
  // writer (when given).
  void EncodeAndWrite(std::mutex* lock, PlainFrameWriter* writer, const uint8_t* motionBits);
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

// Plain durable recording of the baseline's frames: producers copy each block (code, motion bits
// and picture) once into the writer's queue, as a hand-over to the store copies it; one writer
// thread wakes when half a store queue is waiting or after 20 ms, as the store's writer does,
// writes runs of up to 64 KiB of blocks in one vectored write and their index records in one
// write, and flushes data and index after every 8 MiB, as the store flushes a page a stretch at a
// time. The files wrap at their size.
class PlainFrameWriter {
 public:
  PlainFrameWriter(const std::string& dataPath, const std::string& indexPath, uint64_t dataSize)
      : dataSize_(dataSize) {
    if (!Make(dataPath, dataSize) || !Make(indexPath, dataSize / 64) || !data_.OpenExisting(dataPath, true) ||
        !index_.OpenExisting(indexPath, true))
      std::exit(1);
    indexSize_ = dataSize / 64;
    thread_ = std::thread([this] { Loop(); });
  }
  ~PlainFrameWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  PlainFrameWriter(const PlainFrameWriter&) = delete;
  PlainFrameWriter& operator=(const PlainFrameWriter&) = delete;

  void Put(const uint8_t* code, const uint8_t* bits, const uint8_t* picture, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<uint8_t> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    block.resize(4 + kStoredFrameHeaderSize + size);
    PutU32(block.data(), static_cast<uint32_t>(kStoredFrameHeaderSize + size));
    std::memcpy(block.data() + 4, code, 4);
    std::memcpy(block.data() + 8, bits, kMotionBytes);
    std::memcpy(block.data() + 4 + kStoredFrameHeaderSize, picture, size);
    queue_.push_back(std::move(block));
    if (queue_.size() >= static_cast<size_t>(kMaxQueuedFrames / 2)) wake_.notify_one();
  }
  // CPU seconds of the writer thread so far.
  double CpuSeconds() const { return cpuNs_.load() / 1e9; }

 private:
  static bool Make(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) ::close(fd);
    return made;
  }
  void Loop() {
    std::vector<std::vector<uint8_t>> batch;
    std::vector<uint8_t> records;
    uint8_t record[kIndexRecordSize] = {};
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(20),
                       [this] { return stop_ || queue_.size() >= static_cast<size_t>(kMaxQueuedFrames / 2); });
        batch.swap(queue_);
        if (stop_ && batch.empty()) return;
      }
      const double c0 = ThreadCpuSeconds();
      for (size_t i = 0; i < batch.size();) {
        struct iovec run[kMaxQueuedFrames];
        int n = 0;
        uint64_t bytes = 0;
        while (i + n < batch.size() && n < kMaxQueuedFrames && bytes < 64 * 1024) {
          if (offset_ + bytes + batch[i + n].size() > dataSize_) {
            if (n > 0) break;
            offset_ = 0;
          }
          run[n].iov_base = batch[i + n].data();
          run[n].iov_len = batch[i + n].size();
          bytes += batch[i + n].size();
          ++n;
        }
        data_.WriteVAt(run, n, offset_);
        records.resize(static_cast<size_t>(n) * kIndexRecordSize);
        for (int k = 0; k < n; ++k)
          std::memcpy(&records[static_cast<size_t>(k) * kIndexRecordSize], record, sizeof record);
        if ((frame_ + n) * kIndexRecordSize > indexSize_) frame_ = 0;
        index_.WriteAt(records.data(), records.size(), frame_ * kIndexRecordSize);
        frame_ += static_cast<uint64_t>(n);
        offset_ += bytes;
        unflushed_ += bytes;
        if (unflushed_ >= (8u << 20)) {
          data_.SyncData();
          index_.SyncData();
          unflushed_ = 0;
        }
        i += static_cast<size_t>(n);
      }
      cpuNs_ += static_cast<int64_t>((ThreadCpuSeconds() - c0) * 1e9);
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& b : batch) spare_.push_back(std::move(b));
      batch.clear();
    }
  }
  dvr::File data_, index_;
  uint64_t dataSize_, indexSize_ = 0, offset_ = 0, frame_ = 0, unflushed_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::vector<uint8_t>> queue_, spare_;
  bool stop_ = false;
  std::atomic<int64_t> cpuNs_{0};
  std::thread thread_;
};

inline void RawEncoder::EncodeAndWrite(std::mutex* lock, PlainFrameWriter* writer, const uint8_t* motionBits) {
  std::unique_lock<std::mutex> held;
  if (lock) held = std::unique_lock<std::mutex>(*lock);
  frame->pts = pts++;
  avcodec_send_frame(ctx, frame);
  while (avcodec_receive_packet(ctx, packet) == 0) {
    if (held.owns_lock()) held.unlock();
    if (writer) writer->Put(reinterpret_cast<const uint8_t*>("FMPG"), motionBits, packet->data, packet->size);
    av_packet_unref(packet);
  }
}

// The fair baseline of the recording road: `threads` threads, each with its own encoder and the
// test board's pictures of its own input, paced like a capture thread at `rate` pictures a second
// and converted from UYVY by the recorder's own conversion, then encoded straight through
// libavcodec. With `record` each picture is first tested for motion as a capture thread tests it
// (its CPU counted apart), encoded under one process-wide lock as every recorded encode is, and
// its block written durably by a PlainFrameWriter into files under `folder` (its CPU counted in
// cpuPerFrame and apart). Measured over `seconds` after a warm-up second; the board's filling of
// the pictures is counted on neither side.
struct PacedEncodeResult {
  double cpuPerFrame = 0;     // process CPU seconds per encoded picture, without the motion test
  double motionPerFrame = 0;  // CPU seconds of the motion test of one picture (with record)
  double writePerFrame = 0;   // CPU seconds of the writer thread per picture (with record)
  double fpsPerThread = 0;    // pictures encoded per thread-second
  long frames = 0;
};

inline PacedEncodeResult PacedRawEncode(int w, int h, int threads, int rate, double seconds, int gop,
                                        int64_t bitRate, bool record = false, const std::string& folder = "/tmp") {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> measuring{false}, stop{false};
  std::atomic<long> frames{0};
  std::atomic<int64_t> fillNs{0}, motionNs{0};
  std::mutex encodeLock;
  std::unique_ptr<PlainFrameWriter> writer;
  if (record) writer = std::make_unique<PlainFrameWriter>(folder + "/plain.vd", folder + "/plain.idx", 1ull << 30);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      RawEncoder e(w, h, gop, bitRate);
      Clock::time_point due = Clock::now();
      while (!stop.load()) {
        const double f0 = ThreadCpuSeconds();
        e.board.GetImage(t, &e.pictures);
        fillNs += static_cast<int64_t>((ThreadCpuSeconds() - f0) * 1e9);
        if (record) {
          // The camera's test with its default parameters; a picture with motion is the new reference.
          const double m0 = ThreadCpuSeconds();
          if (e.pictures.DetectMotion(2, 4, 8, 5, 7) != 0) e.pictures.StoreReference();
          if (measuring.load()) motionNs += static_cast<int64_t>((ThreadCpuSeconds() - m0) * 1e9);
          e.pictures.PackMotion();
        }
        av_frame_make_writable(e.frame);
        UyvyToYuv420(e.pictures.GetBuffer(DVR_BUF_CURRENT), w, h, e.frame->data, e.frame->linesize);
        e.EncodeAndWrite(record ? &encodeLock : nullptr, writer.get(), e.pictures.GetBuffer(DVR_BUF_MOTION_BITS));
        if (measuring.load()) ++frames;
        due = dvrCaptureThread::NextDue(due, Clock::now(), rate);
        std::this_thread::sleep_until(due);
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t fill0 = fillNs.load();
  const double c0 = ProcessCpuSeconds(), w0 = writer ? writer->CpuSeconds() : 0;
  const auto t0 = Clock::now();
  measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  measuring = false;
  const double cpu = ProcessCpuSeconds() - c0 - (fillNs.load() - fill0) / 1e9;
  const double written = writer ? writer->CpuSeconds() - w0 : 0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  for (auto& th : pool) th.join();
  writer.reset();
  if (record) {
    std::remove((folder + "/plain.vd").c_str());
    std::remove((folder + "/plain.idx").c_str());
  }
  PacedEncodeResult r;
  r.frames = frames.load();
  r.motionPerFrame = r.frames ? motionNs.load() / 1e9 / r.frames : 0;
  r.writePerFrame = r.frames ? written / r.frames : 0;
  r.cpuPerFrame = r.frames ? cpu / r.frames - r.motionPerFrame : 0;
  r.fpsPerThread = r.frames / wall / threads;
  return r;
}

}  // namespace dvrbench
