// The record viewer's masked search over one hour: 4 cameras at 1 frame per second, 1% of the
// frames with motion in the painted cell, stepped by the worker under the engine's mutex into
// virtual cameras that decode only the hits. Beside it, in the same run, the same bytes read
// plainly from the store: the index records eight at a time from the index file held open, as a
// step lists them from the file play holds, every frame's head (code and motion bits), and the
// whole block of each frame with motion in the painted cell,
// decoded with libavcodec and converted with libswscale into a picture of the virtual camera's
// size and format, as the camera does (the two alternate, best of 31: a round that other work
// slowed is outdone by another). Prints frames per CPU second of both and the ratio (ours/plain:
// CPU of the search / CPU of the plain read).
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_time.h"
#include "capture/board.h"
#include "capture/image_buffers.h"
#include "capture/virtual_camera.h"
#include "gui/viewer/viewer_worker.h"
#include "platform/atomic_file.h"
#include "platform/drive_path.h"
#include "platform/file_io.h"
#include "store/file_system.h"
#include "store/playback.h"

namespace {
using dvrbench::ProcessCpuSeconds;
constexpr int kCameras = 4, kW = 352, kH = 288;
constexpr uint32_t kFrames = 3600 * kCameras;
const dvrRecordDate kDay{124, 2, 15};

// 25 intra-coded pictures of a moving gradient.
std::vector<std::vector<uint8_t>> EncodePictures() {
  std::vector<std::vector<uint8_t>> out;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kW;
  ctx->height = kH;
  ctx->time_base = AVRational{1, 25};
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->gop_size = 1;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  ctx->bit_rate = 800000;
  if (avcodec_open2(ctx, codec, nullptr) < 0) std::exit(1);
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = kW;
  f->height = kH;
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  for (int i = 0; i < 25; ++i) {
    av_frame_make_writable(f);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + 8 * i);
    for (int y = 0; y < kH / 2; ++y)
      for (int x = 0; x < kW / 2; ++x) {
        f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + x / 4);
        f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(128 - y / 4);
      }
    f->pts = i;
    avcodec_send_frame(ctx, f);
    while (avcodec_receive_packet(ctx, p) == 0) {
      out.emplace_back(p->data, p->data + p->size);
      av_packet_unref(p);
    }
  }
  avcodec_send_frame(ctx, nullptr);
  while (avcodec_receive_packet(ctx, p) == 0) {
    out.emplace_back(p->data, p->data + p->size);
    av_packet_unref(p);
  }
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return out;
}

// Hour 10 of kDay on page 0 of drive c: blocks of fourcc, motion bits and payload.
bool MakeHour(const std::vector<std::vector<uint8_t>>& pictures) {
  std::filesystem::create_directories(dvr::MapDrivePath("c:/capture"));
  std::filesystem::create_directories(dvr::MapDrivePath("c:/vantor"));
  std::vector<uint8_t> index(static_cast<size_t>(kFrames) * kIndexRecordSize), data;
  for (uint32_t k = 0; k < kFrames; ++k) {
    const int cam = static_cast<int>(k % kCameras);
    const uint32_t second = k / kCameras;
    dvrIndexRecord r;
    r.input = static_cast<uint8_t>(cam);
    r.keyFrame = 1;
    SetIdentifierTail(r.idTail, "cam" + std::to_string(cam + 1));
    r.date = kDay;
    r.hour = 10;
    r.minute = static_cast<uint8_t>(second / 60);
    r.second = static_cast<uint8_t>(second % 60);
    r.width = kW;
    r.height = kH;
    r.dataOffset = static_cast<uint32_t>(data.size());
    EncodeIndexRecord(r, &index[static_cast<size_t>(k) * kIndexRecordSize]);
    const std::vector<uint8_t>& pic = pictures[k % pictures.size()];
    uint8_t head[4 + kStoredFrameHeaderSize] = {};
    PutU32(head, static_cast<uint32_t>(kStoredFrameHeaderSize + pic.size()));
    std::memcpy(head + 4, "DX50", 4);
    // Motion in cell 0 (the painted one) in 1% of the frames, in cell 100 in the others.
    const int cell = k % 100 == 7 ? 0 : 100;
    head[4 + 4 + cell / 8] = static_cast<uint8_t>(1u << (cell % 8));
    data.insert(data.end(), head, head + sizeof head);
    data.insert(data.end(), pic.begin(), pic.end());
  }
  if (!dvr::ReplaceFileAtomically(dvr::MapDrivePath(PageIndexFileName('c', 0)),
                                  std::string_view(reinterpret_cast<char*>(index.data()), index.size())))
    return false;
  const std::string vd = dvr::MapDrivePath(PageDataFileName('c', 0));
  const int fd = ::open(vd.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, kPageDataFileSize) != 0) return false;
  if (::pwrite(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) return false;
  ::close(fd);
  uint32_t counters[kMaxPagesPerDrive] = {};
  counters[0] = kFrames;
  uint8_t m[kMasterFileSize];
  EncodeMasterFile(counters, m);
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(MasterFileName('c')), std::string_view(reinterpret_cast<char*>(m), sizeof m));
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(kDriveListPath), "c\n1\n###\n");
  dvrWritePosition w;
  w.position = {0, 0, 0, kFrames};
  w.dataOffset = static_cast<uint32_t>(data.size());
  uint8_t pb[kPositionFileSize];
  EncodePositionFile(w, pb);
  return dvr::ReplaceFileAtomically(dvr::MapDrivePath(kPositionPath), std::string_view(reinterpret_cast<char*>(pb), sizeof pb));
}

class Link : public dvrPlaybackWindow {
 public:
  Link(std::string id, dvrVirtualCamera& cam, dvrFileSystem& fs) : id_(std::move(id)), cam_(cam), fs_(fs) {}
  std::string CameraIdentifier() const override { return id_; }
  int ShowRecordedFrame(int drive, int page, uint32_t frame) override { return cam_.ShowRecordedFrame(fs_, drive, page, frame); }
  int ShowIndexedFrame(int drive, int page, uint32_t, const dvrIndexRecord& record) override {
    return cam_.ShowRecordedFrame(fs_, drive, page, record);
  }

 private:
  std::string id_;
  dvrVirtualCamera& cam_;
  dvrFileSystem& fs_;
};

struct Steps : dvrSearchEngine {
  explicit Steps(dvrPlayback& p) : p_(p) {}
  int Step() override { return p_.ReadNext(); }
  bool AtDayEnd() override { return p_.GetSpeed() == 0; }
  void Pause() override { p_.Pause(); }
  dvrPlayback& p_;
};
}  // namespace

int main() {
  char tmpl[] = "/tmp/bench-viewer-search.XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string base = tmpl;
  ::setenv("DVR_DRIVES", (base + "/drives").c_str(), 1);
  const auto pictures = EncodePictures();
  if (pictures.empty() || !MakeHour(pictures)) return 1;
  auto store = std::make_unique<dvrFileSystem>(dvr::MapDrivePath(kDriveListPath), false);
  auto board = std::make_shared<dvrBoard>();
  std::vector<std::unique_ptr<dvrVirtualCamera>> cams;
  std::vector<std::unique_ptr<Link>> links;
  dvrPlaybackWindow* list[kCameras];
  int count = kCameras;
  for (int i = 0; i < kCameras; ++i) {
    cams.push_back(std::make_unique<dvrVirtualCamera>(board, 12));
    cams[i]->SetId("cam" + std::to_string(i + 1));
    cams[i]->Setup();
    cams[i]->SetMaskedSearch(1);
    links.push_back(std::make_unique<Link>(cams[i]->GetId(), *cams[i], *store));
    list[i] = links[i].get();
  }
  ViewerCameraWindows = list;
  ViewerCameraWindowCount = &count;
  dvrPlayback playback(0);
  playback.SetStore(store.get());
  for (int i = 0; i < kCameras; ++i) playback.windowShown[i] = 1;
  if (playback.LoadDay(kDay) != 1) return 1;
  // The painted cell: 0, on every camera (after the first frame has sized the buffers).
  playback.SeekHour(10);
  playback.ReadNext();
  for (auto& c : cams) {
    std::lock_guard<std::recursive_mutex> lock(c->GetImage()->Mutex());
    c->GetImage()->ClearMask();
    c->GetImage()->SetMaskCell(0, 0, 1);
  }
  dvrEngineMutex mutex;
  int hits = 0;
  dvrViewerWorker worker;  // the viewer's, kept for its life
  auto search = [&] {
    hits = 0;
    playback.SeekHour(10);
    for (;;) {
      playback.PlayForward();
      dvrSearchEnd end = dvrSearchEnd::Stopped;
      std::atomic<bool> done{false};
      worker.Start([&](const std::atomic<bool>& stop) {
        Steps steps(playback);
        end = RunMaskedSearch(mutex, steps, stop);
        done = true;
        done.notify_one();
      });
      // Waits asleep, as the viewer's GUI thread does between its ticks: a waiter that spins
      // would take CPU from the search it waits for.
      done.wait(false);
      worker.Stop();
      if (end != dvrSearchEnd::Hit) break;
      ++hits;
    }
  };
  // The same bytes read plainly, and the hits decoded with libavcodec into a picture like the
  // virtual camera's.
  const dvrImageBuffers* shown = cams[0]->GetImage();
  const int outW = shown->GetWidth(), outH = shown->GetHeight(), outBytes = shown->GetBytesPerPixel();
  const AVPixelFormat outFormat = shown->GetFormat() == DVR_PIXEL_UYVY    ? AV_PIX_FMT_UYVY422
                                  : shown->GetFormat() == DVR_PIXEL_BGR24 ? AV_PIX_FMT_BGR24
                                                                          : AV_PIX_FMT_RGB24;
  std::vector<uint8_t> picture(static_cast<size_t>(outW) * outH * outBytes);
  SwsContext* sws = nullptr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  dec->thread_count = 1;
  avcodec_open2(dec, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* out = av_frame_alloc();
  std::vector<uint8_t> block(kFrameBufferSize);
  int decoded = 0;
  auto readPlainly = [&] {
    decoded = 0;
    uint8_t chunk[8 * kIndexRecordSize];
    // The index file open for the whole read, as play holds it from step to step.
    dvr::File index;
    if (!store->OpenPageIndex(index, 0, 0)) std::exit(1);
    for (uint32_t first = 0; first < kFrames; first += 8) {
      size_t bytes = 0;
      index.ReadAt(chunk, sizeof chunk, static_cast<uint64_t>(first) * kIndexRecordSize, &bytes);
      const int got = static_cast<int>(bytes / kIndexRecordSize);
      for (int i = 0; i < got; ++i) {
        const dvrIndexRecord r = DecodeIndexRecord(chunk + static_cast<size_t>(i) * kIndexRecordSize);
        uint8_t head[kStoredFrameHeaderSize];
        uint32_t length = 0;
        if (!store->ReadFrameHead(head, length, 0, 0, r.dataOffset, sizeof head)) continue;
        if (!(head[4] & 1)) continue;  // no motion in cell 0
        if (!store->ReadFrameData(block.data(), length, 0, 0, r.dataOffset, block.size())) continue;
        pkt->data = block.data() + kStoredFrameHeaderSize;
        pkt->size = static_cast<int>(length - kStoredFrameHeaderSize);
        if (avcodec_send_packet(dec, pkt) == 0)
          while (avcodec_receive_frame(dec, out) == 0) {
            sws = sws_getCachedContext(sws, out->width, out->height, static_cast<AVPixelFormat>(out->format), outW,
                                       outH, outFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {picture.data(), nullptr, nullptr, nullptr};
            const int stride[4] = {outW * outBytes, 0, 0, 0};
            if (sws) sws_scale(sws, out->data, out->linesize, 0, out->height, dst, stride);
            av_frame_unref(out);
            ++decoded;
          }
      }
    }
  };
  // CPU time of the process: the waiting thread sleeps, so it is the search's own, and a machine
  // shared with other work moves it less than the wall clock.
  double s = 1e9, d = 1e9;
  for (int round = 0; round < 31; ++round) {
    double c = ProcessCpuSeconds();
    search();
    s = std::min(s, ProcessCpuSeconds() - c);
    c = ProcessCpuSeconds();
    readPlainly();
    d = std::min(d, ProcessCpuSeconds() - c);
  }
  std::printf("masked search over one hour (%u frames, %d cameras, %d hits): %.0f frames/s (%.3f s); "
              "the same bytes read plainly: %.0f frames/s (%.3f s, %d hits decoded and converted); ratio (ours/plain) "
              "%.3f\n",
              kFrames, kCameras, hits, kFrames / s, s, kFrames / d, d, decoded, s / d);
  ViewerCameraWindows = nullptr;
  ViewerCameraWindowCount = nullptr;
  sws_freeContext(sws);
  av_frame_free(&out);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  links.clear();
  cams.clear();
  store.reset();
  std::filesystem::remove_all(base);
  return 0;
}
