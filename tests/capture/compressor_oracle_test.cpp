// Our encoded frames read by the system's ffprobe and ffmpeg: an independent MPEG-4 reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "tests/support/test_support.h"

namespace {

using dvrtest::HaveTool;
// Runs a shell command through dvrtest::CaptureOutput and returns what it printed.
std::string Capture(const std::string& cmd) { return dvrtest::CaptureOutput(cmd); }

// RGB scene with distinct channels: R rises to the right, B downwards, G along the diagonal, and
// a square moving 6 pixels a frame.
void Paint(dvrImageBuffers& b, int frame, std::vector<uint8_t>* rgb) {
  const int w = b.GetWidth(), h = b.GetHeight();
  rgb->resize(static_cast<size_t>(w) * h * 3);
  // Writes the scene straight into buffer 0 with no row padding, and the same scene in RGB24 order
  // into rgb for comparison, whatever the buffer's format.
  uint8_t* p = b.GetBuffer(0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The square is 24 by 24 at rows 20 to 43 and starts at column (frame * 6) mod (w - 24), so
      // it wraps before reaching the right edge.
      const bool sq = x >= (frame * 6) % (w - 24) && x < (frame * 6) % (w - 24) + 24 && y >= 20 && y < 44;
      const uint8_t r = sq ? 230 : static_cast<uint8_t>(30 + 190 * x / w);
      const uint8_t g = sq ? 230 : static_cast<uint8_t>(40 + 100 * (x + y) / (w + h));
      const uint8_t bl = sq ? 30 : static_cast<uint8_t>(30 + 190 * y / h);
      uint8_t* o = &(*rgb)[(static_cast<size_t>(y) * w + x) * 3];
      o[0] = r, o[1] = g, o[2] = bl;
      if (b.GetFormat() == DVR_PIXEL_RGB24) p[0] = r, p[1] = g, p[2] = bl;
      if (b.GetFormat() == DVR_PIXEL_BGR24) p[0] = bl, p[1] = g, p[2] = r;
      if (b.GetFormat() == DVR_PIXEL_UYVY) {
        // UYVY gets neutral chroma 128 and luma from the mean of the three channels mapped into
        // 16..235: white gives 16 + 765 * 219 / 765 = 235.
        if (!(x & 1)) p[0] = 128, p[2] = 128;
        p[(x & 1) ? 3 : 1] = static_cast<uint8_t>(16 + (r + g + bl) * 219 / 765);
      }
      // In UYVY the pointer stays put after an even column and moves 4 bytes after an odd one, so
      // each pair of pixels fills one 4-byte group.
      p += b.GetFormat() == DVR_PIXEL_UYVY ? ((x & 1) ? 4 : 0) : 3;
    }
}

struct Stream {
  std::string path;
  std::vector<std::vector<uint8_t>> sources;  // RGB24 of every frame
  // The key flag the buffers reported after each Encode, in frame order.
  std::vector<int> keys;
};

// Encodes the frames at quality 80 and writes their compressed bytes back to back as one raw
// MPEG-4 stream with no container. It uses EXPECT rather than ASSERT, so a failing step is
// reported and the loop continues.
Stream Encode(const dvrtest::TempDir& dir, const char* name, int w, int h, int format, int keyInterval, int frames) {
  Stream s;
  s.path = dir / name;
  dvrImageBuffers b;
  EXPECT_TRUE(b.Init(w, h, format, 2));
  dvrFmpgCompressor c(&b, DVR_COMPRESS_ENCODE);
  c.SetKeyInterval(keyInterval);
  c.SetQuality(80);
  EXPECT_EQ(c.Open(), 1);
  std::string payload;
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> rgb;
    Paint(b, i, &rgb);
    EXPECT_EQ(c.Encode(), 1);
    payload.append(reinterpret_cast<const char*>(b.GetCompressed()), b.GetCompressedSize());
    s.sources.push_back(rgb);
    s.keys.push_back(b.GetKeyFrame());
  }
  dvrtest::WriteFile(s.path, payload);
  return s;
}

TEST(CompressorOracle, FfprobeReadsMpeg4WithTheKeyFrames) {
  if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  dvrtest::TempDir dir;
  struct Case {
    int w, h, format, keyInterval, frames;
  } cases[] = {
      {352, 288, DVR_PIXEL_UYVY, 1, 12}, {704, 576, DVR_PIXEL_UYVY, 1, 6}, {352, 288, DVR_PIXEL_RGB24, 5, 17},
      {176, 144, DVR_PIXEL_BGR24, 8, 20}, {320, 240, DVR_PIXEL_UYVY, 25, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format << " key interval " << c.keyInterval);
    const Stream s = Encode(dir, "probe.m4v", c.w, c.h, c.format, c.keyInterval, c.frames);
    // -f m4v forces ffprobe's raw MPEG-4 reader, and -count_frames makes it decode the frames to
    // fill nb_read_frames.
    const std::string out = Capture(
        "ffprobe -v error -f m4v -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
        "-show_entries frame=pict_type -of default=noprint_wrappers=1 '" +
        s.path + "' 2>&1");
    EXPECT_NE(out.find("codec_name=mpeg4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("width=" + std::to_string(c.w) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("height=" + std::to_string(c.h) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("nb_read_frames=" + std::to_string(c.frames) + "\n"), std::string::npos) << out;
    std::string types;
    // Takes the letter just after each "pict_type=", ten characters on. With key interval 5 and 17
    // frames, it must read IPPPPIPPPPIPPPPIP.
    for (size_t at = out.find("pict_type="); at != std::string::npos; at = out.find("pict_type=", at + 1))
      types += out[at + 10];
    std::string expected;
    for (int i = 0; i < c.frames; ++i) expected += i % c.keyInterval == 0 ? 'I' : 'P';
    EXPECT_EQ(types, expected);
    for (int i = 0; i < c.frames; ++i) EXPECT_EQ(s.keys[i], i % c.keyInterval == 0 ? 1 : 0) << i;
  }
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  // 99 stands for identical inputs, where the squared error is zero and the logarithm would be
  // infinite.
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

TEST(CompressorOracle, FfmpegDecodesRgbAndBgrSourcesInTheirChannelOrder) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  dvrtest::TempDir dir;
  for (int format : {DVR_PIXEL_RGB24, DVR_PIXEL_BGR24}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    const int w = 352, h = 288, frames = 8;
    const Stream s = Encode(dir, "colour.m4v", w, h, format, 4, frames);
    const std::string raw =
        Capture("ffmpeg -nostdin -v error -f m4v -i '" + s.path + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    const size_t frameBytes = static_cast<size_t>(w) * h * 3;
    // ffmpeg writes every decoded frame as headerless packed RGB24, so the size must be exactly
    // frames times one frame.
    ASSERT_EQ(raw.size(), frameBytes * frames);
    for (int i = 0; i < frames; ++i) {
      const uint8_t* got = reinterpret_cast<const uint8_t*>(raw.data()) + i * frameBytes;
      EXPECT_GT(Psnr(got, s.sources[i].data(), frameBytes), 30.0) << "frame " << i;
      // Left edge red-poor, right edge red-rich: a swapped order would read it in blue.
      const uint8_t* left = got + (h / 2 * w + 4) * 3;
      // Row h / 2 misses the square at rows 20 to 43. Red at column 4 is 30 + 190 * 4 / 352 = 32
      // and at column 347 is 217, while blue depends only on the row and so matches across it.
      const uint8_t* right = got + (h / 2 * w + w - 5) * 3;
      EXPECT_LT(left[0] + 100, right[0]) << "frame " << i;
      EXPECT_NEAR(left[2], right[2], 20) << "frame " << i;
    }
  }
}


TEST(CompressorOracle, StreamThroughADroppedNoisePictureStaysReadable) {
  if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  dvrtest::TempDir dir;
  const int w = 704, h = 576;
  dvrImageBuffers b;
  ASSERT_TRUE(b.Init(w, h, DVR_PIXEL_UYVY, 2));
  dvrFmpgCompressor c(&b, DVR_COMPRESS_ENCODE);
  c.SetKeyInterval(10);
  ASSERT_EQ(c.Open(), 1);
  std::string payload;
  int stored = 0;
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 40; ++i) {
    // Frame 3 is pseudo-random bytes instead of the scene; at 704 by 576 its encoding is expected
    // to be the one drop.
    if (i == 3) {
      uint32_t x = 12345;
      uint8_t* p = b.GetBuffer(0);
      for (size_t k = 0; k < b.GetPictureBytes(); ++k) p[k] = static_cast<uint8_t>((x = x * 1664525 + 1013904223) >> 24);
    } else {
      Paint(b, i, &rgb);
    }
    // A dropped frame adds nothing to the payload, so stored counts exactly the frames in the
    // stream.
    if (!c.Encode()) continue;
    ++stored;
    payload.append(reinterpret_cast<const char*>(b.GetCompressed()), b.GetCompressedSize());
  }
  EXPECT_EQ(c.GetDroppedFrames(), 1);
  const std::string path = dir / "mixed.m4v";
  dvrtest::WriteFile(path, payload);
  const std::string out = Capture("ffprobe -v error -f m4v -count_frames -show_entries stream=codec_name,width,height,"
                                  "nb_read_frames -of default=noprint_wrappers=1 '" + path + "' 2>&1");
  EXPECT_NE(out.find("codec_name=mpeg4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("width=704\n"), std::string::npos) << out;
  EXPECT_NE(out.find("nb_read_frames=" + std::to_string(stored) + "\n"), std::string::npos) << out;
  // "rror" matches both "error" and "Error" in ffprobe's output.
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
}

}  // namespace
