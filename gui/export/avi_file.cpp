/*
 * Writes AVI video through libavformat's AVI muxer and one libavcodec encoder, with all state in
 * one dvrAviFile handle. AviOpen reserves the path. AviSetVideoCompression picks the encoder, sets
 * up converters and the stream, and writes the header. Frames arrive either as caller bitmaps
 * through AviAddVideoFrame, or as camera pictures converted ahead by AviPreparePicture and sent by
 * AviAddPreparedFrame. Each frame passes through one swscale context into the shared frame;
 * SendFrame hands it to the encoder, and WritePackets moves every ready packet to the muxer. The
 * first failing step sets failed, after which only AviClose still drains, writes the index and
 * frees.
 */
#include "gui/export/avi_file.h"

#include <wx/translation.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "core/system.h"
#include "gui/message_box.h"
#include "platform/log.h"

namespace {

// Lossy compressors encode at this fixed quantiser: close to the picture, a few tens of kB a frame.
constexpr int kQuantiser = 3;

// Offered compressors in dialog order. AviCompressors keeps only those whose encoder exists, so
// the dialog's indices refer to that filtered list, not to this array.
const dvrAviCompressor kAll[] = {
    {"mjpeg", wxTRANSLATE("Motion JPEG"), AviFourCC('M', 'J', 'P', 'G')},
    {"mpeg4", wxTRANSLATE("MPEG-4 Part 2, key frames only"), AviFourCC('F', 'M', 'P', '4')},
    {"ffv1", wxTRANSLATE("FFV1 (lossless)"), AviFourCC('F', 'F', 'V', '1')},
    {"huffyuv", wxTRANSLATE("HuffYUV (lossless)"), AviFourCC('H', 'F', 'Y', 'U')},
    {"rawvideo", wxTRANSLATE("Uncompressed"), AviFourCC('D', 'I', 'B', ' ')},
};

// Set by SetAviCompressorDialog; while empty, ShowCompressorDialog is used.
dvrAviCompressorDialog g_dialog;

int ShowCompressorDialog(wxWindow* parent, const std::vector<std::string>& labels, int preselected) {
  return ShowSingleChoice(parent, Tr("Choose the video compression of the AVI file."), Tr("Video compression"), labels,
                          preselected);
}

// libav's message for an error code, for the log lines passed to Fail.
std::string LibraryError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

}  // namespace

// One export's state, from AviOpen to AviClose; the libav pointers are owned here and released by
// FreeStreams and AviClose.
struct dvrAviFile {
  std::string path;
  int32_t periodMs = 0;
  // Whether the file was there before the open: then it is left alone until the stream starts.
  bool existed = false;
  // Set once avio_open has opened the path for writing, which empties an existing file; a
  // frameless close then removes the file even if it existed before.
  bool truncated = false;
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVCodecContext* encoder = nullptr;
  // Converts caller bitmaps (BGR24 at the file's size) to the encoder's format; it stays null for
  // raw streams.
  SwsContext* sws = nullptr;
  // Camera pictures straight to the encoder's input, for the source geometry it was made for.
  SwsContext* pictureSws = nullptr;
  // Source geometry and camera format that pictureSws was built for; any difference rebuilds it,
  // and -1 makes the first picture always build it.
  int pictureWidth = 0, pictureHeight = 0, pictureFormat = -1;
  // A raw stream's prepared picture, rows as the file holds them.
  std::vector<uint8_t> rawPicture;
  // A caller's frame with room behind it for the conversion's reads past the last pixel.
  std::vector<uint8_t> input;
  // For compressed streams it owns a buffer in the encoder's format and keeps the last picture, so
  // a repeated send resends it; for raw streams it only borrows rows during one send.
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::string encoderName;
  int width = 0, height = 0;
  // Taken from the header's sign: a positive height means the rows are stored bottom-up.
  bool bottomUp = true;
  bool raw = false;
  bool headerWritten = false;
  // Both the next frame's timestamp and the count of frames the encoder accepted; zero at close
  // means no clip.
  uint32_t nextFrame = 0;
  uint32_t nextSample = 0;  // no audio: stays 0
  // Sticky: set by Fail and by a cancelled dialog, and checked by every call except AviClose.
  bool failed = false;
};

namespace {

// Marks the handle failed, logs the path with control characters escaped, and returns code, so
// callers can write return Fail(...).
int32_t Fail(dvrAviFile* avi, int32_t code, const std::string& what) {
  avi->failed = true;
  dvr::Logf("AVI file %s: %s", dvr::EscapeControl(avi->path).c_str(), what.c_str());
  return code;
}

// Hands every packet the encoder has ready to the muxer, with the encoder's key flags.
int32_t WritePackets(dvrAviFile* avi) {
  // Loops until the encoder has nothing ready. EAGAIN means it needs another frame; EOF comes
  // after the drain that AviClose starts.
  for (;;) {
    const int r = avcodec_receive_packet(avi->encoder, avi->packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return AVIERR_OK;
    if (r < 0) return Fail(avi, AVIERR_ERROR, "the encoder failed: " + LibraryError(r));
    avi->packet->stream_index = avi->stream->index;
    // Packets carry encoder ticks; the stream's time base is whatever the muxer settled on in the
    // header, so timestamps are converted rather than copied.
    av_packet_rescale_ts(avi->packet, avi->encoder->time_base, avi->stream->time_base);
    const int w = av_write_frame(avi->format, avi->packet);
    // Released whether or not the write worked, so the one packet can be reused.
    av_packet_unref(avi->packet);
    if (w < 0) return Fail(avi, AVIERR_FILEWRITE, "a frame could not be written: " + LibraryError(w));
  }
}

// The frame as it stands goes to the encoder as the next one.
int32_t SendFrame(dvrAviFile* avi) {
  AVFrame* f = avi->frame;
  // One tick per frame in the encoder's time base, so the timestamp is just the frame number.
  f->pts = avi->nextFrame;
  // Asks for an intra picture on every frame, on top of gop_size 0.
  f->pict_type = AV_PICTURE_TYPE_I;
  const int r = avcodec_send_frame(avi->encoder, f);
  // A raw frame's data points into memory the frame does not own (the caller's or rawPicture); it
  // is cleared right after the send so no pointer outlives the call.
  if (avi->raw) {
    f->data[0] = nullptr;
    f->linesize[0] = 0;
  }
  if (r < 0) return Fail(avi, AVIERR_ERROR, "the encoder refused a frame: " + LibraryError(r));
  const int32_t w = WritePackets(avi);
  if (w != AVIERR_OK) return w;
  // Advances only once the frame and its packets went through, so a refused frame is not counted.
  ++avi->nextFrame;
  return AVIERR_OK;
}

// The encoder's input format. Raw keeps BGR24 as the file stores it; mjpeg and mpeg4 take 4:2:0;
// the others take the listed format closest to BGR24. NONE, when the codec lists none, is treated
// by the caller as no compressor.
AVPixelFormat EncoderInput(const AVCodec* codec, const char* name) {
  if (!strcmp(name, "rawvideo")) return AV_PIX_FMT_BGR24;
  if (!strcmp(name, "mjpeg") || !strcmp(name, "mpeg4")) return AV_PIX_FMT_YUV420P;
  // The lossless ones keep the colours: the closest format the encoder takes.
  return codec->pix_fmts ? avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr)
                         : AV_PIX_FMT_NONE;
}

// The camera picture formats the writer converts itself.
AVPixelFormat PictureFormat(int pixelFormat) {
  // Only packed formats are mapped; any other gives NONE, which AviPreparePicture answers with
  // AVIERR_BADFORMAT.
  switch (pixelFormat) {
    case DVR_PIXEL_UYVY: return AV_PIX_FMT_UYVY422;
    case DVR_PIXEL_YUY2: return AV_PIX_FMT_YUYV422;
    case DVR_PIXEL_RGB24: return AV_PIX_FMT_RGB24;
    case DVR_PIXEL_BGR24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

// One pass from a picture to the encoder's input at the file's size: the scaling and the colour
// conversion together. Video levels in, the encoder's levels out; JPEG pictures take full-range
// levels (only set before the context is initialised does the range take effect).
SwsContext* MakeScaler(int w, int h, AVPixelFormat from, int outW, int outH, AVPixelFormat to, bool fullRange,
                       int flags) {
  SwsContext* sws = sws_alloc_context();
  if (!sws) return nullptr;
  av_opt_set_int(sws, "srcw", w, 0);
  av_opt_set_int(sws, "srch", h, 0);
  av_opt_set_int(sws, "src_format", from, 0);
  av_opt_set_int(sws, "src_range", 0, 0);
  av_opt_set_int(sws, "dstw", outW, 0);
  av_opt_set_int(sws, "dsth", outH, 0);
  av_opt_set_int(sws, "dst_format", to, 0);
  av_opt_set_int(sws, "dst_range", fullRange ? 1 : 0, 0);
  av_opt_set_int(sws, "sws_flags", flags, 0);
  // On a failed init the context is freed here, so callers only ever see null.
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return nullptr;
  }
  return sws;
}

// The frame starts black in whatever format the encoder takes: what goes out before the first picture.
void FillBlack(AVFrame* f, bool fullRange) {
  // av_image_fill_black takes ptrdiff_t line sizes while AVFrame holds int, hence the copy.
  ptrdiff_t lines[4];
  for (int p = 0; p < 4; ++p) lines[p] = f->linesize[p];
  av_image_fill_black(f->data, lines, static_cast<AVPixelFormat>(f->format),
                      fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG, f->width, f->height);
}

// Each free leaves its field null and accepts a null field, so this works on a handle whose setup
// stopped part-way. The format context is freed separately, after the trailer.
void FreeStreams(dvrAviFile* avi) {
  sws_freeContext(avi->sws);
  avi->sws = nullptr;
  sws_freeContext(avi->pictureSws);
  avi->pictureSws = nullptr;
  av_frame_free(&avi->frame);
  av_packet_free(&avi->packet);
  avcodec_free_context(&avi->encoder);
}

}  // namespace

// The texts are marked with wxTRANSLATE for extraction but returned untranslated; any code not
// listed, AVIERR_ERROR included, gets the generic text.
const char* AviErrorText(int32_t code) {
  switch (code) {
    case AVIERR_OK: return wxTRANSLATE("no error");
    case AVIERR_BADFORMAT: return wxTRANSLATE("the frame format is not supported");
    case AVIERR_MEMORY: return wxTRANSLATE("out of memory");
    case AVIERR_BADSIZE: return wxTRANSLATE("a frame has the wrong size");
    case AVIERR_BADHANDLE: return wxTRANSLATE("no AVI file is open");
    case AVIERR_FILEWRITE: return wxTRANSLATE("the file could not be written (is the disk full?)");
    case AVIERR_FILEOPEN: return wxTRANSLATE("the file could not be opened");
    case AVIERR_COMPRESSOR: return wxTRANSLATE("the compression is already set");
    case AVIERR_NOCOMPRESSOR: return wxTRANSLATE("the compressor could not be started");
    case AVIERR_USERABORT: return wxTRANSLATE("the compressor choice was cancelled");
    default: return wxTRANSLATE("the AVI file failed");
  }
}

const std::vector<dvrAviCompressor>& AviCompressors() {
  // Built once on the first call, so the list and its indices stay fixed for the process.
  static const std::vector<dvrAviCompressor> present = [] {
    std::vector<dvrAviCompressor> v;
    for (const dvrAviCompressor& c : kAll)
      if (avcodec_find_encoder_by_name(c.encoder)) v.push_back(c);
    return v;
  }();
  return present;
}

// One pass. A non-zero handler that matches returns its index at once; otherwise the index of
// mjpeg is returned, or 0 without mjpeg. A handler of 0 never matches because of the handler test.
int AviPreselectedCompressor(uint32_t handler) {
  const std::vector<dvrAviCompressor>& all = AviCompressors();
  if (all.empty()) return -1;
  int mjpeg = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (handler && all[i].handler == handler) return static_cast<int>(i);
    if (!strcmp(all[i].encoder, "mjpeg")) mjpeg = static_cast<int>(i);
  }
  return mjpeg;
}

// Moving in an empty function brings the built-in dialog back.
void SetAviCompressorDialog(dvrAviCompressorDialog dialog) { g_dialog = std::move(dialog); }

dvrAviFile* AviOpen(const std::string& path, int32_t periodMs) {
  // Periods are whole milliseconds and become the time base, so below 1 is rejected.
  if (periodMs < 1 || path.empty()) return nullptr;
  InitVideoLibraryLog();
  bool existed = false;
  // O_EXCL tells whether the path existed. A fresh file is created empty, and on EEXIST it is
  // opened without O_TRUNC, so the old contents stay until avio_open.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    existed = true;
    fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    dvr::Logf("AVI file %s cannot be created: %s", dvr::EscapeControl(path).c_str(), strerror(errno));
    return nullptr;
  }
  // The descriptor only proved the path writable; the muxer opens the path again later through
  // avio_open.
  close(fd);
  auto* avi = new dvrAviFile;
  avi->path = path;
  avi->periodMs = periodMs;
  avi->existed = existed;
  // Only the muxer context is allocated here and nothing is written. On failure a file created by
  // this call is removed, while one that was already there stays.
  if (avformat_alloc_output_context2(&avi->format, nullptr, "avi", path.c_str()) < 0 || !avi->format) {
    dvr::Logf("AVI file %s: the AVI muxer is not available.", dvr::EscapeControl(path).c_str());
    if (!existed) unlink(path.c_str());
    delete avi;
    return nullptr;
  }
  return avi;
}

int32_t AviSetVideoCompression(dvrAviFile* avi, const dvrBitmapHeader& header, const dvrAviCompressOptions* options,
                               bool showDialog, wxWindow* parent) {
  if (!avi) return AVIERR_BADHANDLE;
  if (avi->failed) return AVIERR_ERROR;
  if (avi->encoder) return AVIERR_COMPRESSOR;
  // Accepted: a 40-byte header, one plane, 24 bits, no compression, width 1..8192, and a non-zero
  // height of at most 8192 either way.
  if (header.size != 40 || header.width < 1 || header.height == 0 || header.planes != 1 || header.bitCount != 24 ||
      header.compression != 0 || header.width > 8192 || header.height > 8192 || header.height < -8192)
    return Fail(avi, AVIERR_BADFORMAT, "the frame format is not 24-bit uncompressed");
  const std::vector<dvrAviCompressor>& all = AviCompressors();
  // A null options pointer proposes nothing, so the default (mjpeg) is preselected.
  int chosen = AviPreselectedCompressor(options ? options->handler : 0);
  if (chosen < 0) return Fail(avi, AVIERR_NOCOMPRESSOR, "this libavcodec has none of the compressors");
  if (showDialog) {
    std::vector<std::string> labels;
    for (const dvrAviCompressor& c : all) labels.push_back(Tr(c.label));
    chosen = g_dialog ? g_dialog(parent, labels, chosen) : ShowCompressorDialog(parent, labels, chosen);
    // Any index outside the list counts as a cancel. It fails the handle without going through
    // Fail, so nothing is logged.
    if (chosen < 0 || chosen >= static_cast<int>(all.size())) {
      avi->failed = true;
      return AVIERR_USERABORT;
    }
  }
  const dvrAviCompressor& c = all[static_cast<size_t>(chosen)];
  const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
  const AVPixelFormat input = codec ? EncoderInput(codec, c.encoder) : AV_PIX_FMT_NONE;
  if (input == AV_PIX_FMT_NONE) return Fail(avi, AVIERR_NOCOMPRESSOR, std::string("no input format for ") + c.encoder);
  avi->width = header.width;
  // For example, height -480 gives 480 rows top-down, and 480 gives 480 rows bottom-up.
  avi->height = header.height < 0 ? -header.height : header.height;
  avi->bottomUp = header.height > 0;
  avi->raw = !strcmp(c.encoder, "rawvideo");
  avi->encoderName = c.encoder;

  // From here on the encoder field is set, so a second call answers AVIERR_COMPRESSOR. If the
  // handle has failed, it answers AVIERR_ERROR first.
  AVCodecContext* enc = avi->encoder = avcodec_alloc_context3(codec);
  avi->packet = av_packet_alloc();
  avi->frame = av_frame_alloc();
  if (!enc || !avi->packet || !avi->frame) return Fail(avi, AVIERR_MEMORY, "out of memory");
  enc->width = avi->width;
  enc->height = avi->height;
  enc->pix_fmt = input;
  // The time base is one frame period: 250 ms gives 250/1000 s per tick and a frame rate of 4/1.
  enc->time_base = AVRational{avi->periodMs, 1000};
  enc->framerate = AVRational{1000, avi->periodMs};
  enc->thread_count = 1;
  // Every frame a key frame: the lossy ones are asked for it, the others make nothing else.
  enc->gop_size = 0;
  enc->max_b_frames = 0;
  if (!strcmp(c.encoder, "mjpeg") || !strcmp(c.encoder, "mpeg4")) {
    // Constant-quantiser coding: global_quality is the lambda for quantiser kQuantiser instead of
    // a bitrate target.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * kQuantiser;
  }
  // MJPEG gets full-range levels; the converters read this color_range to produce full-range
  // output.
  if (!strcmp(c.encoder, "mjpeg")) enc->color_range = AVCOL_RANGE_JPEG;
  // Raw streams declare 24 bits per sample for the header.
  if (avi->raw) enc->bits_per_coded_sample = 24;
  if (avi->format->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r;
  {
    // Opens are serialised with every other holder of CodecOpenLock.
    std::lock_guard<std::mutex> lock(CodecOpenLock());
    r = avcodec_open2(enc, codec, nullptr);
  }
  if (r < 0) return Fail(avi, AVIERR_NOCOMPRESSOR, std::string("the encoder ") + c.encoder + " failed: " + LibraryError(r));

  // Raw streams need neither converter nor frame buffer here, because their frames borrow the
  // caller's rows.
  if (!avi->raw) {
    // Bottom-up BGR24 frames of the file's size.
    avi->sws = MakeScaler(avi->width, avi->height, AV_PIX_FMT_BGR24, avi->width, avi->height, input,
                          enc->color_range == AVCOL_RANGE_JPEG, SWS_BICUBIC);
    if (!avi->sws) return Fail(avi, AVIERR_NOCOMPRESSOR, "no colour conversion to the encoder's format");
    avi->frame->format = input;
    avi->frame->width = avi->width;
    avi->frame->height = avi->height;
    // The frame owns its buffer from here on; av_frame_make_writable later copies it if the
    // encoder still holds a reference.
    if (av_frame_get_buffer(avi->frame, 0) < 0) return Fail(avi, AVIERR_MEMORY, "out of memory");
    // Black, so that an AviAddPreparedFrame before any picture writes a black frame.
    FillBlack(avi->frame, enc->color_range == AVCOL_RANGE_JPEG);
  }

  avi->stream = avformat_new_stream(avi->format, nullptr);
  if (!avi->stream) return Fail(avi, AVIERR_MEMORY, "out of memory");
  avi->stream->time_base = enc->time_base;
  avi->stream->avg_frame_rate = enc->framerate;
  avi->stream->r_frame_rate = enc->framerate;
  // The stream's codec parameters are taken from the opened encoder, so the header describes what
  // the encoder really produces.
  avcodec_parameters_from_context(avi->stream->codecpar, enc);

  // Only now is an existing file replaced.
  r = avio_open(&avi->format->pb, avi->path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return Fail(avi, AVIERR_FILEOPEN, "cannot be opened: " + LibraryError(r));
  // Set only once the open succeeded, since that open has already emptied any old file.
  avi->truncated = true;
  AVDictionary* muxerOptions = nullptr;
  // Raw rows stay bottom-up as given: the header then says so (a positive height).
  if (avi->raw && avi->bottomUp) av_dict_set(&muxerOptions, "flipped_raw_rgb", "1", 0);
  // The header is written only after the stream and the pb are in place; headerWritten then allows
  // frames.
  r = avformat_write_header(avi->format, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (r < 0) return Fail(avi, AVIERR_FILEWRITE, "the header could not be written: " + LibraryError(r));
  avi->headerWritten = true;
  return AVIERR_OK;
}

int32_t AviAddVideoFrame(dvrAviFile* avi, const void* data, size_t size) {
  if (!avi) return AVIERR_BADHANDLE;
  // Frames are refused until the header is out, without failing the handle.
  if (avi->failed || !avi->headerWritten) return AVIERR_ERROR;
  const size_t stride = static_cast<size_t>(avi->width) * 3;
  // The size must be exactly width × 3 × height with no row padding: 640 × 480 needs 921600 bytes.
  if (!data || size != stride * static_cast<size_t>(avi->height)) return AVIERR_BADSIZE;
  const auto* bytes = static_cast<const uint8_t*>(data);
  AVFrame* f = avi->frame;
  if (avi->raw) {
    // The encoder copies a frame it does not own; the caller's rows go in as they are.
    av_frame_unref(f);
    f->format = AV_PIX_FMT_BGR24;
    f->width = avi->width;
    f->height = avi->height;
    f->data[0] = const_cast<uint8_t*>(bytes);
    f->linesize[0] = static_cast<int>(stride);
  } else {
    // If the encoder still references the buffer, a new one is taken, so the frame already sent is
    // not overwritten.
    if (av_frame_make_writable(f) < 0) return Fail(avi, AVIERR_MEMORY, "out of memory");
    // The caller's buffer ends at its last pixel, where the conversion reads on.
    avi->input.resize(size + DVR_READ_PADDING);
    std::memcpy(avi->input.data(), bytes, size);
    bytes = avi->input.data();
    // Bottom-up rows are read from the last one up, so the encoder sees the picture upright.
    const uint8_t* src[1] = {avi->bottomUp ? bytes + stride * static_cast<size_t>(avi->height - 1) : bytes};
    const int srcStride[1] = {avi->bottomUp ? -static_cast<int>(stride) : static_cast<int>(stride)};
    sws_scale(avi->sws, src, srcStride, 0, avi->height, f->data, f->linesize);
  }
  return SendFrame(avi);
}

int32_t AviPreparePicture(dvrAviFile* avi, dvrImageBuffers& picture) {
  if (!avi) return AVIERR_BADHANDLE;
  if (avi->failed || !avi->headerWritten) return AVIERR_ERROR;
  const int pixelFormat = picture.GetFormat(), width = picture.GetWidth(), height = picture.GetHeight();
  // An unallocated picture gives null data and so AVIERR_BADFORMAT.
  const uint8_t* data = picture.IsAllocated() ? picture.GetBuffer(DVR_BUF_CURRENT) : nullptr;
  const AVPixelFormat from = PictureFormat(pixelFormat);
  // These checks answer without calling Fail, so a bad picture leaves the handle usable.
  if (from == AV_PIX_FMT_NONE || !data || width < 2 || height < 2) return AVIERR_BADFORMAT;
  // Only the raw, bottom-up, UYVY case uses the picture's own Scale, writing bottom-up BGR24 at
  // the file's size straight into rawPicture.
  if (avi->raw && avi->bottomUp && pixelFormat == DVR_PIXEL_UYVY) {
    // The rows the file holds are the ones the picture's own conversion makes, and it is faster.
    const size_t bytes = static_cast<size_t>(avi->width) * 3 * static_cast<size_t>(avi->height);
    avi->rawPicture.resize(bytes);
    return picture.Scale(avi->width, avi->height, avi->rawPicture.data(), DVR_PIXEL_BGR24_BOTTOMUP) ? AVIERR_OK
                                                                                                     : AVIERR_BADFORMAT;
  }
  const AVPixelFormat to = avi->raw ? AV_PIX_FMT_BGR24 : static_cast<AVPixelFormat>(avi->frame->format);
  // The converter is rebuilt when width, height or camera format changes, and always scales to the
  // file's size.
  if (!avi->pictureSws || width != avi->pictureWidth || height != avi->pictureHeight ||
      pixelFormat != avi->pictureFormat) {
    sws_freeContext(avi->pictureSws);
    avi->pictureSws = MakeScaler(width, height, from, avi->width, avi->height, to,
                                 avi->encoder->color_range == AVCOL_RANGE_JPEG, SWS_FAST_BILINEAR);
    if (!avi->pictureSws) return Fail(avi, AVIERR_BADFORMAT, "no conversion of the camera's pictures");
    avi->pictureWidth = width;
    avi->pictureHeight = height;
    avi->pictureFormat = pixelFormat;
  }
  // UYVY and YUY2 pack 2 bytes per pixel and RGB24 or BGR24 pack 3, so a 640-wide UYVY row is 1280
  // bytes; rows are assumed unpadded.
  const int bytesPerPixel = (from == AV_PIX_FMT_UYVY422 || from == AV_PIX_FMT_YUYV422) ? 2 : 3;
  const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
  const int srcStride[4] = {width * bytesPerPixel, 0, 0, 0};
  // A raw picture goes to rawPicture and waits there for AviAddPreparedFrame; nothing is sent
  // here.
  if (avi->raw) {
    const size_t stride = static_cast<size_t>(avi->width) * 3;
    avi->rawPicture.resize(stride * static_cast<size_t>(avi->height));
    // Bottom-up files get their rows written from the last one up.
    uint8_t* dst[4] = {avi->bottomUp ? avi->rawPicture.data() + stride * static_cast<size_t>(avi->height - 1)
                                     : avi->rawPicture.data(),
                       nullptr, nullptr, nullptr};
    // A negative stride writes the rows from the last one up, as for caller frames.
    const int dstStride[4] = {avi->bottomUp ? -static_cast<int>(stride) : static_cast<int>(stride), 0, 0, 0};
    sws_scale(avi->pictureSws, src, srcStride, 0, height, dst, dstStride);
    return AVIERR_OK;
  }
  // Compressed streams convert straight into the shared frame, which the next SendFrame sends.
  if (av_frame_make_writable(avi->frame) < 0) return Fail(avi, AVIERR_MEMORY, "out of memory");
  sws_scale(avi->pictureSws, src, srcStride, 0, height, avi->frame->data, avi->frame->linesize);
  return AVIERR_OK;
}

int32_t AviAddPreparedFrame(dvrAviFile* avi) {
  if (!avi) return AVIERR_BADHANDLE;
  if (avi->failed || !avi->headerWritten) return AVIERR_ERROR;
  if (avi->raw) {
    const size_t bytes = static_cast<size_t>(avi->width) * 3 * static_cast<size_t>(avi->height);
    // Black before the first picture.
    if (avi->rawPicture.size() != bytes) avi->rawPicture.assign(bytes, 0);
    // Goes through AviAddVideoFrame, which borrows rawPicture's rows; without a new picture the
    // last one is repeated.
    return AviAddVideoFrame(avi, avi->rawPicture.data(), bytes);
  }
  // The frame is sent as it stands: the last picture converted, or the black fill.
  return SendFrame(avi);
}

int32_t AviClose(dvrAviFile* avi) {
  if (!avi) return AVIERR_BADHANDLE;
  int32_t result = AVIERR_OK;
  if (avi->headerWritten) {
    // Drains only a healthy handle. A null frame puts the encoder in draining mode, and
    // WritePackets collects until EOF.
    if (!avi->failed && avcodec_send_frame(avi->encoder, nullptr) >= 0) result = WritePackets(avi);
    // The index and the frame counts make what was written playable, even after a failure.
    const int r = av_write_trailer(avi->format);
    // The first error is kept; later ones only add log lines.
    if (r < 0 && result == AVIERR_OK) result = Fail(avi, AVIERR_FILEWRITE, "the index could not be written: " + LibraryError(r));
  }
  // pb exists only once avio_open succeeded.
  if (avi->format && avi->format->pb) {
    avio_flush(avi->format->pb);
    if (avi->format->pb->error < 0 && result == AVIERR_OK)
      result = Fail(avi, AVIERR_FILEWRITE, "could not be written: " + LibraryError(avi->format->pb->error));
    avio_closep(&avi->format->pb);
  }
  FreeStreams(avi);
  avformat_free_context(avi->format);
  // A file without frames is no clip; one that was there and never touched stays.
  if (avi->nextFrame == 0 && (avi->truncated || !avi->existed)) unlink(avi->path.c_str());
  delete avi;
  return result;
}

// These accessors accept null and then answer 0, false or an empty name.
uint32_t AviFramesWritten(const dvrAviFile* avi) { return avi ? avi->nextFrame : 0; }
bool AviHasFailed(const dvrAviFile* avi) { return avi && avi->failed; }
std::string AviEncoderName(const dvrAviFile* avi) { return avi ? avi->encoderName : std::string(); }
