// The camera views' pictures drawn on the CPU on their way to the screen: put to the view's window
// straight from X shared memory, and, where the server offers none or refuses it, through the
// window's paint; both look the same, follow the moving picture and a resize. Read from screenshots.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "core/global_settings.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/draw/camera_panel.h"
#include "gui/draw/gl_canvas.h"
#include "tests/draw/test_board_camera.h"
#include "tests/draw/view_oracle.h"
#include "tests/support_gui/gui_test_support.h"

namespace {

using namespace dvrguitest;
using namespace dvrviewtest;

// The two views whose pictures are drawn on the CPU: the OpenGL view on a software GL (the window
// tests' llvmpipe) and the device-context view.
enum class ViewKind { kGlView, kDcView };
const char* KindName(ViewKind kind) { return kind == ViewKind::kGlView ? "gl_view" : "dc_view"; }
void PrintTo(ViewKind kind, std::ostream* out) { *out << KindName(kind); }

// Set by the ctest entries that run these tests on a display without usable shared memory.
bool DisplayWithoutSharedMemory() {
  const char* v = std::getenv("DVR_TEST_NO_XSHM");
  return v && *v == '1';
}

class SharedMemoryView : public ::testing::TestWithParam<ViewKind> {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(BuildDataDir());  // the view loads "resources/images/..."
    Globals().SetInt("showcamrec", 0);
    frame_ = new wxFrame(nullptr, wxID_ANY, "shared memory view", wxPoint(60, 40), wxDefaultSize);
  }
  void TearDown() override {
    if (frame_) frame_->Destroy();
    Pump(50);
    std::filesystem::current_path(previous_);
  }
  dvrCameraPanel* Open(int w, int h) {
    if (GetParam() == ViewKind::kGlView) {
      view_ = new dvrCameraPanel(frame_);
      view_->SetPicturePath(dvrPicturePath::kDeviceContext);
    } else {
      view_ = new dvrCameraBitmapPanel(frame_);
    }
    Resize(w, h);
    frame_->Show();
    // Mapped, sized and exposed once (a first expose after a draw would repaint over it); a
    // loaded machine may take many seconds to map the frame and make its first GL context.
    EXPECT_TRUE(PumpUntil([&] { return Sized(w, h) && view_->IsShownOnScreen(); }, 30000));
    if (view_->GetCanvas()) EXPECT_TRUE(PumpUntil([&] { return view_->GetCanvas()->GetPaints() > 0; }, 30000));
    return view_;
  }
  bool Sized(int w, int h) const {
    return view_->GetClientSize() == wxSize(w, h) && (!view_->GetCanvas() || view_->GetCanvas()->GetClientSize() == wxSize(w, h));
  }
  void Resize(int w, int h) {
    frame_->SetClientSize(w, h);
    view_->SetSize(0, 0, w, h);
  }
  // Draws the camera's current picture and waits until it reached the window, by a put or a paint.
  void DrawShown() {
    const int puts = view_->GetPicturePuts(), paints = view_->GetPicturePaints();
    view_->Draw(0);
    EXPECT_TRUE(PumpUntil([&] { return view_->GetPicturePuts() > puts || view_->GetPicturePaints() > paints; }, 30000));
  }
  Screenshot Shot(const std::string& name) { return TakeScreenshot(name + "_" + KindName(GetParam())); }
  // The enlarged OpenGL view smooths as a stretched texture; the device-context view and every
  // shrunk view take the nearest pixels.
  std::string Scaler(int w, int h) const {
    return GetParam() == ViewKind::kGlView && !(w <= 352 && h <= 288) ? "bilinear" : "neighbor";
  }
  wxRect ViewRect() const { return ClientScreenRect(view_); }

  std::filesystem::path previous_;
  wxFrame* frame_ = nullptr;
  dvrCameraPanel* view_ = nullptr;
};

// Each new picture goes to the window in one put, none through a paint, and the screen follows
// the test board's moving picture.
TEST_P(SharedMemoryView, NewPicturesArePutFromSharedMemory) {
  if (DisplayWithoutSharedMemory()) GTEST_SKIP() << "a display without shared memory";
  auto camera = MakeCamera(0);
  dvrCameraPanel* view = Open(704, 576);
  view->SetCamera(camera);
  GrabOne(*camera);
  view->Draw(0);
  ASSERT_TRUE(view->IsSharedMemory());
  std::vector<Screenshot> shots;
  for (int i = 0; i < 2; ++i) {
    GrabOne(*camera);
    for (int k = 0; k < 3; ++k) GrabOne(*camera);  // the moving bar moves on
    const int puts = view->GetPicturePuts(), paints = view->GetPicturePaints();
    camera->GetStatistics().newFrame = 0;
    view->Draw(0);
    EXPECT_EQ(view->GetPicturePuts(), puts + 1) << "put before Draw returns";
    EXPECT_EQ(view->GetPicturePaints(), paints) << "no paint for a new picture";
    EXPECT_EQ(camera->GetStatistics().newFrame.load(), 1);
    shots.push_back(Shot("shm_view_picture_" + std::to_string(i)));
    ASSERT_TRUE(shots.back().Ok());
    const std::vector<uint8_t> oracle = OracleOfCurrent(*camera, 704, 576, Scaler(704, 576));
    EXPECT_GT(ExpectMatchesOracle(shots.back(), ViewRect(), oracle, 4, 6, "picture from shared memory"), 5000);
  }
  EXPECT_GT(DifferingPixels(shots[0], shots[1], ViewRect(), 24), 100) << "the picture moves";
}

// The overlays, the record light and the statistics look the same from shared memory as through
// the paint, to the pixel; switching the way at run time takes effect at the next picture.
TEST_P(SharedMemoryView, TheFallBackThroughThePaintLooksTheSame) {
  if (DisplayWithoutSharedMemory()) GTEST_SKIP() << "a display without shared memory";
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  Globals().SetInt("showcamrec", 1);
  camera->GetStatistics().motionFlag = 1;
  {
    std::shared_ptr<dvrImageBuffers> b = camera->GetImageRef();
    std::lock_guard<std::recursive_mutex> lock(b->Mutex());
    b->GetBuffer(DVR_BUF_MOTION)[3 * DVR_GRID_COLUMNS + 5] = 32;
    b->GetBuffer(DVR_BUF_MOTION)[20 * DVR_GRID_COLUMNS + 30] = 9;
    b->SetMaskCell(10, 12, 1);
    b->SetMaskCell(11, 12, 1);
  }
  dvrCameraPanel* view = Open(704, 576);
  view->SetCamera(camera);
  view->ShowMotionMap(1);
  view->ShowMotionMask(1);
  view->ShowStatistics(1);
  DrawShown();
  ASSERT_TRUE(view->IsSharedMemory());
  const Screenshot shared = Shot("shm_view_overlays_shared");
  view->SetSharedMemory(false);
  const int puts = view->GetPicturePuts();
  DrawShown();
  EXPECT_FALSE(view->IsSharedMemory());
  EXPECT_EQ(view->GetPicturePuts(), puts);
  const Screenshot painted = Shot("shm_view_overlays_painted");
  ASSERT_TRUE(shared.Ok() && painted.Ok());
  EXPECT_EQ(DifferingPixels(shared, painted, ViewRect(), 0), 0);
  // The overlays are there at all: the record light's red and, in the OpenGL view, the lit cells.
  const wxRect r = ViewRect();
  EXPECT_TRUE(Near(Split(shared.Pixel(r.x + 704 - 14, r.y + 576 - 14)), {255, 0, 0}, 2));
  if (GetParam() == ViewKind::kGlView) {
    EXPECT_GT(Split(shared.Pixel(r.x + 704 * 5 / 44 + 8, r.y + 576 * 3 / 36 + 8)).r, 100) << "the motion cell";
  }
  view->SetSharedMemory(true);
  DrawShown();
  EXPECT_TRUE(view->IsSharedMemory());
}

// After a resize the whole view shows the picture at its new size: no stripe of the old picture
// where the window grew, nothing cut off where it shrank.
TEST_P(SharedMemoryView, AResizeShowsTheWholePictureAtTheNewSize) {
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  dvrCameraPanel* view = Open(704, 576);
  view->SetCamera(camera);
  DrawShown();
  struct Size {
    int w, h;
  };
  for (Size s : {Size{500, 400}, Size{300, 240}, Size{640, 520}, Size{704, 576}}) {
    const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h);
    SCOPED_TRACE(name);
    // A different picture at every size: a stale one would not match.
    for (int k = 0; k < 5; ++k) GrabOne(*camera);
    Resize(s.w, s.h);
    // As the live view does it: the panel's size event draws at once, before the server has
    // resized the window; the next tick draws again.
    ASSERT_TRUE(PumpUntil([&] { return Sized(s.w, s.h); }, 30000));
    DrawShown();
    EXPECT_EQ(view->IsSharedMemory(), !DisplayWithoutSharedMemory());
    const Screenshot shot = Shot("shm_view_resized_" + name);
    ASSERT_TRUE(shot.Ok());
    const std::vector<uint8_t> oracle = OracleOfCurrent(*camera, s.w, s.h, Scaler(s.w, s.h));
    // Sizes that are no whole multiple pick their source pixels a little apart from ffmpeg's.
    EXPECT_GT(ExpectMatchesOracle(shot, ViewRect(), oracle, 8, 6, "the whole view"), 1000);
    // The right and bottom edges, where a stripe of an earlier size would stay.
    const wxRect r = ViewRect();
    for (int y = 0; y < s.h; y += 37) {
      for (int x : {s.w - 2}) {
        const uint8_t* o = &oracle[(size_t(y) * s.w + x) * 3];
        EXPECT_TRUE(Near(Split(shot.Pixel(r.x + x, r.y + y)), {o[0], o[1], o[2]}, 40)) << x << "," << y;
      }
    }
    for (int x = 0; x < s.w; x += 37) {
      const int y = s.h - 2;
      const uint8_t* o = &oracle[(size_t(y) * s.w + x) * 3];
      EXPECT_TRUE(Near(Split(shot.Pixel(r.x + x, r.y + y)), {o[0], o[1], o[2]}, 40)) << x << "," << y;
    }
  }
}

// On a display without the extension, or one that refuses the segment (a server reached over
// TCP cannot tell whose memory it is), the views go through the paint and show the same.
TEST_P(SharedMemoryView, WithoutSharedMemoryThePictureGoesThroughThePaint) {
  if (!DisplayWithoutSharedMemory()) GTEST_SKIP() << "run by the entries on displays without shared memory";
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  dvrCameraPanel* view = Open(704, 576);
  view->SetCamera(camera);
  for (int i = 0; i < 3; ++i) {
    GrabOne(*camera);
    DrawShown();
  }
  EXPECT_FALSE(view->IsSharedMemory());
  EXPECT_EQ(view->GetPicturePuts(), 0);
  const Screenshot shot = Shot("shm_view_without_shared_memory");
  ASSERT_TRUE(shot.Ok());
  const std::vector<uint8_t> oracle = OracleOfCurrent(*camera, 704, 576, Scaler(704, 576));
  EXPECT_GT(ExpectMatchesOracle(shot, ViewRect(), oracle, 4, 6, "picture through the paint"), 5000);
}

INSTANTIATE_TEST_SUITE_P(Views, SharedMemoryView, ::testing::Values(ViewKind::kGlView, ViewKind::kDcView),
                         [](const ::testing::TestParamInfo<ViewKind>& info) { return std::string(KindName(info.param)); });

}  // namespace
