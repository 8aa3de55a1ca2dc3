#include "capture/compressor.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "capture/colour.h"
#include "capture/image_buffers.h"
#include "core/system.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

// Library messages at warning level and above go to our log, at most a burst per minute so a
// damaged recording cannot flood it.
constexpr int kLibraryLinesPerMinute = 40;
std::mutex g_libraryLogMutex;
uint64_t g_libraryLogWindow = 0;
int g_libraryLogLines = 0;
int g_libraryLogSuppressed = 0;

void LibraryLog(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_WARNING) return;
  thread_local std::string pending;
  thread_local int printPrefix = 1;
  char line[1024];
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &printPrefix);
  pending += line;
  if (pending.empty() || pending.back() != '\n') {
    if (pending.size() < 4096) return;
  }
  while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r')) pending.pop_back();
  std::string text = dvr::EscapeControl(pending);
  pending.clear();
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(g_libraryLogMutex);
  const uint64_t now = dvr::MonotonicMs();
  if (now - g_libraryLogWindow >= 60000) {
    if (g_libraryLogSuppressed)
      dvr::Logf(Tr("libavcodec: %d further messages suppressed.").c_str(), g_libraryLogSuppressed);
    g_libraryLogWindow = now;
    g_libraryLogLines = 0;
    g_libraryLogSuppressed = 0;
  }
  if (g_libraryLogLines >= kLibraryLinesPerMinute) {
    ++g_libraryLogSuppressed;
    return;
  }
  ++g_libraryLogLines;
  dvr::Logf("libavcodec: %s", text.c_str());
}

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(LibraryLog);
  });
}

AVPixelFormat LibraryFormat(int format) {
  switch (format) {
    case DVR_PIXEL_YUY2: return AV_PIX_FMT_YUYV422;
    case DVR_PIXEL_UYVY: return AV_PIX_FMT_UYVY422;
    case DVR_PIXEL_RGB24: return AV_PIX_FMT_RGB24;
    case DVR_PIXEL_BGR24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

bool Encodable(int format) {
  return format == DVR_PIXEL_UYVY || format == DVR_PIXEL_RGB24 || format == DVR_PIXEL_BGR24;
}

int64_t BitRate(int quality, int width, int keyInterval) {
  return static_cast<int64_t>(quality) * width * (keyInterval <= 1 ? 180 : 40);
}

uint32_t ReadLe32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = (v >> 24) & 0xFF;
}

}  // namespace

std::mutex& CodecOpenLock() {
  static std::mutex lock;
  return lock;
}

void InitVideoLibraryLog() { InitLibraryOnce(); }

// ---- libavcodec wrappers ----

struct dvrMpeg4Encoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;  // the converted picture; the coarse encoder takes the main one's
  static constexpr int kPictures = 3;
  AVFrame* pictures[kPictures] = {};  // frame is one of these
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  int width = 0, height = 0, format = 0, quality = 0, keyInterval = 1;
  int64_t pts = 0;
  bool forceKey = false;
  bool coarse = false;  // every picture an intra picture at the coarsest quantiser

  ~dvrMpeg4Encoder() { Close(); }

  void Close() {
    avcodec_free_context(&ctx);
    for (AVFrame*& f : pictures) av_frame_free(&f);
    frame = nullptr;
    av_packet_free(&packet);
    sws_freeContext(sws);
    sws = nullptr;
  }

  bool Open(int w, int h, int fmt, int q, int keys, bool coarsest = false) {
    Close();
    coarse = coarsest;
    width = w;
    height = h;
    format = fmt;
    quality = q;
    keyInterval = keys;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) {
      dvr::LogWrite(Tr("MPEG-4 encoder not available."));
      return false;
    }
    ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
      dvr::LogWrite(Tr("Codec context allocation failed!"));
      return false;
    }
    ctx->width = w;
    ctx->height = h;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = keys < 1 ? 1 : keys;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    ctx->bit_rate = BitRate(q, w, keys);
    // No frame may exceed what the store takes: the rate control re-encodes a frame coarser (up
    // to the coarsest quantiser) until it fits a buffer of one stored picture.
    ctx->rc_buffer_size = DVR_MAX_STORED_PICTURE * 8;
    ctx->rc_max_rate = static_cast<int64_t>(DVR_MAX_STORED_PICTURE) * 8 * 25;
    if (ctx->bit_rate > ctx->rc_max_rate) ctx->bit_rate = ctx->rc_max_rate;
    if (coarse) {
      ctx->gop_size = 1;
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      ctx->global_quality = FF_QP2LAMBDA * 31;
      ctx->rc_buffer_size = 0;
      ctx->rc_max_rate = 0;
    }
    int rc;
    {
      std::lock_guard<std::mutex> lock(CodecOpenLock());
      rc = avcodec_open2(ctx, codec, nullptr);
    }
    if (rc < 0) {
      dvr::LogWrite(Tr("Codec open failed."));
      return false;
    }
    packet = av_packet_alloc();
    if (!packet) return false;
    pts = 0;
    forceKey = false;
    if (coarse) return true;
    for (AVFrame*& f : pictures) {
      f = av_frame_alloc();
      if (!f) return false;
      f->format = AV_PIX_FMT_YUV420P;
      f->width = w;
      f->height = h;
      if (av_frame_get_buffer(f, 0) < 0) return false;
    }
    frame = pictures[0];
    if (!OwnConversion()) {
      sws = sws_getContext(w, h, LibraryFormat(fmt), w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!sws) return false;
    }
    return true;
  }

  // UYVY pictures of even height are converted by our own code, several times faster than
  // libswscale and with its bytes at the usual widths.
  bool OwnConversion() const { return format == DVR_PIXEL_UYVY && height % 2 == 0; }

  // The codec may still hold the last picture it was given; the next one goes into another of the
  // pictures allocated at the open rather than a fresh allocation and a copy of what is to be
  // overwritten.
  bool WritablePicture() {
    for (AVFrame* f : pictures)
      if (av_frame_is_writable(f)) {
        frame = f;
        return true;
      }
    return av_frame_make_writable(frame) >= 0;
  }

  // The picture into the frame in the codec's format. False on a library error.
  bool Convert(const uint8_t* picture, int bytesPerPixel) {
    if (!WritablePicture()) return false;
    if (OwnConversion()) {
      UyvyToYuv420(picture, width, height, frame->data, frame->linesize);
    } else {
      const uint8_t* src[4] = {picture, nullptr, nullptr, nullptr};
      const int srcStride[4] = {width * bytesPerPixel, 0, 0, 0};
      sws_scale(sws, src, srcStride, 0, height, frame->data, frame->linesize);
    }
    return true;
  }

  // Encodes a converted picture; the packet holds the result. False on a library error.
  bool EncodeFrame(AVFrame* in) {
    in->pts = pts++;
    in->pict_type = forceKey || coarse ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // With a fixed quantiser the library takes each picture's own quality.
    in->quality = coarse ? FF_QP2LAMBDA * 31 : 0;
    if (avcodec_send_frame(ctx, in) < 0) return false;
    return avcodec_receive_packet(ctx, packet) >= 0;
  }
};

struct dvrMpeg4Decoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  uint8_t* input = nullptr;  // one compressed picture and the zero padding the decoder reads past it

  ~dvrMpeg4Decoder() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(sws);
    av_free(input);
  }

  bool Open(int w, int h) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (!codec) {
      dvr::LogWrite(Tr("MPEG-4 decoder not available."));
      return false;
    }
    ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
      dvr::LogWrite(Tr("Codec context allocation failed!"));
      return false;
    }
    ctx->width = w;
    ctx->height = h;
    ctx->thread_count = 1;  // frame threads would hold every picture back by one frame
    int rc;
    {
      std::lock_guard<std::mutex> lock(CodecOpenLock());
      rc = avcodec_open2(ctx, codec, nullptr);
    }
    if (rc < 0) {
      dvr::LogWrite(Tr("Codec open failed."));
      return false;
    }
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    input = static_cast<uint8_t*>(av_malloc(DVR_MAX_COMPRESSED_SIZE + AV_INPUT_BUFFER_PADDING_SIZE));
    return frame && packet && input;
  }

  // Decodes size bytes into the buffers' current picture (scaled to the buffers when the stream
  // says another size). -1 on error, 0 when no picture came out, 1 with a picture (key in *key).
  int Decode(const uint8_t* data, int size, dvrImageBuffers* b, int* key) {
    if (!ctx || !data || size < 1 || size > DVR_MAX_COMPRESSED_SIZE) return -1;
    const AVPixelFormat dst = LibraryFormat(b->GetFormat());
    if (dst == AV_PIX_FMT_NONE || !b->IsAllocated()) return -1;
    std::memcpy(input, data, size);
    std::memset(input + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = input;
    packet->size = size;
    int rc = avcodec_send_packet(ctx, packet);
    packet->data = nullptr;
    packet->size = 0;
    if (rc < 0 && rc != AVERROR(EAGAIN)) return -1;
    int got = 0;
    for (;;) {
      rc = avcodec_receive_frame(ctx, frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) return -1;
      const int w = b->GetWidth(), h = b->GetHeight();
      if (frame->width < 1 || frame->height < 1) {
        av_frame_unref(frame);
        return -1;
      }
      sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                                 dst, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!sws) {
        av_frame_unref(frame);
        return -1;
      }
      uint8_t* out[4] = {b->GetBuffer(DVR_BUF_CURRENT), nullptr, nullptr, nullptr};
      int stride[4] = {w * b->GetBytesPerPixel(), 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out, stride);
      *key = frame->key_frame ? 1 : 0;
      got = 1;
      av_frame_unref(frame);
    }
    return got;
  }
};

// ---- base ----

dvrCompressor::dvrCompressor(dvrImageBuffers* buffers, int mode)
    : buffers_(buffers), encode_((mode & 1) ? 1 : 0), decode_((mode & 2) ? 1 : 0) {}

dvrCompressor::~dvrCompressor() = default;

int dvrCompressor::Open() { return 1; }
int dvrCompressor::Encode() { return 0; }
int dvrCompressor::Decode() { return 0; }

int dvrCompressor::SetQuality(int quality) {
  if (quality < 0 || quality > 100) return 0;
  quality_ = quality;
  return 1;
}

void dvrCompressor::SetKeyInterval(int n) { keyInterval_ = n; }

// ---- "FMPG" ----

dvrFmpgCompressor::dvrFmpgCompressor(dvrImageBuffers* buffers, int mode) : dvrCompressor(buffers, mode) {
  std::memcpy(fourcc_, "FMPG", 5);
  keyInterval_ = 1;
}

dvrFmpgCompressor::~dvrFmpgCompressor() = default;

int dvrFmpgCompressor::Open() {
  InitLibraryOnce();
  opened_ = 0;
  coarseLeft_ = 0;
  prepared_ = false;
  pending_ = nullptr;
  coarse_.reset();
  encoder_.reset();
  decoder_.reset();
  if (!buffers_ || !buffers_->IsAllocated()) {
    dvr::LogWrite(Tr("Codec open failed: no picture buffers."));
    return 0;
  }
  const int w = buffers_->GetWidth(), h = buffers_->GetHeight();
  if (decode_) {
    decoder_ = std::make_unique<dvrMpeg4Decoder>();
    if (!decoder_->Open(w, h)) {
      decoder_.reset();
      return 0;
    }
  }
  if (encode_ && Encodable(buffers_->GetFormat())) {
    encoder_ = std::make_unique<dvrMpeg4Encoder>();
    if (!encoder_->Open(w, h, buffers_->GetFormat(), quality_, keyInterval_)) {
      encoder_.reset();
      decoder_.reset();
      return 0;
    }
  }
  opened_ = 1;
  return 1;
}

int dvrFmpgCompressor::Encode() { return PrepareEncode() && EncodePrepared() && FinishEncode() ? 1 : 0; }

int dvrFmpgCompressor::PrepareEncode() {
  pending_ = nullptr;
  prepared_ = false;
  if (!opened_ || !encoder_ || !buffers_ || !buffers_->IsAllocated()) return 0;
  dvrMpeg4Encoder& e = *encoder_;
  const int w = buffers_->GetWidth(), h = buffers_->GetHeight(), fmt = buffers_->GetFormat();
  if (w != e.width || h != e.height || fmt != e.format) return 0;  // the owner rebuilds the compressor
  // The rate is fixed when the codec opens: a new quality or key interval needs a new encoder.
  if (quality_ != e.quality || keyInterval_ != e.keyInterval) {
    if (!e.Open(w, h, fmt, quality_, keyInterval_)) {
      encoder_.reset();
      return 0;
    }
  }
  if (coarseLeft_ > 0 && !coarse_) {
    coarse_ = std::make_unique<dvrMpeg4Encoder>();
    if (!coarse_->Open(w, h, fmt, quality_, 1, true)) {
      coarse_.reset();
      return 0;
    }
  }
  prepared_ = e.Convert(buffers_->GetBuffer(DVR_BUF_CURRENT), buffers_->GetBytesPerPixel());
  return prepared_ ? 1 : 0;
}

int dvrFmpgCompressor::EncodePrepared() {
  pending_ = nullptr;
  if (!prepared_ || !encoder_) return 0;
  prepared_ = false;
  dvrMpeg4Encoder& e = *encoder_;
  dvrMpeg4Encoder* used = &e;
  if (coarseLeft_ > 0) {
    // The scene was too busy for the rate control a moment ago: go straight to the coarse encoder
    // rather than let the rate control retry every picture, then give the rate control a new try.
    --coarseLeft_;
    used = nullptr;
    ++e.pts;
  } else {
    if (!e.EncodeFrame(e.frame)) return 0;
    if (e.packet->size > DVR_MAX_STORED_PICTURE) {
      // The pictures that follow must not refer to this one.
      av_packet_unref(e.packet);
      e.forceKey = true;
      coarseLeft_ = kCoarseRun;
      used = nullptr;
    }
  }
  if (!used) {
    // Opened before the lock as a rule; only the picture that first needs it opens it here.
    if (!coarse_) {
      coarse_ = std::make_unique<dvrMpeg4Encoder>();
      if (!coarse_->Open(e.width, e.height, e.format, quality_, 1, true)) {
        coarse_.reset();
        return 0;
      }
    }
    // Keep the stream's clock running through both encoders: this picture's time.
    coarse_->pts = e.pts - 1;
    if (!coarse_->EncodeFrame(e.frame)) return 0;
    e.forceKey = true;
    used = coarse_.get();
  }
  pending_ = used;
  return 1;
}

int dvrFmpgCompressor::FinishEncode() {
  dvrMpeg4Encoder* used = pending_;
  pending_ = nullptr;
  if (!used) return 0;
  int result = 0;
  AVPacket* pkt = used->packet;
  if (pkt->size > DVR_MAX_STORED_PICTURE) {
    // Even the coarsest quantiser did not bring it down (noise): drop it, never copy it.
    ++dropped_;
    buffers_->SetCompressedSize(0);
    if (dropped_ == 1 || dropped_ % 250 == 0)
      dvr::Logf(Tr("Encoded picture of %d bytes exceeds %d and was dropped (%lld dropped so far).").c_str(), pkt->size,
                DVR_MAX_STORED_PICTURE, static_cast<long long>(dropped_));
  } else {
    if (used == coarse_.get()) ++coarseFrames_;
    std::memcpy(buffers_->GetCompressed(), pkt->data, pkt->size);
    buffers_->SetCompressedSize(pkt->size);
    buffers_->SetKeyFrame((pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
    if (used == encoder_.get()) used->forceKey = false;
    result = 1;
  }
  av_packet_unref(pkt);
  return result;
}

int dvrFmpgCompressor::Decode() {
  if (!opened_ || !decoder_ || !buffers_ || !buffers_->IsAllocated() || !Encodable(buffers_->GetFormat())) return 0;
  int key = 0;
  const int got =
      decoder_->Decode(buffers_->GetCompressed(), buffers_->GetCompressedSize(), buffers_, &key);
  if (got < 0) return 0;
  if (got > 0) buffers_->SetKeyFrame(key);
  return 1;
}

// ---- "XVID" ----

dvrVfwCompressor::dvrVfwCompressor(dvrImageBuffers* buffers, int mode) : dvrCompressor(buffers, mode) {
  std::memcpy(fourcc_, "XVID", 5);
}

dvrVfwCompressor::~dvrVfwCompressor() = default;

int dvrVfwCompressor::Open() {
  InitLibraryOnce();
  opened_ = 0;
  keySeen_ = 0;
  begun_ = 0;
  decoder_.reset();
  if (!buffers_ || !buffers_->IsAllocated()) {
    dvr::LogWrite(Tr("Codec open failed: no picture buffers."));
    return 0;
  }
  // The camera picture's format: a 40-byte bitmap header of 16-bit "YUYV" pixels.
  std::memset(pictureFormat_, 0, sizeof pictureFormat_);
  WriteLe32(pictureFormat_ + 0, DVR_XVID_HEADER_SIZE);
  WriteLe32(pictureFormat_ + 4, static_cast<uint32_t>(buffers_->GetWidth()));
  WriteLe32(pictureFormat_ + 8, static_cast<uint32_t>(buffers_->GetHeight()));
  pictureFormat_[12] = 1;   // planes
  pictureFormat_[14] = 16;  // bits per pixel
  std::memcpy(pictureFormat_ + 16, "YUYV", 4);
  std::memset(frameFormat_, 0, sizeof frameFormat_);
  decoder_ = std::make_unique<dvrMpeg4Decoder>();
  if (!decoder_->Open(buffers_->GetWidth(), buffers_->GetHeight())) {
    decoder_.reset();
    return 0;
  }
  opened_ = 1;
  return 1;
}

int dvrVfwCompressor::Decode() {
  if (!opened_ || !decoder_ || !buffers_ || !buffers_->IsAllocated()) return 0;
  const int size = buffers_->GetCompressedSize();
  // A frame is its header and at least one byte of codec data.
  if (size <= DVR_XVID_HEADER_SIZE || size > DVR_MAX_COMPRESSED_SIZE) return 0;
  const uint8_t* data = buffers_->GetCompressed();
  uint8_t header[DVR_XVID_HEADER_SIZE];
  std::memcpy(header, data, DVR_XVID_HEADER_SIZE);
  const int key = ReadLe32(header + 36) != 0 ? 1 : 0;
  if (!keySeen_ && !key) return 0;
  keySeen_ = 1;
  if (!begun_) {
    std::memcpy(frameFormat_, header, DVR_XVID_HEADER_SIZE);
    begun_ = 1;
  }
  int decodedKey = 0;
  const int got = decoder_->Decode(data + DVR_XVID_HEADER_SIZE, size - DVR_XVID_HEADER_SIZE, buffers_, &decodedKey);
  if (got < 0) return 0;
  buffers_->SetKeyFrame(key);
  return 1;
}
