// How far past a picture's last pixel the video libraries read: the conversions the encoder, the
// decoder's reader and the export run, from a picture that ends DVR_READ_PADDING bytes before a
// page nobody may read. A read further than the padding ends the test with a fault.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <string>

#include "capture/image_buffers.h"
#include "tests/support/guarded_buffer.h"

namespace {

TEST(LibraryReads, ConversionsOfAPictureStayWithinItsPadding) {
  struct Case {
    const char* name;
    AVPixelFormat from;
    int bytesPerPixel;
    AVPixelFormat to;
    int flags;
  } conversions[] = {
      {"encoder RGB24", AV_PIX_FMT_RGB24, 3, AV_PIX_FMT_YUV420P, SWS_BILINEAR},
      {"encoder BGR24", AV_PIX_FMT_BGR24, 3, AV_PIX_FMT_YUV420P, SWS_BILINEAR},
      {"encoder UYVY, odd height", AV_PIX_FMT_UYVY422, 2, AV_PIX_FMT_YUV420P, SWS_BILINEAR},
      {"export RGB24 to motion JPEG", AV_PIX_FMT_RGB24, 3, AV_PIX_FMT_YUVJ420P, SWS_FAST_BILINEAR},
      {"export UYVY to motion JPEG", AV_PIX_FMT_UYVY422, 2, AV_PIX_FMT_YUVJ420P, SWS_FAST_BILINEAR},
      {"export BGR24 frames", AV_PIX_FMT_BGR24, 3, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR},
      {"export raw", AV_PIX_FMT_RGB24, 3, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR},
  };
  const int sizes[][2] = {{320, 240}, {352, 287}, {704, 575}, {640, 481}, {16, 17}, {1920, 1081}};
  for (const Case& c : conversions) {
    for (const auto& s : sizes) {
      const int w = s[0], h = s[1];
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + " x " + std::to_string(h));
      const size_t bytes = static_cast<size_t>(w) * h * c.bytesPerPixel;
      dvrtest::GuardedBuffer picture(bytes, DVR_READ_PADDING);
      ASSERT_NE(picture.Data(), nullptr);
      for (size_t i = 0; i < bytes; ++i) picture.Data()[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
      AVFrame* out = av_frame_alloc();
      ASSERT_NE(out, nullptr);
      out->format = c.to;
      out->width = w;
      out->height = h;
      ASSERT_EQ(av_frame_get_buffer(out, 0), 0);
      SwsContext* sws = sws_getContext(w, h, c.from, w, h, c.to, c.flags, nullptr, nullptr, nullptr);
      ASSERT_NE(sws, nullptr);
      const uint8_t* src[4] = {picture.Data(), nullptr, nullptr, nullptr};
      const int stride[4] = {w * c.bytesPerPixel, 0, 0, 0};
      EXPECT_EQ(sws_scale(sws, src, stride, 0, h, out->data, out->linesize), h);
      // Bottom-up rows, as the export reads them: the picture's last row is read first.
      const uint8_t* up[4] = {picture.Data() + static_cast<size_t>(stride[0]) * (h - 1), nullptr, nullptr, nullptr};
      const int upStride[4] = {-stride[0], 0, 0, 0};
      EXPECT_EQ(sws_scale(sws, up, upStride, 0, h, out->data, out->linesize), h);
      sws_freeContext(sws);
      av_frame_free(&out);
    }
  }
}

}  // namespace
