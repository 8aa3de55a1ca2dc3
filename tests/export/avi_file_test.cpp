// The AVI writer: calling order and failed state, every compressor read back by ffprobe and
// ffmpeg (codec, size, 4 frames per second, numbering and key flags, colours the right way up),
// the raw file's bitmap header read by Python's struct, a file-size limit, and the files that
// must not be left behind.
#include "gui/export/avi_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/image_buffers.h"
#include "gui/export/avi_export.h"
#include "store/records.h"
#include "tests/export/avi_probe.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/mem.h>
}

#if defined(__SANITIZE_ADDRESS__)
// Every allocation of this program starts as old memory would: a frame that is not cleared shows.
extern "C" const char* __asan_default_options() { return "malloc_fill_byte=167:max_malloc_fill_size=67108864"; }
#endif

namespace {

using namespace avitest;

constexpr uint8_t kStale = 0xA7;

// Makes the next allocations come back holding kStale bytes: under the address sanitizer by its
// fill option, else by filling and freeing heap blocks that are then handed out again. False when
// neither worked.
bool StaleHeap(size_t bytes) {
#if !defined(__SANITIZE_ADDRESS__)
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  std::vector<void*> blocks;
  for (int i = 0; i < 16; ++i)
    if (void* b = std::malloc(bytes)) {
      std::memset(b, kStale, bytes);
      blocks.push_back(b);
    }
  for (void* b : blocks) std::free(b);
#endif
  auto* probe = static_cast<uint8_t*>(av_malloc(bytes));
  if (!probe) return false;
  size_t stale = 0;
  for (size_t i = 0; i < bytes; ++i) stale += probe[i] == kStale;
  av_free(probe);
  return stale > bytes / 2;
}

constexpr uint32_t kColour = 0x3C8CC8;  // R 60, G 140, B 200
constexpr uint32_t kBand = 0xF0F0F0;
constexpr int kBandRows = 40;

// A bottom-up BGR24 picture of one colour with a bright band along its top.
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (int row = 0; row < h; ++row) {
    const uint32_t c = row < kBandRows ? kBand : kColour;
    uint8_t* o = p.data() + static_cast<size_t>(h - 1 - row) * w * 3;  // last row first
    for (int x = 0; x < w; ++x, o += 3) {
      o[0] = c & 0xFF;
      o[1] = (c >> 8) & 0xFF;
      o[2] = c >> 16;
    }
  }
  return p;
}

dvrBitmapHeader Header(int w, int h) {
  dvrBitmapHeader b;
  b.width = w;
  b.height = h;
  return b;
}

int IndexOf(const char* encoder) {
  const auto& all = AviCompressors();
  for (size_t i = 0; i < all.size(); ++i)
    if (!strcmp(all[i].encoder, encoder)) return static_cast<int>(i);
  return -1;
}

// The dialog answered with a fixed choice (-1 cancels); what it was offered is kept.
struct Answer {
  explicit Answer(int choice) {
    SetAviCompressorDialog([this, choice](wxWindow*, const std::vector<std::string>& labels, int pre) {
      offered = labels;
      preselected = pre;
      ++shown;
      return choice;
    });
  }
  ~Answer() { SetAviCompressorDialog({}); }
  std::vector<std::string> offered;
  int preselected = -2;
  int shown = 0;
};

// A file at path compressed with the named encoder at w x h; null when that failed.
dvrAviFile* OpenCompressed(const std::string& path, const char* encoder, int w, int h) {
  Answer answer(IndexOf(encoder));
  dvrAviFile* avi = AviOpen(path, 250);
  if (!avi) return nullptr;
  if (AviSetVideoCompression(avi, Header(w, h), nullptr, true, nullptr) != AVIERR_OK) {
    AviClose(avi);
    return nullptr;
  }
  return avi;
}

TEST(AviFile, OffersThePresentCompressorsWithMotionJpegPreselected) {
  ASSERT_GE(IndexOf("mjpeg"), 0) << "Debian's libavcodec has the Motion JPEG encoder";
  dvrtest::TempDir dir;
  Answer answer(IndexOf("mjpeg"));
  dvrAviFile* avi = AviOpen(dir / "a.avi", 250);
  ASSERT_NE(avi, nullptr);
  dvrAviCompressOptions proposed;
  proposed.handler = AviFourCC('I', 'V', '5', '1');  // not among them
  EXPECT_EQ(AviSetVideoCompression(avi, Header(352, 288), &proposed, true, nullptr), AVIERR_OK);
  EXPECT_EQ(answer.shown, 1);
  EXPECT_EQ(answer.offered.size(), AviCompressors().size());
  EXPECT_EQ(answer.preselected, IndexOf("mjpeg"));
  EXPECT_EQ(AviEncoderName(avi), "mjpeg");
  AviClose(avi);
  // A proposed handler that is present is preselected.
  proposed.handler = AviFourCC('H', 'F', 'Y', 'U');
  if (IndexOf("huffyuv") >= 0) {
    EXPECT_EQ(AviPreselectedCompressor(proposed.handler), IndexOf("huffyuv"));
  }
}

// One step of a handle's life and the result it must give.
enum class Op { SetOk, SetCancel, SetBadFormat, Frame, FrameWrongSize, Close };
struct Step {
  Op op;
  int32_t want;
};

TEST(AviFile, CallingOrderAndFailedStateTable) {
  struct Case {
    const char* name;
    bool fileExistsBefore;
    std::vector<Step> steps;
    bool fileAfter;
    int framesAfter;  // read by ffprobe when the file stays
  } cases[] = {
      {"frames in order", false,
       {{Op::SetOk, AVIERR_OK}, {Op::Frame, AVIERR_OK}, {Op::Frame, AVIERR_OK}, {Op::Close, AVIERR_OK}}, true, 2},
      {"frame before the compression", false,
       {{Op::Frame, AVIERR_ERROR}, {Op::SetOk, AVIERR_OK}, {Op::Frame, AVIERR_OK}, {Op::Close, AVIERR_OK}}, true, 1},
      {"compression set twice", false,
       {{Op::SetOk, AVIERR_OK}, {Op::SetOk, AVIERR_COMPRESSOR}, {Op::Frame, AVIERR_OK}, {Op::Close, AVIERR_OK}}, true,
       1},
      {"wrong frame size", false,
       {{Op::SetOk, AVIERR_OK}, {Op::FrameWrongSize, AVIERR_BADSIZE}, {Op::Frame, AVIERR_OK}, {Op::Close, AVIERR_OK}},
       true, 1},
      {"cancelled dialog", false,
       {{Op::SetCancel, AVIERR_USERABORT}, {Op::Frame, AVIERR_ERROR}, {Op::SetOk, AVIERR_ERROR}, {Op::Close, AVIERR_OK}},
       false, 0},
      {"cancelled dialog over an existing file", true,
       {{Op::SetCancel, AVIERR_USERABORT}, {Op::Close, AVIERR_OK}}, true, -1},
      {"unsupported frame format", false,
       {{Op::SetBadFormat, AVIERR_BADFORMAT}, {Op::Frame, AVIERR_ERROR}, {Op::Close, AVIERR_OK}}, false, 0},
      {"compression without frames", false, {{Op::SetOk, AVIERR_OK}, {Op::Close, AVIERR_OK}}, false, 0},
      {"existing file replaced by frames", true, {{Op::SetOk, AVIERR_OK}, {Op::Frame, AVIERR_OK}, {Op::Close, AVIERR_OK}},
       true, 1},
  };
  const int w = 176, h = 144;
  const std::vector<uint8_t> picture = Picture(w, h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvrtest::TempDir dir;
    const std::string path = dir / "clip.avi";
    if (c.fileExistsBefore) dvrtest::WriteFile(path, "older clip");
    dvrAviFile* avi = AviOpen(path, 250);
    ASSERT_NE(avi, nullptr);
    for (const Step& s : c.steps) {
      switch (s.op) {
        case Op::SetOk:
        case Op::SetCancel: {
          Answer answer(s.op == Op::SetCancel ? -1 : IndexOf("mjpeg"));
          EXPECT_EQ(AviSetVideoCompression(avi, Header(w, h), nullptr, true, nullptr), s.want);
          break;
        }
        case Op::SetBadFormat: {
          dvrBitmapHeader b = Header(w, h);
          b.bitCount = 32;
          EXPECT_EQ(AviSetVideoCompression(avi, b, nullptr, false, nullptr), s.want);
          break;
        }
        case Op::Frame: EXPECT_EQ(AviAddVideoFrame(avi, picture.data(), picture.size()), s.want); break;
        case Op::FrameWrongSize: EXPECT_EQ(AviAddVideoFrame(avi, picture.data(), picture.size() - 3), s.want); break;
        case Op::Close: EXPECT_EQ(AviClose(avi), s.want); avi = nullptr; break;
      }
    }
    ASSERT_EQ(avi, nullptr) << "every case closes";
    EXPECT_EQ(std::filesystem::exists(path), c.fileAfter);
    if (c.framesAfter < 0) {
      EXPECT_EQ(dvrtest::ReadFile(path), "older clip");
    }
    if (c.framesAfter > 0 && HaveTool("ffprobe")) {
      EXPECT_EQ(Value(ProbeStream(path), "nb_read_frames"), std::to_string(c.framesAfter));
    }
  }
  // No handle at all.
  const std::vector<uint8_t> one = Picture(w, h);
  EXPECT_EQ(AviClose(nullptr), AVIERR_BADHANDLE);
  EXPECT_EQ(AviSetVideoCompression(nullptr, Header(w, h), nullptr, false, nullptr), AVIERR_BADHANDLE);
  EXPECT_EQ(AviAddVideoFrame(nullptr, one.data(), one.size()), AVIERR_BADHANDLE);
}

TEST(AviFile, OpenRefusesWhatCannotBeCreated) {
  dvrtest::TempDir dir;
  EXPECT_EQ(AviOpen(dir / "missing/clip.avi", 250), nullptr);
  EXPECT_EQ(AviOpen(dir.path(), 250), nullptr) << "a directory";
  EXPECT_EQ(AviOpen(dir / "clip.avi", 0), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "clip.avi"));
}

// A caller's frame may end at its last pixel: the conversion, which reads further, never reads
// past it.
TEST(AviFile, AFrameThatEndsAtItsLastPixelIsReadNoFurther) {
  const int sizes[][2] = {{352, 288}, {704, 575}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const std::vector<uint8_t> picture = Picture(w, h);
    dvrtest::GuardedBuffer frame(picture.size(), 0);
    ASSERT_NE(frame.Data(), nullptr);
    std::memcpy(frame.Data(), picture.data(), picture.size());
    dvrtest::TempDir dir;
    dvrAviFile* avi = OpenCompressed(dir / "clip.avi", "mjpeg", w, h);
    ASSERT_NE(avi, nullptr);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(AviAddVideoFrame(avi, frame.Data(), picture.size()), AVIERR_OK);
    EXPECT_EQ(AviClose(avi), AVIERR_OK);
  }
}

TEST(AviFile, EveryCompressorPlaysAtFourFramesASecondUprightWithKeyFrames) {
  if (!HaveTool("ffprobe") || !HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  struct Case {
    const char* name;
    int w, h;
  } cases[] = {{"mjpeg", 352, 288}, {"mjpeg", 704, 576}, {"mpeg4", 352, 288}, {"ffv1", 352, 288},
               {"huffyuv", 352, 288}, {"rawvideo", 352, 288}, {"rawvideo", 704, 576}};
  const int frames = 6;
  for (const Case& c : cases) {
    const char* name = c.name;
    const int w = c.w, h = c.h;
    const std::vector<uint8_t> picture = Picture(w, h);
    {
      SCOPED_TRACE(testing::Message() << name << " " << w << "x" << h);
      if (IndexOf(name) < 0) continue;
      dvrtest::TempDir dir;
      const std::string path = dir / "clip.avi";
      dvrAviFile* avi = OpenCompressed(path, name, w, h);
      ASSERT_NE(avi, nullptr);
      for (int i = 0; i < frames; ++i) ASSERT_EQ(AviAddVideoFrame(avi, picture.data(), picture.size()), AVIERR_OK);
      EXPECT_EQ(AviFramesWritten(avi), static_cast<uint32_t>(frames));
      ASSERT_EQ(AviClose(avi), AVIERR_OK);

      const std::string probe = ProbeStream(path);
      EXPECT_EQ(Value(probe, "codec_name"), name);
      EXPECT_EQ(Value(probe, "width"), std::to_string(w));
      EXPECT_EQ(Value(probe, "height"), std::to_string(h));
      EXPECT_EQ(Value(probe, "r_frame_rate"), "4/1");
      EXPECT_EQ(Value(probe, "nb_read_frames"), std::to_string(frames));
      const std::vector<Packet> packets = Packets(probe);
      ASSERT_EQ(packets.size(), static_cast<size_t>(frames));
      for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(packets[i].pts, i);
        EXPECT_TRUE(packets[i].key) << i;
      }
      const std::string rgb = DecodeFrame(path, frames - 1);
      ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
      EXPECT_TRUE(NearRgb(RgbAt(rgb, w, w / 2, h / 2), kColour, 6)) << std::hex << RgbAt(rgb, w, w / 2, h / 2);
      EXPECT_TRUE(NearRgb(RgbAt(rgb, w, w / 2, kBandRows / 2), kBand, 6)) << "the band is on top";
      EXPECT_TRUE(NearRgb(RgbAt(rgb, w, w / 2, h - 10), kColour, 6)) << "and not at the bottom";
      if (!strcmp(name, "rawvideo")) {
        // Nothing but the values: ffprobe has no complaint about the file (it has one about a raw
        // stream without its bit count or row order).
        EXPECT_FALSE(HasMessages(probe)) << probe;
        // Bottom-up rows as written, 24 bits, uncompressed.
        EXPECT_EQ(StrfHeader(path), std::to_string(w) + " " + std::to_string(h) + " 1 24 0\n");
      }
    }
  }
}

// A top-down camera picture in the image buffers' format: kColour with the band along its top
// (band rows scaled with the picture).
std::vector<uint8_t> CameraPicture(int format, int w, int h, int bandRows) {
  const bool packed = format == DVR_PIXEL_UYVY;
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * (packed ? 2 : 3));
  for (int row = 0; row < h; ++row) {
    const uint32_t c = row < bandRows ? kBand : kColour;
    const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
    uint8_t* o = p.data() + static_cast<size_t>(row) * w * (packed ? 2 : 3);
    if (packed) {
      // Video levels, as the boards deliver them.
      const auto y = static_cast<uint8_t>(16.5 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
      const auto u = static_cast<uint8_t>(128.5 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
      const auto v = static_cast<uint8_t>(128.5 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
      for (int x = 0; x < w; x += 2, o += 4) o[0] = u, o[1] = y, o[2] = v, o[3] = y;
    } else {
      for (int x = 0; x < w; ++x, o += 3) {
        o[0] = static_cast<uint8_t>(format == DVR_PIXEL_RGB24 ? r : b);
        o[1] = static_cast<uint8_t>(g);
        o[2] = static_cast<uint8_t>(format == DVR_PIXEL_RGB24 ? b : r);
      }
    }
  }
  return p;
}

TEST(AviFile, CameraPicturesGoStraightToEveryCompressorUprightInTheirColours) {
  if (!HaveTool("ffprobe") || !HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  struct Case {
    const char* name;
    int format;
    int cw, ch;  // the camera's picture
    int w, h;    // the file's
  } cases[] = {{"mjpeg", DVR_PIXEL_UYVY, 704, 576, 352, 288},   {"mjpeg", DVR_PIXEL_UYVY, 704, 576, 704, 576},
               {"mpeg4", DVR_PIXEL_UYVY, 704, 576, 352, 288},   {"mpeg4", DVR_PIXEL_UYVY, 352, 288, 704, 576},
               {"rawvideo", DVR_PIXEL_UYVY, 704, 576, 352, 288}, {"rawvideo", DVR_PIXEL_UYVY, 704, 576, 704, 576},
               {"mjpeg", DVR_PIXEL_RGB24, 352, 288, 352, 288},  {"rawvideo", DVR_PIXEL_RGB24, 352, 288, 352, 288},
               {"mpeg4", DVR_PIXEL_BGR24, 704, 576, 352, 288},  {"ffv1", DVR_PIXEL_UYVY, 704, 576, 352, 288}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " from format " << c.format << " " << c.cw << "x" << c.ch << " to "
                                    << c.w << "x" << c.h);
    if (IndexOf(c.name) < 0) continue;
    dvrtest::TempDir dir;
    const std::string path = dir / "clip.avi";
    Answer answer(IndexOf(c.name));
    dvrAviFile* avi = AviOpen(path, 250);
    ASSERT_NE(avi, nullptr);
    // Before the compression there is nothing to convert to.
    const std::vector<uint8_t> bytes = CameraPicture(c.format, c.cw, c.ch, kBandRows * c.ch / c.h);
    dvrImageBuffers camera, other;
    ASSERT_TRUE(camera.Init(c.cw, c.ch, c.format, 1));
    std::memcpy(camera.GetBuffer(DVR_BUF_CURRENT), bytes.data(), bytes.size());
    ASSERT_TRUE(other.Init(c.cw, c.ch, DVR_PIXEL_Y41P, 1));
    EXPECT_EQ(AviPreparePicture(avi, camera), AVIERR_ERROR);
    ASSERT_EQ(AviSetVideoCompression(avi, Header(c.w, c.h), nullptr, true, nullptr), AVIERR_OK);
    // The first frame before any picture is black; then the picture, and again without a new one.
    ASSERT_EQ(AviAddPreparedFrame(avi), AVIERR_OK);
    ASSERT_EQ(AviPreparePicture(avi, camera), AVIERR_OK);
    ASSERT_EQ(AviAddPreparedFrame(avi), AVIERR_OK);
    ASSERT_EQ(AviAddPreparedFrame(avi), AVIERR_OK);
    EXPECT_EQ(AviPreparePicture(avi, other), AVIERR_BADFORMAT);
    EXPECT_FALSE(AviHasFailed(avi));
    ASSERT_EQ(AviClose(avi), AVIERR_OK);

    const std::string probe = ProbeStream(path);
    EXPECT_EQ(Value(probe, "codec_name"), c.name);
    EXPECT_EQ(Value(probe, "width"), std::to_string(c.w));
    EXPECT_EQ(Value(probe, "height"), std::to_string(c.h));
    EXPECT_EQ(Value(probe, "nb_read_frames"), "3");
    const std::string black = DecodeFrame(path, 0);
    ASSERT_EQ(black.size(), static_cast<size_t>(c.w) * c.h * 3);
    EXPECT_TRUE(NearRgb(RgbAt(black, c.w, c.w / 2, c.h / 2), 0, 24)) << std::hex << RgbAt(black, c.w, c.w / 2, c.h / 2);
    for (int frame : {1, 2}) {
      const std::string rgb = DecodeFrame(path, frame);
      ASSERT_EQ(rgb.size(), static_cast<size_t>(c.w) * c.h * 3);
      EXPECT_TRUE(NearRgb(RgbAt(rgb, c.w, c.w / 2, c.h / 2), kColour, 8)) << std::hex << RgbAt(rgb, c.w, c.w / 2, c.h / 2);
      EXPECT_TRUE(NearRgb(RgbAt(rgb, c.w, c.w / 2, kBandRows / 2), kBand, 8)) << "the band is on top";
      EXPECT_TRUE(NearRgb(RgbAt(rgb, c.w, c.w / 2, c.h - 10), kColour, 8)) << "and not at the bottom";
    }
    if (!strcmp(c.name, "rawvideo")) {
      EXPECT_FALSE(HasMessages(probe)) << probe;
      EXPECT_EQ(StrfHeader(path), std::to_string(c.w) + " " + std::to_string(c.h) + " 1 24 0\n");
    }
  }
}

// A frame added before any picture was prepared is black in every pixel, whatever the memory the
// encoder's frame was given held before.
TEST(AviFile, FramesBeforeAnyPictureAreBlackInEveryPixelForEveryCompressor) {
  if (!HaveTool("ffprobe") || !HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  constexpr int w = 352, h = 288;
  if (!StaleHeap(static_cast<size_t>(w) * h * 4)) GTEST_SKIP() << "the heap could not be filled with old bytes";
  for (const char* name : {"mjpeg", "mpeg4", "ffv1", "huffyuv", "rawvideo"}) {
    SCOPED_TRACE(name);
    if (IndexOf(name) < 0) continue;
    StaleHeap(static_cast<size_t>(w) * h * 4);
    dvrtest::TempDir dir;
    const std::string path = dir / "clip.avi";
    dvrAviFile* avi = OpenCompressed(path, name, w, h);
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AviAddPreparedFrame(avi), AVIERR_OK);
    ASSERT_EQ(AviAddPreparedFrame(avi), AVIERR_OK);
    ASSERT_EQ(AviClose(avi), AVIERR_OK);
    for (int frame : {0, 1}) {
      const std::string rgb = DecodeFrame(path, frame);
      ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
      int notBlack = 0, firstX = -1, firstY = -1;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (!NearRgb(RgbAt(rgb, w, x, y), 0, 24) && notBlack++ == 0) {
            firstX = x;
            firstY = y;
          }
      EXPECT_EQ(notBlack, 0) << "frame " << frame << ": first at " << firstX << "," << firstY << " is " << std::hex
                             << RgbAt(rgb, w, std::max(firstX, 0), std::max(firstY, 0));
    }
  }
}

// Writes raw 352 x 288 frames (304 kB each) under a file-size limit in a child process with
// SIGXFSZ ignored; the child reports how far it got.
TEST(AviFile, FileSizeLimitFailsTheWriteAndKeepsWhatWasWritten) {
  dvrtest::TempDir dir;
  const std::string path = dir / "limited.avi";
  const int w = 352, h = 288;
  const std::vector<uint8_t> picture = Picture(w, h);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {1000000, 1000000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    const int raw = IndexOf("rawvideo");
    SetAviCompressorDialog([raw](wxWindow*, const std::vector<std::string>&, int) { return raw; });
    dvrAviFile* avi = AviOpen(path, 250);
    if (!avi || AviSetVideoCompression(avi, Header(w, h), nullptr, true, nullptr) != AVIERR_OK) _exit(91);
    int written = 0;
    int32_t r = AVIERR_OK;
    while (written < 10 && (r = AviAddVideoFrame(avi, picture.data(), picture.size())) == AVIERR_OK) ++written;
    const bool failedState = AviHasFailed(avi) && AviAddVideoFrame(avi, picture.data(), picture.size()) == AVIERR_ERROR;
    const int32_t closed = AviClose(avi);
    // Exit code: frames written, +16 when a write failed with AVIERR_FILEWRITE and the handle then
    // refused frames, +32 when the close failed too.
    _exit(written + (r == AVIERR_FILEWRITE && failedState ? 16 : 0) + (closed != AVIERR_OK ? 32 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const int code = WEXITSTATUS(status);
  ASSERT_LT(code, 90) << "the child could not set up";
  const int written = code & 15;
  EXPECT_TRUE(code & 16) << "a frame write failed with AVIERR_FILEWRITE and the handle stayed failed";
  EXPECT_TRUE(code & 32) << "the index could not be completed either";
  EXPECT_GE(written, 2);
  EXPECT_LE(written, 3);
  // What was written stays, and a reader finds those frames.
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_LE(std::filesystem::file_size(path), 1000000u);
  if (HaveTool("ffprobe")) {
    const int read = std::atoi(Value(ProbeStream(path), "nb_read_frames").c_str());
    EXPECT_GE(read, written - 1);
  }
}

TEST(AviExportNames, DefaultNamesStayOneFileAndEndInAvi) {
  EXPECT_EQ(AviDefaultName("Live image - Site - admin", nullptr), "Live image - Site - admin.avi");
  // Separators, ".." and control characters from the recorder and user names.
  EXPECT_EQ(AviDefaultName("Live image - ../etc/x - a\\b\n", nullptr), "Live image - __etc_x - a_b_.avi");
  dvrRecordDate day;
  day.year = 126;
  day.month = 0;
  day.day = 5;
  EXPECT_EQ(AviDefaultName("Viewer - S - u", &day), "Viewer - S - u 2026-01-05.avi");
  struct {
    const char* chosen;
    const char* path;
  } paths[] = {{"/g/clip", "/g/clip.avi"}, {"/g/clip.AVI", "/g/clip.AVI"}, {"/g/clip.avi", "/g/clip.avi"},
               {"/g/a.avi/clip", "/g/a.avi/clip.avi"}, {"/g/clip.mp4", "/g/clip.mp4.avi"}};
  for (const auto& p : paths) EXPECT_EQ(AviPathWithExtension(p.chosen), p.path) << p.chosen;
}

}  // namespace
