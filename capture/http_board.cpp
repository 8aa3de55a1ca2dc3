/*
 * This board has no hardware to drive. Probe, Open and the capture calls simply succeed, and its
 * two inputs stand for the Axis and generic-URL camera models. The real work happens in
 * FetchImage. It fetches the address through dvr::HttpGet outside the camera's lock, sizes the
 * answer with ReadJpegSize, and decodes it with DecodeJpeg, which scales it through FitSize when
 * it is larger than kMaxCameraSide. It then copies the RGB24 result into the camera's current
 * picture under the buffers' mutex, resizing the buffers and rebuilding the encoder when the size
 * changed. Each failure that is not a cancellation sets the camera's no-picture reason and goes
 * through Report, which throttles log lines; ReportRecovered writes one line when a troubled
 * camera delivers again.
 */
#include "capture/http_board.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <wx/translation.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "capture/camera.h"
#include "capture/capture_thread.h"
#include "capture/image_buffers.h"
#include "core/system.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// Report writes a line for a given camera, trouble kind and detail at most once in this many
// milliseconds, which is one minute.
constexpr uint64_t kReportIntervalMs = 60000;
// When log_ or scaledLogged_ grows past this many cameras it is cleared whole, so the throttling,
// trouble and scaled-once state start over for every camera.
constexpr size_t kMaxLoggedCameras = 512;

// These deleters let unique_ptr call the libav free functions, which take a pointer to the
// pointer; only the deleter's local copy is nulled.
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The decoder's full-range formats, as swscale wants them named.
AVPixelFormat PlainFormat(AVPixelFormat f, int& fullRange) {
  // Each deprecated YUVJ format maps to its plain counterpart and sets fullRange to 1 for
  // sws_setColorspaceDetails. Any other format passes through and leaves fullRange as the caller
  // set it from the frame's color_range.
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = 1; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = 1; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = 1; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = 1; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = 1; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

// The refusal messages in FetchImage spell out "16 to 4096 pixels", so changing either limit stops
// the build until those texts are updated.
static_assert(DVR_MIN_PICTURE_SIDE == 16 && DVR_MAX_PICTURE_SIDE == 4096, "the refusal text names the limits");
// The bounds are inclusive: 16 and 4096 are accepted, while 15 and 4097 are refused.
bool SideAccepted(int side) { return side >= DVR_MIN_PICTURE_SIDE && side <= DVR_MAX_PICTURE_SIDE; }

// Our words for what the transfer library says most often; other texts are shown as it gave them.
const std::pair<const char*, const char*> kLibraryTexts[] = {
      {"Couldn't resolve host name", wxTRANSLATE("the host name is not known")},
      {"Couldn't connect to server", wxTRANSLATE("the connection was refused")},
      {"Failure when receiving data from the peer", wxTRANSLATE("the connection broke")},
      {"Failure when sending data to the peer", wxTRANSLATE("the connection broke")},
      {"Server returned nothing (no headers, no data)", wxTRANSLATE("the server answered nothing")},
      {"SSL connect error", wxTRANSLATE("the secure connection failed")},
      {"SSL peer certificate or SSH remote key was not OK", wxTRANSLATE("the server's certificate is not trusted")},
      {"Weird server reply", wxTRANSLATE("the answer is not HTTP")},
      {"transfer broken", wxTRANSLATE("the connection broke")},
      {"request not started", wxTRANSLATE("the request could not be started")},
      {"out of memory", wxTRANSLATE("out of memory")},
};

// A text is replaced only on an exact, case-sensitive match of the whole string; Tr translates the
// marked text at call time, because wxTRANSLATE only marks it for extraction.
std::string LibraryText(const std::string& text) {
  for (const auto& [said, ours] : kLibraryTexts)
    if (text == said) return Tr(ours);
  return text;
}

// The switch has no default, so a new enumerator can be flagged by the compiler; the final return
// covers values outside the enum.
std::string StatusText(dvr::HttpFetchStatus status) {
  switch (status) {
    case dvr::HttpFetchStatus::kOk: return Tr("ok");
    case dvr::HttpFetchStatus::kBadAddress: return Tr("not an http or https address");
    case dvr::HttpFetchStatus::kCancelled: return Tr("cancelled");
    case dvr::HttpFetchStatus::kTimeout: return Tr("no answer in time");
    case dvr::HttpFetchStatus::kTooLarge: return Tr("answer too large");
    case dvr::HttpFetchStatus::kHttpError: return Tr("refused by the server");
    case dvr::HttpFetchStatus::kFailed: return Tr("no connection");
  }
  return Tr("failed");
}

// At most one detail is added in parentheses. A server refusal with a positive code gets the code,
// for example "refused by the server (404)". Otherwise the library's error text is used in our
// words with control characters escaped, except for timeouts.
std::string Reason(const dvr::HttpFetchResult& got) {
  std::string r = StatusText(got.status);
  if (got.status == dvr::HttpFetchStatus::kHttpError && got.httpCode > 0) {
    r += " (" + dvr::FormatInt(got.httpCode) + ")";
  } else if (!got.error.empty() && got.status != dvr::HttpFetchStatus::kTimeout) {
    r += " (" + dvr::EscapeControl(LibraryText(got.error)) + ")";
  }
  return r;
}

// Each "%s" takes the next argument in the order a, b, c, d, and a fifth or later one takes d
// again. Substituted text is not scanned again, and any other % is copied as it is. For example,
// Format("%s: %s.", "cam1", "x") gives "cam1: x.".
std::string Format(const std::string& fmt, const std::string& a, const std::string& b, const std::string& c = "",
                   const std::string& d = "") {
  std::string out;
  int arg = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's') {
      out += arg == 0 ? a : arg == 1 ? b : arg == 2 ? c : d;
      ++arg;
      ++i;
    } else {
      out.push_back(fmt[i]);
    }
  }
  return out;
}

}  // namespace

// Registers the "cameratype" choice with Axis as 0 and Generic URL as 1, stored as an integer and
// defaulting to 0.
dvrHttpBoard::dvrHttpBoard() {
  dvrSettingTable* t = GetSettings();
  t->AddSetting("cameratype", Tr("Camera type"), "", kSetChoice, kFlagLabelsOnly | kFlagSaveInt);
  t->AddChoice(Tr("Axis"), 0);
  t->AddChoice(Tr("Generic URL"), 1);
  t->SetInt("cameratype", 0);
}

dvrHttpBoard::~dvrHttpBoard() = default;

// Only Open changes any state: it sets open_, which IsOpen reports.
int dvrHttpBoard::Probe() { return 1; }

int dvrHttpBoard::Open() {
  open_ = 1;
  return 1;
}

int dvrHttpBoard::Reset() { return 1; }
int dvrHttpBoard::StartCapture() { return 1; }
int dvrHttpBoard::StopCapture() { return 1; }
// The two inputs are kInputAxis and kInputUrl, and every input reports a signal.
int dvrHttpBoard::GetInputCount() { return 2; }
int dvrHttpBoard::HasSignal(int) { return 1; }

int dvrHttpBoard::GetCameraModel(int input) {
  if (input == kInputAxis) return kModelAxis;
  if (input == kInputUrl) return kModelURL;
  // Any input other than the two known ones has model 0.
  return 0;
}

// The list is reset before it is filled, so no earlier entries survive; the result is always 2.
int dvrHttpBoard::ListFreeInputs(dvrFreeInputList& list) {
  list = dvrFreeInputList{};
  // Both kinds every time: any number of cameras may share an input of this board.
  dvr::CopyField(list.label[0], "Axis 2100/200/200+");
  list.input[0] = kInputAxis;
  dvr::CopyField(list.label[1], "Generic HTTP URL");
  list.input[1] = kInputUrl;
  list.count = 2;
  return list.count;
}

const char* dvrHttpBoard::GetTypeName() { return "HTTP"; }

// The limits are copied under the mutex in both directions, so FetchImage always gets a whole set
// even while another thread sets new limits.
void dvrHttpBoard::SetFetchLimits(const dvr::HttpFetchLimits& limits) {
  std::lock_guard<std::mutex> lock(limitsMutex_);
  limits_ = limits;
}

dvr::HttpFetchLimits dvrHttpBoard::GetFetchLimits() const {
  std::lock_guard<std::mutex> lock(limitsMutex_);
  return limits_;
}

bool dvrHttpBoard::ReadJpegSize(const uint8_t* data, size_t size, int& width, int& height) {
  // A JPEG picture starts with the SOI marker FF D8; the walk then begins at byte 2.
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t p = 2;
  // Every segment must start with FF. Repeated FF fill bytes are skipped, and the byte after them
  // is the marker.
  while (p < size) {
    if (data[p] != 0xFF) return false;
    while (p < size && data[p] == 0xFF) ++p;
    if (p >= size) return false;
    const uint8_t marker = data[p++];
    // SOI, TEM and RST0 to RST7 are standalone markers with no length field, so the walk continues
    // right after them.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // The end or the scan before any frame header: not a picture we can size.
    if (marker == 0xD9 || marker == 0xDA) return false;
    if (p + 2 > size) return false;
    // The big-endian length counts its own two bytes but not the marker. For example, FF E0 00 10
    // is an APP0 segment of 16 bytes starting at p.
    const size_t length = (static_cast<size_t>(data[p]) << 8) | data[p + 1];
    if (length < 2 || p + length > size) return false;
    // The SOF markers are C0 to CF, except C4 (DHT), C8 (reserved) and CC (DAC).
    const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader) {
      // The frame header is laid out as length (2 bytes), precision (1), height (2) and width (2),
      // so a length of at least 8 keeps the bytes through p+6 inside the segment and the data.
      if (length < 8) return false;
      const int h = (data[p + 3] << 8) | data[p + 4];
      const int w = (data[p + 5] << 8) | data[p + 6];
      if (w <= 0 || h <= 0) return false;
      width = w;
      height = h;
      return true;
    }
    // Because the length includes its own bytes, p lands on the next marker's FF.
    p += length;
  }
  return false;
}

void dvrHttpBoard::FitSize(int width, int height, int fitSide, int& outWidth, int& outHeight) {
  outWidth = width;
  outHeight = height;
  const int longer = std::max(width, height);
  // A fitSide of zero or less disables scaling, and a picture whose longer side is already within
  // it keeps its size.
  if (fitSide <= 0 || longer <= fitSide) return;
  auto scaled = [&](int side) {
    // The arithmetic is 64-bit and rounds half up. For example, 3840 x 2160 fitted to 1920 gives
    // 1920 x 1080, since (2160*1920+1920)/3840 is 1080. A very thin side is raised to the minimum:
    // 4096 x 16 fitted to 1920 gives 8, which becomes 16.
    const int64_t v = (static_cast<int64_t>(side) * fitSide + longer / 2) / longer;
    return static_cast<int>(std::max<int64_t>(v, DVR_MIN_PICTURE_SIDE));
  };
  outWidth = width == longer ? fitSide : scaled(width);
  outHeight = height == longer ? fitSide : scaled(height);
}

bool dvrHttpBoard::DecodeJpeg(const uint8_t* data, size_t size, int maxSide, dvrRgbPicture& picture, int fitSide) {
  int w0 = 0, h0 = 0;
  // The header check refuses an oversized picture before any decoder memory is allocated;
  // max_pixels and the later check of the decoded size guard the same limit again.
  if (!ReadJpegSize(data, size, w0, h0) || w0 > maxSide || h0 > maxSide) return false;
  // av_new_packet takes an int size and adds the padding itself, so size plus the padding must
  // still fit in an int.
  if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return false;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) return false;
  std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> rgb(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!ctx || !frame || !rgb || !packet) return false;
  ctx->thread_count = 1;
  ctx->max_pixels = static_cast<int64_t>(maxSide) * maxSide;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
  // The packet's own buffer carries the zero padding the decoder reads ahead into.
  if (av_new_packet(packet.get(), static_cast<int>(size)) < 0) return false;
  std::memcpy(packet->data, data, size);
  if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return false;
  // The null packet marks the end of input, so the decoder hands out the frame it holds; the
  // result of this call is not checked.
  avcodec_send_packet(ctx.get(), nullptr);
  if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return false;
  const int w = frame->width;
  const int h = frame->height;
  if (w < 1 || h < 1 || w > maxSide || h > maxSide) return false;
  // fullRange starts from the frame's own colour range, and PlainFormat may then raise it to 1 for
  // a YUVJ format.
  int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  const AVPixelFormat source = PlainFormat(static_cast<AVPixelFormat>(frame->format), fullRange);
  // Scaled in the one conversion to RGB, so a large picture never exists in RGB at full size.
  int outW = 0, outH = 0;
  FitSize(w, h, fitSide, outW, outH);
  const bool scaling = outW != w || outH != h;
  // SWS_AREA is used when shrinking and SWS_BILINEAR when the size stays the same.
  std::unique_ptr<SwsContext, SwsDeleter> sws(sws_getContext(w, h, source, outW, outH, AV_PIX_FMT_RGB24,
                                                             scaling ? SWS_AREA : SWS_BILINEAR, nullptr, nullptr,
                                                             nullptr));
  if (!sws) return false;
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  // BT.601 coefficients are used on both sides. The source range is fullRange and the output is
  // full range, with brightness 0 and contrast and saturation of 1 << 16, which is 1.0.
  sws_setColorspaceDetails(sws.get(), coefficients, fullRange, coefficients, 1, 0, 1 << 16, 1 << 16);
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = outW;
  rgb->height = outH;
  // The RGB frame is 32-byte aligned, so its linesize may be larger than outW*3; that is why the
  // rows are copied one at a time below.
  if (av_frame_get_buffer(rgb.get(), 32) < 0) return false;
  // sws_scale returns the height it wrote, and anything short of outH is a failure. picture is
  // only written after this point, so every earlier false return leaves it untouched.
  if (sws_scale(sws.get(), frame->data, frame->linesize, 0, h, rgb->data, rgb->linesize) != outH) return false;
  const size_t row = static_cast<size_t>(outW) * 3;
  picture.pixels.resize(row * static_cast<size_t>(outH));
  for (int y = 0; y < outH; ++y)
    std::memcpy(picture.pixels.data() + row * y, rgb->data[0] + rgb->linesize[0] * y, row);
  picture.width = outW;
  picture.height = outH;
  return true;
}

int dvrHttpBoard::FetchImage(std::string_view url, dvrCamera* camera) {
  if (!camera) return 0;
  // This shared reference keeps the buffer set alive even if the camera replaces it during the
  // unlocked wait; the identity check under the lock below relies on it.
  std::shared_ptr<dvrImageBuffers> buffers = camera->GetImageRef();
  if (!buffers) return 0;
  // Every log line and message carries the masked form of url, never url itself.
  const std::string masked = dvr::MaskUrlCredentials(url);
  const std::string id = dvr::EscapeControl(camera->GetId());
  // The no-picture text has a single "%s", so the empty second argument is unused.
  auto noPicture = [camera](const std::string& why) {
    camera->SetNoPictureReason(Format(Tr("No picture: %s."), why, ""));
  };
  if (!dvr::IsHttpUrl(url)) {
    noPicture(StatusText(dvr::HttpFetchStatus::kBadAddress));
    Report(camera, Trouble::kAddress, masked,
           Format(Tr("Camera %s: %s is not an http or https address; nothing is fetched."), id, masked));
    return 0;
  }
  // The limits are copied once per fetch, so a SetFetchLimits call made during a fetch applies to
  // the next one.
  const dvr::HttpFetchLimits limits = GetFetchLimits();
  dvr::HttpFetchResult got;
  bool jpeg = false;
  bool sizeOk = false;
  bool decoded = false;
  int width = 0, height = 0;
  dvrRgbPicture picture;
  // The network wait and the decoding touch nothing of the camera: nobody waits for its lock.
  dvrCaptureThread::RunUnlocked([&] {
    // The predicate lets the transfer end as soon as the capture thread is asked to stop. The
    // lambda writes only locals that are captured by reference.
    got = dvr::HttpGet(url, limits, [] { return dvrCaptureThread::StopRequestedHere(); });
    if (got.status != dvr::HttpFetchStatus::kOk) return;
    jpeg = ReadJpegSize(got.body.data(), got.body.size(), width, height);
    sizeOk = jpeg && SideAccepted(width) && SideAccepted(height);
    if (sizeOk) decoded = DecodeJpeg(got.body.data(), got.body.size(), DVR_MAX_PICTURE_SIDE, picture, kMaxCameraSide);
    // The raw body is dropped as soon as it has been decoded, so only the RGB picture is carried
    // past this point.
    got.body = {};
  });
  if (got.status != dvr::HttpFetchStatus::kOk) {
    // A cancelled fetch returns 0 without a reason or a log line.
    if (got.status != dvr::HttpFetchStatus::kCancelled) {
      noPicture(Reason(got));
      Report(camera, Trouble::kNoAnswer, Reason(got),
             Format(Tr("Camera %s: no picture from %s: %s."), id, masked, Reason(got)));
    }
    return 0;
  }
  // An answer that is not a JPEG still returns 1: the address did answer, and the camera's picture
  // is left as it was.
  if (!jpeg) {
    noPicture(Tr("the answer is not a JPEG picture"));
    Report(camera, Trouble::kNotJpeg, "",
           Format(Tr("Camera %s: the answer from %s is not a JPEG picture; the picture is kept."), id, masked));
    return 1;
  }
  if (!sizeOk) {
    // The size shown is the one from the frame header, for example "5000 x 3000".
    const std::string size = dvr::FormatInt(width) + " x " + dvr::FormatInt(height);
    noPicture(Format(Tr("the picture of %s is refused: a side may be 16 to 4096 pixels"), size, ""));
    Report(camera, Trouble::kOversize, size,
           Format(Tr("Camera %s: a picture of %s from %s is refused: a side may be 16 to 4096 pixels."), id, size,
                  masked));
    return 1;
  }
  if (!decoded) {
    noPicture(Tr("the JPEG picture does not decode"));
    Report(camera, Trouble::kNotJpeg, "decode",
           Format(Tr("Camera %s: the JPEG picture from %s does not decode; the picture is kept."), id, masked));
    return 1;
  }
  // The decoded size differs from the header size only when DecodeJpeg scaled the picture down to
  // kMaxCameraSide.
  if (picture.width != width || picture.height != height) ReportScaled(camera, width, height, picture, masked);
  {
    // The lock is held from the identity check through the copy, so the set cannot be swapped or
    // resized in between.
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    // Rebuilt while the answer was on its way: that set is gone, the next grab fills the new one.
    if (camera->GetImage() != buffers.get()) return 1;
    // The decoded picture is copied raw as RGB24, so any other buffer format is refused.
    if (!buffers->IsAllocated() || buffers->GetFormat() != DVR_PIXEL_RGB24) {
      Report(camera, Trouble::kBuffers, "",
             Format(Tr("Camera %s: its picture buffers do not hold RGB24 pictures; the picture is kept."), id, ""));
      return 1;
    }
    if (picture.width != buffers->GetWidth() || picture.height != buffers->GetHeight()) {
      // Resize builds the new buffers before freeing the old ones, so a failure leaves the old
      // size usable, and the picture is dropped.
      if (!buffers->Resize(picture.width, picture.height)) {
        const std::string size = dvr::FormatInt(picture.width) + " x " + dvr::FormatInt(picture.height);
        Report(camera, Trouble::kBuffers, "",
               Format(Tr("Camera %s: the picture buffers could not take a picture of %s."), id, size));
        return 1;
      }
      // The encoder is fixed to the size it was opened for.
      camera->CreateCompressor(dvrCamera::kCompressorEncode);
    }
    uint8_t* current = buffers->GetBuffer(DVR_BUF_CURRENT);
    if (!current) return 1;
    // After a matching size or a successful resize, pixels.size() equals width * height * 3, which
    // is exactly one RGB24 picture in the current slot.
    std::memcpy(current, picture.pixels.data(), picture.pixels.size());
  }
  // Clearing the reason marks success; ReportRecovered writes a line only if this camera has
  // trouble on record.
  camera->SetNoPictureReason("");
  ReportRecovered(camera, masked);
  return 1;
}

// The throttle key is the trouble kind's number followed by the detail, for example "1 no answer
// in time". The camera is marked troubled even when its line is suppressed, and LogWrite runs
// outside the lock.
void dvrHttpBoard::Report(const dvrCamera* camera, Trouble kind, const std::string& detail, const std::string& text) {
  const uint64_t now = dvr::MonotonicMs();
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    if (log_.size() > kMaxLoggedCameras) log_.clear();
    LogState& state = log_[camera->GetId()];
    state.troubled = true;
    const std::string key = dvr::FormatInt(static_cast<int>(kind)) + " " + detail;
    auto it = state.lastMs.find(key);
    // MonotonicMs does not go backwards, so this unsigned difference is the time since the key was
    // last logged.
    if (it != state.lastMs.end() && now - it->second < kReportIntervalMs) return;
    state.lastMs[key] = now;
  }
  dvr::LogWrite(text);
}

// The camera's whole entry is erased, so its next trouble is logged at once, whatever the
// interval.
void dvrHttpBoard::ReportRecovered(const dvrCamera* camera, const std::string& maskedUrl) {
  const std::string id = camera->GetId();
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    auto it = log_.find(id);
    if (it == log_.end() || !it->second.troubled) return;
    log_.erase(it);
  }
  dvr::LogWrite(Format(Tr("Camera %s: pictures arrive again from %s."), dvr::EscapeControl(id), maskedUrl));
}

// Only the first scaled picture of each camera is logged, not each later change of size, until
// scaledLogged_ is cleared on overflow.
void dvrHttpBoard::ReportScaled(const dvrCamera* camera, int width, int height, const dvrRgbPicture& picture,
                                const std::string& maskedUrl) {
  const std::string id = camera->GetId();
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    if (scaledLogged_.size() > kMaxLoggedCameras) scaledLogged_.clear();
    if (!scaledLogged_.insert(id).second) return;
  }
  const std::string from = dvr::FormatInt(width) + " x " + dvr::FormatInt(height);
  const std::string to = dvr::FormatInt(picture.width) + " x " + dvr::FormatInt(picture.height);
  dvr::LogWrite(Format(Tr("Camera %s: pictures of %s from %s are scaled to %s."), dvr::EscapeControl(id), from,
                       maskedUrl, to));
}
