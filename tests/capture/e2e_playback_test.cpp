// Recorded on the capture path into a real store, shown back by a virtual camera, and checked
// against ffmpeg's own decode of the same stored payloads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/capture_thread.h"
#include "capture/image_buffers.h"
#include "capture/virtual_camera.h"
#include "platform/clock.h"
#include "store/file_system.h"
#include "tests/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EndToEnd, AVirtualCameraShowsWhatWasRecordedAsFfmpegDecodesIt) {
  storetest::StoreDir dir;
  dir.MakeDrives({{'d', 1}});
  auto store = std::make_unique<dvrFileSystem>(dir.DriveList());
  ASSERT_FALSE(store->IsPassive());
  // The cameras store through the global file system, so it points at this store until the end. It
  // is cleared there before the store is destroyed.
  g_fileSystem = store.get();

  auto board = std::make_shared<dvrBoard>();
  board->SetName("null");
  std::vector<std::shared_ptr<dvrCamera>> cams;
  for (int i = 0; i < 2; ++i) {
    auto c = std::make_shared<dvrCamera>(board, 25, 1);
    // The cameras sit on inputs 0 and 3. Their ids end in "te01" and "ad02", which the index check
    // below relies on.
    ASSERT_EQ(c->Attach(i * 3), 1);
    c->SetId(i == 0 ? "gate01" : "yard02");
    ASSERT_EQ(c->Setup(), 1);
    cams.push_back(c);
  }
  for (auto& c : cams) ASSERT_EQ(c->StartCapture(), 1);
  // One deadline bounds both waits, about 60 s in all. The first wait is for 8 stored frames from
  // camera 0, the second for the index page to hold every frame both cameras stored.
  const uint64_t end = dvr::MonotonicMs() + 60000;
  while (cams[0]->GetStatistics().stored.load() < 8 && dvr::MonotonicMs() < end) dvr::SleepMs(10);
  for (auto& c : cams) c->StopCapture();
  ASSERT_GE(cams[0]->GetStatistics().stored.load(), 8);
  const uint32_t queued = static_cast<uint32_t>(cams[0]->GetStatistics().stored + cams[1]->GetStatistics().stored);
  while (store->GetPageImages(0, 0) < queued && dvr::MonotonicMs() < end) dvr::SleepMs(10);
  ASSERT_EQ(store->GetPageImages(0, 0), queued);

  // The frames of the first camera, in order, as the index holds them.
  std::vector<uint32_t> frames;
  std::string payloads;
  // Records are read in index order and only input 0 is kept. Each stored frame starts with a
  // header of kStoredFrameHeaderSize bytes, which is cut off, and the remaining payloads are
  // joined into one stream for ffmpeg.
  for (uint32_t k = 0; k < queued; ++k) {
    dvrIndexRecord r;
    ASSERT_EQ(store->ReadIndexRecord(r, 0, 0, k), 1);
    if (r.input != 0) continue;
    ASSERT_EQ(std::string(r.idTail, 4), "te01");
    std::vector<uint8_t> block(kFrameBufferSize);
    uint32_t length = 0;
    ASSERT_EQ(store->ReadFrameData(block.data(), length, 0, 0, r.dataOffset), 1);
    ASSERT_GT(length, kStoredFrameHeaderSize);
    payloads.append(reinterpret_cast<const char*>(block.data()) + kStoredFrameHeaderSize,
                    length - kStoredFrameHeaderSize);
    frames.push_back(k);
  }
  dvrtest::TempDir tmp;
  dvrtest::WriteFile(tmp / "cam.m4v", payloads);
  // ffmpeg decodes that stream to packed RGB at 352 x 288 x 3 = 304128 bytes per picture. The
  // output must hold exactly one picture per kept frame.
  const std::string cmd = "ffmpeg -v error -y -f m4v -i '" + tmp / "cam.m4v" + "' -f rawvideo -pix_fmt rgb24 '" +
                          tmp / "cam.rgb" + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<uint8_t> oracle = ReadAll(tmp / "cam.rgb");
  const size_t picture = 352 * 288 * 3;
  ASSERT_EQ(oracle.size(), picture * frames.size());

  // The viewer shows each recorded frame by its index position. Every byte of its picture may
  // differ from ffmpeg's by at most 2.
  dvrVirtualCamera viewer(GetTemplateBoard() ? GetTemplateBoard() : board, 12);
  ASSERT_EQ(viewer.Setup(), 1);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(viewer.ShowRecordedFrame(*store, 0, 0, frames[i]), 1);
    const uint8_t* got = viewer.GetImage()->GetBuffer(0);
    int worst = 0;
    for (size_t b = 0; b < picture; ++b) worst = std::max(worst, std::abs(int(got[b]) - int(oracle[i * picture + b])));
    EXPECT_LE(worst, 2) << "frame " << i;
  }
  g_fileSystem = nullptr;
  cams.clear();
  store.reset();
}

}  // namespace
