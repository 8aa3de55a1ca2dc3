// The camera view on a real display: a test-board camera's picture against ffmpeg's own
// conversion, the overlays, the record light, the idle picture, freezing, size changes, large
// network pictures, the device-context view and the events it hands on. Read from screenshots.
#include "gui/draw/camera_panel.h"

#include <gtest/gtest.h>

#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/http_board.h"
#include "capture/image_buffers.h"
#include "capture/network_camera.h"
#include "core/global_settings.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/draw/gl_canvas.h"
#include "gui/draw/gl_overlay.h"
#include "tests/capture/http_server_fixture.h"
#include "tests/draw/test_board_camera.h"
#include "tests/draw/view_oracle.h"
#include "tests/support/test_support.h"
#include "tests/support_gui/gui_test_support.h"

namespace {

using namespace dvrguitest;

using namespace dvrviewtest;

// Fixture for most tests here: each runs from the build's data directory with the record light off
// and gets a 704 x 576 frame that logs its mouse-down and character events into events_. Open then
// puts one camera view in it as the frame's only child.
class CameraView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The starting directory is kept so TearDown can go back to it after the test.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(BuildDataDir());  // the view loads "resources/images/..."
    // Set in every SetUp so each test starts with the record light off; the tests that want the
    // light set it themselves.
    Globals().SetInt("showcamrec", 0);
    frame_ = new wxFrame(nullptr, wxID_ANY, "camera view", wxPoint(60, 40), wxDefaultSize);
    frame_->SetClientSize(704, 576);
    // The x is in frame coordinates. The view sits at 0,0, so it equals the view's own x, which
    // the mouse tests compare.
    frame_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { events_.push_back("left down " + std::to_string(e.GetX())); });
    // A character reaches this handler only if the view hands it on to its parent frame, which
    // MouseAndCharacterEventsReachTheParent relies on.
    frame_->Bind(wxEVT_CHAR, [this](wxKeyEvent& e) { events_.push_back("char " + std::to_string(e.GetKeyCode())); });
  }
  void TearDown() override {
    // Destroying the frame also takes its child view. Pumping lets wx finish the deferred
    // destruction before the directory changes back.
    if (frame_) frame_->Destroy();
    Pump(50);
    std::filesystem::current_path(previous_);
  }
  // The template parameter lets the same steps open a dvrCameraBitmapPanel. The view is also kept
  // in view_, which ViewRect and ViewPixel read.
  template <typename View = dvrCameraPanel>
  View* Open(int w = 704, int h = 576, dvrPicturePath path = dvrPicturePath::kAuto) {
    auto* view = new View(frame_);
    view_ = view;
    // The picture path is chosen before the view is sized and shown. kAuto leaves the choice to
    // the view.
    view->SetPicturePath(path);
    // The frame's only child fills its client area.
    frame_->SetClientSize(w, h);
    view->SetSize(0, 0, w, h);
    frame_->Show();
    // Shown, sized and exposed once: a first expose after a draw would repaint over it. A loaded
    // machine may take many seconds to map the frame and make its first GL context.
    EXPECT_TRUE(PumpUntil([&] {
      // The view counts as ready only once its picture code reports ready, it is mapped and at its
      // requested size, and its GL canvas, if it has one, has painted at least once.
      return view->IsReady() != 0 && view->IsShownOnScreen() && view->GetClientSize() == wxSize(w, h) &&
             (!view->GetCanvas() || view->GetCanvas()->GetPaints() > 0);
    }, 30000));
    // Checked again outside the wait, so a timeout still reports the size the view actually
    // reached.
    EXPECT_EQ(view->GetClientSize(), wxSize(w, h));
    return view;
  }
  // Screenshots cover the whole screen, so every pixel read in view coordinates adds this
  // rectangle's origin.
  wxRect ViewRect() const { return ClientScreenRect(view_); }
  // For example, ViewPixel(shot, 1, 574) reads the screen pixel 1 right of and 574 below the
  // view's client origin, split into its channels.
  Rgb ViewPixel(const Screenshot& shot, int x, int y) const {
    const wxRect r = ViewRect();
    return Split(shot.Pixel(r.x + x, r.y + y));
  }

  std::filesystem::path previous_;
  wxFrame* frame_ = nullptr;
  // Always the view opened last. Tests that destroy a view and open another overwrite it.
  dvrCameraPanel* view_ = nullptr;
  std::vector<std::string> events_;
};

// With no camera bound, Draw(0) shows the idle picture. Each corner, one pixel in from the edges,
// must match the idle background within one level.
TEST_F(CameraView, WithoutACameraTheIdlePictureShows) {
  dvrCameraPanel* view = Open();
  view->Draw(0);
  Screenshot shot = TakeScreenshot("camera_view_idle");
  ASSERT_TRUE(shot.Ok());
  for (auto [x, y] : {std::pair{1, 1}, {702, 1}, {1, 574}, {702, 574}}) {
    EXPECT_TRUE(Near(ViewPixel(shot, x, y), {26, 26, 51}, 1)) << x << "," << y << " " << Show(ViewPixel(shot, x, y));
  }
  // The logo's ring is drawn in the middle, lighter than the background.
  EXPECT_GT(shot.DistinctColours(wxRect(ViewRect().x + 200, ViewRect().y + 150, 300, 300), 64), 8);
}

// Gives names for traces and screenshot files; any path other than kGl is reported as "dc".
const char* PathName(dvrPicturePath path) { return path == dvrPicturePath::kGl ? "gl" : "dc"; }

// Enlarged, the picture looks as a bilinear stretch whichever way it reaches the screen.
TEST_F(CameraView, ShowsTheCurrentPictureAsFfmpegConvertsIt) {
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  // Computed once before the loop, because both paths must match the same bilinear stretch of one
  // grabbed picture.
  const std::vector<uint8_t> oracle = OracleOfCurrent(*camera, 704, 576, "bilinear");
  for (dvrPicturePath path : {dvrPicturePath::kGl, dvrPicturePath::kDeviceContext}) {
    SCOPED_TRACE(PathName(path));
    dvrCameraPanel* view = Open(704, 576, path);
    view->SetCamera(camera);
    // Cleared so that, after one draw, newFrame reads exactly 1.
    camera->GetStatistics().newFrame = 0;
    view->Draw(0);
    EXPECT_EQ(camera->GetStatistics().newFrame.load(), 1);
    if (path == dvrPicturePath::kGl) {
      // Only the GL path has a texture. For the 352 x 288 picture the test expects 512 on each
      // side.
      EXPECT_EQ(view->GetTextureWidth(), 512);
      EXPECT_EQ(view->GetTextureHeight(), 512);
    }
    Screenshot shot = TakeScreenshot(std::string("camera_view_picture_") + PathName(path));
    ASSERT_TRUE(shot.Ok());
    // The test pattern's ramp in the top rows and the flat rest both take part.
    EXPECT_GT(ExpectMatchesOracle(shot, ViewRect(), oracle, 4, 6, "352 x 288 stretched to 704 x 576"), 5000);
    // The ramp in the top 60 rows gives more than 100 colours, which the flat idle picture would
    // not.
    EXPECT_GT(shot.DistinctColours(wxRect(ViewRect().x, ViewRect().y, 704, 60)), 100);
    // Destroyed and pumped so the next Open finds the frame empty and sizes the new view as its
    // only child.
    view->Destroy();
    Pump(50);
  }
}

// A software GL costs more per draw than the copy it ends in: there the view makes no picture
// textures and hands its pictures to the window through the device context.
TEST_F(CameraView, OnASoftwareGlPicturesGoThroughTheDeviceContext) {
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  dvrCameraPanel* view = Open();
  // The renderer is read with the canvas's context current. A null answer becomes an empty string,
  // so the assertion below can still print it.
  const std::string renderer = [&] {
    view->GetCanvas()->MakeCurrent();
    const GLubyte* r = glGetString(GL_RENDERER);
    return std::string(r ? reinterpret_cast<const char*>(r) : "");
  }();
  // These window tests assume llvmpipe. On another renderer the rest of this test would not apply,
  // so it stops here.
  ASSERT_NE(renderer.find("llvmpipe"), std::string::npos) << renderer << ": the window tests run on llvmpipe";
  // Open passed kAuto, so the view chose the device-context path by itself.
  EXPECT_EQ(view->GetPicturePath(), dvrPicturePath::kDeviceContext);
  view->SetCamera(camera);
  for (int i = 0; i < 3; ++i) view->Draw(0);
  // Three picture draws and still no texture allocated.
  EXPECT_EQ(view->GetTextureAllocations(), 0);
  // An expose repaints the picture the device context showed, not what the GL last drew.
  view->Draw(DVR_DRAW_IDLE);
  view->Draw(0);
  // A second top-level window at the view's screen origin, 300 x 200, covering the view's top-left
  // corner.
  auto* cover = new wxFrame(nullptr, wxID_ANY, "cover", ViewRect().GetPosition(), wxSize(300, 200));
  int coverPaints = 0;
  // A paint handler must create a wxPaintDC even if it draws nothing, as wx requires. The counter
  // shows the cover has really been painted over the view.
  cover->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
    wxPaintDC dc(cover);
    ++coverPaints;
  });
  cover->Show();
  // Mapped and drawn over the view: only then does its going expose the view.
  ASSERT_TRUE(PumpUntil([&] { return coverPaints > 0; }));
  // The paint count is taken only after the cover is on screen, so a rise can only come from the
  // expose its removal causes.
  const int paints = view->GetPicturePaints();
  cover->Destroy();
  ASSERT_TRUE(PumpUntil([&] { return view->GetPicturePaints() > paints; })) << "the expose repaints the picture";
  Screenshot shot = TakeScreenshot("camera_view_exposed");
  // No grab happened since the draws, so the oracle is built from the same picture the view
  // showed.
  const std::vector<uint8_t> oracle = OracleOfCurrent(*camera, 704, 576, "bilinear");
  EXPECT_GT(ExpectMatchesOracle(shot, ViewRect(), oracle, 4, 6, "after an expose"), 5000);
}

// The picture goes up as RGBA bytes: a byte-order slip would swap red and blue on screen.
TEST_F(CameraView, PrimaryColoursKeepTheirPlaceOnScreen) {
  auto camera = MakeCamera(0);
  // The test writes its own picture straight into the camera's current buffer and shows it without
  // grabbing.
  std::shared_ptr<dvrImageBuffers> b = camera->GetImageRef();
  struct Quadrant {
    const char* name;
    uint8_t y, u, v;
    int x, row;  // the quadrant's centre in the 352 x 288 picture
    // dominant marks the channel that must beat both others on screen. -1 skips that check, for
    // white.
    int dominant;  // 0 red, 1 green, 2 blue, -1 all alike
  };
  const Quadrant quadrants[] = {
      {"red", 82, 90, 240, 88, 72, 0},
      {"green", 145, 54, 34, 264, 72, 1},
      {"blue", 41, 240, 110, 88, 216, 2},
      {"white", 235, 128, 128, 264, 216, -1},
  };
  std::vector<Rgb> want;
  {
    // The buffers are written and converted under their recursive mutex, as every other test here
    // does before touching them.
    std::lock_guard<std::recursive_mutex> lock(b->Mutex());
    // The byte layout below assumes UYVY: 2 bytes per pixel, and each 4-byte group covers two
    // pixels.
    ASSERT_EQ(b->GetFormat(), DVR_PIXEL_UYVY);
    uint8_t* p = b->GetBuffer(DVR_BUF_CURRENT);
    for (int y = 0; y < 288; ++y) {
      // Steps by two pixels, one UYVY group at a time. Both pixels of a group fall in the same
      // quadrant because 176 is even.
      for (int x = 0; x < 352; x += 2) {
        // Index from the row half and column half. For example, y 200 and x 100 give 2, the blue
        // quadrant; y 10 and x 300 give 1, green.
        const Quadrant& q = quadrants[(y >= 144 ? 2 : 0) + (x >= 176 ? 1 : 0)];
        uint8_t* pair = p + (size_t(y) * 352 + x) * 2;
        // Group order is U, first Y, V, second Y. Both pixels get the quadrant's luma.
        pair[0] = q.u;
        pair[1] = q.y;
        pair[2] = q.v;
        pair[3] = q.y;
      }
    }
    // The expected colours come from the buffers' own RGB24 conversion, so the test checks where
    // colours land on screen, not the conversion formula.
    const uint8_t* rgb = b->Convert(DVR_PIXEL_RGB24);
    ASSERT_TRUE(rgb);
    for (const Quadrant& q : quadrants) {
      // RGB24 has 3 bytes per pixel. Reading at the quadrant's centre keeps the reading clear of
      // the blend at its borders.
      const uint8_t* c = rgb + (size_t(q.row) * 352 + q.x) * 3;
      want.push_back({c[0], c[1], c[2]});
    }
  }
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  view->Draw(0);
  Screenshot shot = TakeScreenshot("camera_view_primaries");
  ASSERT_TRUE(shot.Ok());
  for (size_t i = 0; i < std::size(quadrants); ++i) {
    const Quadrant& q = quadrants[i];
    // The 352 x 288 picture fills a 704 x 576 view, so picture coordinates double. Red's centre
    // 88,72 is read at 176,144.
    const Rgb got = ViewPixel(shot, q.x * 2, q.row * 2);
    EXPECT_TRUE(Near(got, want[i], 2)) << q.name << ": " << Show(got) << " want " << Show(want[i]);
    const int c[3] = {got.r, got.g, got.b};
    // The dominant check is skipped for white, whose dominant is -1.
    for (int k = 0; k < 3 && q.dominant >= 0; ++k) {
      if (k != q.dominant) {
        // A swap of red and blue would fail this: each pure primary must beat every other channel
        // by more than 100 levels.
        EXPECT_GT(c[q.dominant], c[k] + 100) << q.name << ": " << Show(got);
      }
    }
  }
}

// Each overlay on every way of drawing: a 352 x 288 picture enlarged to the view and a 704 x 576
// one at the view's size, each through the GL (stretched or uploaded as scaled on the CPU) and
// through the device context (overlays painted in).
struct OverlayWay {
  // The argument given to MakeCamera: 0 for the 352 x 288 picture, 1 for 704 x 576, as the test
  // names below read.
  int resolution;
  dvrPicturePath path;
  const char* name;
};
// gtest uses this to print a parameter, so failures name the way of drawing instead of dumping
// bytes.
void PrintTo(const OverlayWay& way, std::ostream* out) { *out << way.name; }
class Overlays : public CameraView, public ::testing::WithParamInterface<OverlayWay> {
 protected:
  // A camera whose current picture is black, with chosen motion values and mask cells.
  void SetUp() override {
    // The base SetUp runs first, for the working directory and the frame that Open needs.
    CameraView::SetUp();
    camera = MakeCamera(GetParam().resolution);
    buffers = camera->GetImageRef();
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    // A black picture with no motion and no mask cells, so every lit screen pixel comes from the
    // overlay a test turns on.
    buffers->Clear();
    // One byte per grid cell.
    std::memset(buffers->GetBuffer(DVR_BUF_MOTION), 0, DVR_GRID_CELLS);
    buffers->ClearMask();
  }
  void SetMotion(int column, int row, int value) {
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    // Cells are stored row by row, DVR_GRID_COLUMNS to a row.
    buffers->GetBuffer(DVR_BUF_MOTION)[row * DVR_GRID_COLUMNS + column] = static_cast<uint8_t>(value);
  }
  // The centre of a cell as W * c / 44 and H * r / 36 place it.
  static wxPoint CellCentre(int column, int row, int W, int H) {
    // Integer division places the edges. Column 5 in 704 spans 80 to 96 and row 3 in 576 spans 48
    // to 64, so the centre is 88,56.
    return {(W * column / 44 + W * (column + 1) / 44) / 2, (H * row / 36 + H * (row + 1) / 36) / 2};
  }
  // The parameter's name is added so the four ways of drawing do not overwrite each other's
  // screenshots.
  Screenshot Shot(const std::string& name) { return TakeScreenshot(name + "_" + GetParam().name); }
  // Hides the base Open so every test in this suite draws the way its parameter names.
  dvrCameraPanel* Open(int w = 704, int h = 576) { return CameraView::Open(w, h, GetParam().path); }
  std::shared_ptr<dvrCamera> camera;
  std::shared_ptr<dvrImageBuffers> buffers;
};

TEST_P(Overlays, MotionCellsAreRedToGreenByValueOnlyWhileTheMotionFlagIsSet) {
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  view->ShowMotionMap(1);
  SetMotion(5, 3, 32);
  SetMotion(20, 30, 1);
  // With the motion flag clear the map draws nothing, even though cells hold values.
  camera->GetStatistics().motionFlag = 0;
  view->Draw(0);
  Screenshot clear = Shot("camera_view_motion_flag_clear");
  const wxPoint a = CellCentre(5, 3, 704, 576), b = CellCentre(20, 30, 704, 576);
  EXPECT_TRUE(Near(ViewPixel(clear, a.x, a.y), {0, 0, 0}, 2)) << Show(ViewPixel(clear, a.x, a.y));
  camera->GetStatistics().motionFlag = 1;
  view->Draw(0);
  Screenshot shot = Shot("camera_view_motion_map");
  // The value-32 cell and the value-1 cell must show the two different tints the test expects at
  // the ends of the scale.
  EXPECT_TRUE(Near(ViewPixel(shot, a.x, a.y), {153, 0, 0}, 2)) << Show(ViewPixel(shot, a.x, a.y));
  EXPECT_TRUE(Near(ViewPixel(shot, b.x, b.y), {5, 148, 0}, 2)) << Show(ViewPixel(shot, b.x, b.y));
  // a.x + 16 is 104, inside column 6, which has value 0.
  EXPECT_TRUE(Near(ViewPixel(shot, a.x + 16, a.y), {0, 0, 0}, 2)) << "the next cell stays dark";
}

TEST_P(Overlays, MaskedCellsShowALitInsideWithABlackEdge) {
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  view->ShowMotionMask(1);
  {
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    // Two cells side by side, so the test can check that each keeps its own edge where they meet.
    buffers->SetMaskCell(10, 12, 1);
    buffers->SetMaskCell(11, 12, 1);
  }
  view->Draw(0);
  Screenshot shot = Shot("camera_view_mask");
  // Each cell is 16 pixels square at 704 x 576.
  const int x0 = 704 * 10 / 44, y0 = 576 * 12 / 36;  // 160, 192
  const Rgb inside{128, 77, 51};
  EXPECT_TRUE(Near(ViewPixel(shot, x0 + 8, y0 + 8), inside, 2)) << Show(ViewPixel(shot, x0 + 8, y0 + 8));
  // One pixel in from the corner is already inside, so the black edge is one pixel wide.
  EXPECT_TRUE(Near(ViewPixel(shot, x0 + 1, y0 + 1), inside, 2)) << Show(ViewPixel(shot, x0 + 1, y0 + 1));
  // Left edge, top edge, the first cell's last column (x0 + 15), the second cell's first column
  // (x0 + 16), and the bottom row.
  for (auto [x, y] : {std::pair{x0, y0 + 8}, {x0 + 8, y0}, {x0 + 15, y0 + 8}, {x0 + 16, y0 + 8}, {x0 + 8, y0 + 15}}) {
    EXPECT_TRUE(Near(ViewPixel(shot, x, y), {0, 0, 0}, 2)) << "edge at " << x << "," << y;
  }
  // x0 + 17 is one pixel inside the second cell.
  EXPECT_TRUE(Near(ViewPixel(shot, x0 + 17, y0 + 8), inside, 2)) << "the second cell";
}

TEST_P(Overlays, CellEdgesFollowTheViewWhereItsSizeDoesNotDivide) {
  // 700 and 570 divide by neither 44 nor 36, so cells are 15 or 16 pixels wide and tall.
  dvrCameraPanel* view = Open(700, 570);
  view->SetCamera(camera);
  view->ShowMotionMap(1);
  camera->GetStatistics().motionFlag = 1;
  for (int r = 0; r < 36; ++r)
    for (int c = 0; c < 44; ++c) SetMotion(c, r, (c + r) % 2 ? 0 : 32);
  view->Draw(0);
  Screenshot shot = Shot("camera_view_cell_edges");
  // Lit cells are told apart from dark ones by their red channel alone.
  auto lit = [&](int x, int y) { return ViewPixel(shot, x, y).r > 100; };
  for (int r : {0, 17, 35}) {
    const int y = (570 * r / 36 + 570 * (r + 1) / 36) / 2;
    for (int c = 1; c < 44; ++c) {
      // For example, cell 2 starts at 1400 / 44 = 31. That pixel must belong to cell 2, and pixel
      // 30 to cell 1.
      const int x = 700 * c / 44;
      EXPECT_EQ(lit(x, y), (c + r) % 2 == 0) << "cell " << c << " starts at " << x << " (row " << r << ")";
      // The pixel just before each edge checks the other side of the same boundary.
      EXPECT_EQ(lit(x - 1, y), (c - 1 + r) % 2 == 0) << "cell " << c - 1 << " ends before " << x;
    }
  }
  for (int c : {0, 21, 43}) {
    const int x = (700 * c / 44 + 700 * (c + 1) / 44) / 2;
    for (int r = 1; r < 36; ++r) {
      // For example, row 1 starts at 570 / 36 = 15.
      const int y = 570 * r / 36;
      EXPECT_EQ(lit(x, y), (c + r) % 2 == 0) << "row " << r << " starts at " << y << " (column " << c << ")";
      EXPECT_EQ(lit(x, y - 1), (c + r - 1) % 2 == 0) << "row " << r - 1 << " ends before " << y;
    }
  }
  // Pixel 699,563 lies in the last cell, column 43 and row 35. 78 is even, so it must be lit right
  // out to the right edge.
  EXPECT_TRUE(lit(699, 569 - 6) == ((43 + 35) % 2 == 0)) << "the last cell reaches the corner";
  // The bottom-right corner pixel belongs to that last, lit cell.
  EXPECT_TRUE(lit(699, 569));
}

TEST_P(Overlays, TheRecordLightShowsWhileMotionAndTheGlobalSwitchAreSet) {
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  struct Case {
    int motion, showcamrec;
    bool red;
  };
  // Only motion together with the global switch lights it; the other three combinations must leave
  // the corner unlit.
  const Case cases[] = {{1, 1, true}, {0, 1, false}, {1, 0, false}, {0, 0, false}};
  for (const Case& c : cases) {
    camera->GetStatistics().motionFlag = c.motion;
    Globals().SetInt("showcamrec", c.showcamrec);
    view->Draw(0);
    Screenshot shot = Shot("camera_view_record_light_" + std::to_string(c.motion) +
                                     std::to_string(c.showcamrec));
    // The sample point is 14 pixels in from the bottom-right corner, at 690,562.
    const Rgb p = ViewPixel(shot, 704 - 14, 576 - 14);
    EXPECT_EQ(Near(p, {255, 0, 0}, 2), c.red) << c.motion << c.showcamrec << " " << Show(p);
    if (c.red) {
      // A lighter spot up and to the left of the sample point.
      EXPECT_TRUE(Near(ViewPixel(shot, 704 - 17, 576 - 17), {255, 128, 128}, 2)) << "highlight";
      // Sixteen pixels further left of the sample point, the black picture shows through.
      EXPECT_TRUE(Near(ViewPixel(shot, 704 - 30, 576 - 14), {0, 0, 0}, 2)) << "beside the light";
    }
  }
}

TEST_P(Overlays, TheActivityBarGlowsWithTheFrameCounter) {
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  view->ShowActivityBar(1);
  view->Draw(0);
  Screenshot shot = Shot("camera_view_activity_bar");
  // Read after the screenshot: exposes while it settled (more of them on a loaded machine) each
  // redraw with the next count, so the screen shows one of the last few counts.
  const uint32_t counter = view->GetFrameCounter();
  // Checks the bar for one count. There are 16 segments, each 44 pixels wide, sampled 20 pixels in
  // and 5 above the bottom, so segment 3 is read at x 152. Each red level is ActivityIntensity
  // times 255, rounded.
  auto matches = [&](uint32_t count, bool report) {
    bool all = true;
    for (int i = 0; i < 16; ++i) {
      const int red = static_cast<int>(ActivityIntensity(count, i) * 255.0f + 0.5f);
      const Rgb p = ViewPixel(shot, 704 * i / 16 + 20, 576 - 5);
      const bool near = Near(p, {red, 0, 0}, 2);
      all = all && near;
      if (report) EXPECT_TRUE(near) << "count " << count << ", segment " << i << " " << Show(p);
    }
    return all;
  };
  bool shown = false;
  // Looks back at most 8 counts. back < counter keeps counter - back above zero, so the unsigned
  // count cannot wrap.
  for (uint32_t back = 0; back <= 8 && back < counter && !shown; ++back) shown = matches(counter - back, false);
  // If no recent count matches, the current count is checked again with reporting on, so each bad
  // segment shows as a failure.
  if (!shown) matches(counter, true);
  // Two pixels above a strip 576 / 32 = 18 pixels tall, at y 556, the black picture is untouched.
  EXPECT_TRUE(Near(ViewPixel(shot, 100, 576 - 576 / 32 - 2), {0, 0, 0}, 2)) << "above the bar";
}

TEST_P(Overlays, TheStatisticsBoxHasAFrameRateLineOnlyWhileFramesCome) {
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  view->ShowStatistics(1);
  // White text pixels in the n-th line's band.
  auto textIn = [&](const Screenshot& shot, int line) {
    const wxRect r = ViewRect();
    return shot.CountNear(wxRect(r.x + 2, r.y + 2 + 11 * line + 2, 240, 8), 0xFFFFFF, 4);
  };
  for (float fps : {0.0f, 12.0f}) {
    camera->GetStatistics().fps = fps;
    view->Draw(0);
    Screenshot shot = Shot(fps > 0 ? "camera_view_statistics_rate" : "camera_view_statistics");
    // The first three lines are drawn whether or not frames arrive.
    for (int line = 0; line < 3; ++line) EXPECT_GT(textIn(shot, line), 20) << "line " << line << " fps " << fps;
    if (fps > 0) {
      EXPECT_GT(textIn(shot, 3), 20) << "the fourth line";
    } else {
      EXPECT_EQ(textIn(shot, 3), 0) << "no fourth line";
    }
    // The box darkens the picture by 30 % and ends at (250, 60): black stays black, so check a
    // white text pixel count stops at the box.
    EXPECT_EQ(shot.CountNear(wxRect(ViewRect().x + 252, ViewRect().y, 100, 60), 0xFFFFFF, 4), 0);
  }
}

// Each test runs on all four ways of drawing. Test names end with the way's name instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Drawing, Overlays,
                         ::testing::Values(OverlayWay{0, dvrPicturePath::kGl, "Stretched"},
                                           OverlayWay{1, dvrPicturePath::kGl, "ScaledOnTheCpu"},
                                           OverlayWay{0, dvrPicturePath::kDeviceContext, "EnlargedThroughTheDc"},
                                           OverlayWay{1, dvrPicturePath::kDeviceContext, "SameSizeThroughTheDc"}),
                         [](const ::testing::TestParamInfo<OverlayWay>& i) { return std::string(i.param.name); });

// A view smaller than its picture shows the picture scaled as the device-context view scales it,
// one texel a pixel: no filtering and no shift by a part of a pixel.
TEST_F(CameraView, ASmallerViewShowsThePictureScaledTexelForPixel) {
  // Argument 1 gives the 704 x 576 picture, so every size below is at most that size.
  auto camera = MakeCamera(1);
  GrabOne(*camera);
  struct Case {
    int w, h;
  };
  // Smaller on both sides, exactly equal, and one size narrower but taller than the other two.
  for (const Case c : {Case{300, 230}, Case{704, 576}, Case{177, 401}}) {
    dvrCameraPanel* view = Open(c.w, c.h);
    view->SetCamera(camera);
    view->Draw(0);
    EXPECT_EQ(camera->GetStatistics().newFrame.load(), 1);
    Screenshot shot = TakeScreenshot("camera_view_scaled_" + std::to_string(c.w) + "x" + std::to_string(c.h));
    ASSERT_TRUE(shot.Ok());
    dvrCameraPicture want;
    // Builds the expected pixels from the same buffers at the view's size, with the device-context
    // view's scaling.
    ASSERT_TRUE(want.Take(*camera->GetImageRef(), {c.w, c.h}, false));
    int bad = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const uint8_t* p = &want.pixels[(size_t(y) * c.w + x) * 3];
        const Rgb got = ViewPixel(shot, x, y);
        // A tolerance of 0: every pixel must match exactly. Only the first five mismatches are
        // reported.
        if (!Near(got, {p[0], p[1], p[2]}, 0) && ++bad <= 5) {
          ADD_FAILURE() << c.w << "x" << c.h << " at " << x << "," << y << ": " << Show(got) << " want "
                        << Show({p[0], p[1], p[2]});
        }
      }
    }
    EXPECT_EQ(bad, 0) << c.w << "x" << c.h;
    // A second, independent check against ffmpeg's nearest-neighbour scale of the same picture.
    const std::vector<uint8_t> oracle = OracleOfCurrent(*camera, c.w, c.h, "neighbor");
    EXPECT_GT(ExpectMatchesOracle(shot, ViewRect(), oracle, 4, 6, "704 x 576 scaled down"), 500);
    view->Destroy();
    Pump(50);
  }
}

TEST_F(CameraView, ModeTwoAndACameraWithoutPictureDrawTheIdlePicture) {
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  camera->GetStatistics().newFrame = 0;
  // Draws the idle picture even with a camera bound and a picture ready. newFrame stays 0, so the
  // picture is not taken.
  view->Draw(DVR_DRAW_IDLE);
  Screenshot shot = TakeScreenshot("camera_view_mode_two");
  EXPECT_TRUE(Near(ViewPixel(shot, 1, 574), {26, 26, 51}, 1)) << Show(ViewPixel(shot, 1, 574));
  EXPECT_EQ(camera->GetStatistics().newFrame.load(), 0);
  EXPECT_EQ(view->GetLastMode(), DVR_DRAW_IDLE);

  // A camera deleted while bound: the view holds it weakly and draws idle.
  view->Draw(0);
  camera.reset();
  view->Draw(0);
  Screenshot gone = TakeScreenshot("camera_view_camera_gone");
  EXPECT_TRUE(Near(ViewPixel(gone, 702, 1), {26, 26, 51}, 1)) << Show(ViewPixel(gone, 702, 1));
  EXPECT_EQ(view->GetCamera(), nullptr);
}

TEST_F(CameraView, FrozenDrawsNothingAndLeavesTheNewFrameFlag) {
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  view->Draw(0);
  Screenshot before = TakeScreenshot("camera_view_before_freeze");
  // While frozen, draws must change neither the screen nor the camera's flags.
  view->SetFrozen(true);
  {
    std::lock_guard<std::recursive_mutex> lock(camera->GetImageRef()->Mutex());
    // Clearing the picture would make any drawn frame black, so unchanged pixels prove that
    // nothing was drawn.
    camera->GetImageRef()->Clear();
  }
  camera->GetStatistics().newFrame = 0;
  // The frame counter must not move while frozen.
  const uint32_t counter = view->GetFrameCounter();
  view->Draw(0);
  view->Draw(DVR_DRAW_IDLE);
  Screenshot frozen = TakeScreenshot("camera_view_frozen");
  EXPECT_EQ(camera->GetStatistics().newFrame.load(), 0);
  EXPECT_EQ(view->GetFrameCounter(), counter);
  EXPECT_EQ(view->GetLastMode(), DVR_DRAW_IDLE) << "the mode is still remembered";
  // Three points compared with the screenshot taken before freezing.
  for (auto [x, y] : {std::pair{10, 10}, {300, 20}, {350, 300}}) {
    EXPECT_EQ(before.Pixel(ViewRect().x + x, ViewRect().y + y), frozen.Pixel(ViewRect().x + x, ViewRect().y + y))
        << x << "," << y;
  }
  view->SetFrozen(false);
  // Thawed, the next draw takes the cleared picture: newFrame becomes 1 and the screen goes black.
  view->Draw(0);
  EXPECT_EQ(camera->GetStatistics().newFrame.load(), 1);
  Screenshot thawed = TakeScreenshot("camera_view_thawed");
  EXPECT_TRUE(Near(ViewPixel(thawed, 10, 10), {0, 0, 0}, 2)) << "the cleared picture";
}

TEST_F(CameraView, ANewResolutionIsDrawnByTheFirstDrawAfterIt) {
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  dvrCameraPanel* view = Open(704, 576, dvrPicturePath::kGl);
  view->SetCamera(camera);
  // Two draws, so the allocation count has settled before it is recorded.
  view->Draw(0);
  view->Draw(0);
  EXPECT_EQ(view->GetTextureWidth(), 512);
  const int made = view->GetTextureAllocations();
  // Resolution 1 rebuilds the buffers at 704 x 576, as the assertion after it confirms.
  camera->SetSetting(Line("set camera cam resolution int 1"));
  ASSERT_EQ(camera->GetImageRef()->GetWidth(), 704);
  GrabOne(*camera);
  view->Draw(0);
  EXPECT_EQ(view->GetTextureWidth(), 1024);
  EXPECT_EQ(view->GetTextureHeight(), 1024);
  // Exactly one new texture for the new size.
  EXPECT_EQ(view->GetTextureAllocations(), made + 1);
  Screenshot shot = TakeScreenshot("camera_view_704x576");
  const std::vector<uint8_t> oracle = OracleOfCurrent(*camera, 704, 576, "bilinear");
  EXPECT_GT(ExpectMatchesOracle(shot, ViewRect(), oracle, 4, 6, "704 x 576 after the change"), 5000);
  for (int i = 0; i < 3; ++i) view->Draw(0);
  EXPECT_EQ(view->GetTextureAllocations(), made + 1) << "no texture per frame";
}

class LargeNetworkPicture : public dvrhttptest::ServerSuite {
 protected:
  void SetUp() override {
    ServerSuite::SetUp();
    // If the server failed to start, previous_ stays empty and TearDown leaves the directory
    // alone.
    if (HasFatalFailure()) return;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(BuildDataDir());
    // Broad flat bars, so the picture compares where both scalers agree.
    ASSERT_EQ(dvrtest::RunProgram(server_->folder(), {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f",
                                                     "lavfi", "-i", "smptehdbars=s=1280x720", "-frames:v", "1",
                                                     "-q:v", "2", "hd.jpg"}),
              0);
    ASSERT_TRUE(server_->Show("hd.jpg"));
  }
  void TearDown() override {
    if (!previous_.empty()) std::filesystem::current_path(previous_);
  }
  std::filesystem::path previous_;
};

TEST_F(LargeNetworkPicture, A1280x720CameraIsScaledBelowTheTextureLimitAndDrawn) {
  // A network camera on an HTTP board, set up without the CameraView fixture.
  auto board = std::make_shared<dvrHttpBoard>();
  board->Open();
  auto camera = std::make_shared<dvrURLCamera>(board, 25);
  camera->Attach(0);
  camera->SetId("hd");
  camera->Setup();
  // The URL and enable settings are written after Setup, through the camera's settings.
  camera->GetSettings()->SetString("url", server_->Url("/cam"));
  camera->GetSettings()->SetInt("enable", 1);
  GrabOne(*camera);
  ASSERT_EQ(camera->GetImageRef()->GetWidth(), 1280);
  ASSERT_EQ(camera->GetImageRef()->GetHeight(), 720);

  // A frame of its own, since this suite has no CameraView frame. It is destroyed at the end of
  // the test.
  auto* frame = new wxFrame(nullptr, wxID_ANY, "large picture", wxPoint(60, 40), wxDefaultSize);
  frame->SetClientSize(704, 576);
  auto* view = new dvrCameraPanel(frame);
  view->SetPicturePath(dvrPicturePath::kGl);
  view->SetSize(0, 0, 704, 576);
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return view->IsReady() != 0; }));
  view->SetCamera(camera);
  const int made = view->GetTextureAllocations();
  view->Draw(0);
  EXPECT_EQ(camera->GetStatistics().newFrame.load(), 1);
  // The 1280 x 720 picture must end up in a 1024 x 1024 texture, which the test name describes as
  // below the texture limit.
  EXPECT_EQ(view->GetTextureWidth(), 1024);
  EXPECT_EQ(view->GetTextureHeight(), 1024);
  for (int i = 0; i < 3; ++i) view->Draw(0);
  // Four draws at one size add at most one texture.
  EXPECT_LE(view->GetTextureAllocations(), made + 1);
  Screenshot shot = TakeScreenshot("camera_view_1280x720");
  // The reference is ffmpeg's own scale of the same JPEG to 704 x 576, written as raw RGB24 and
  // read back as bytes.
  const std::vector<uint8_t> oracle = [&] {
    dvrtest::TempDir dir;
    EXPECT_EQ(dvrtest::RunProgram(dir.path(), {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                               server_->folder() + "/hd.jpg", "-vf", "scale=704:576", "-f",
                                               "rawvideo", "-pix_fmt", "rgb24", "out.rgb"}),
              0);
    const std::string out = dvrtest::ReadFile(dir / "out.rgb");
    return std::vector<uint8_t>(out.begin(), out.end());
  }();
  // Inside broad bars both decodes agree within a few levels of JPEG and colour rounding.
  EXPECT_GT(ExpectMatchesOracle(shot, ClientScreenRect(view), oracle, 6, 2, "1280 x 720 in 704 x 576"), 3000);
  frame->Destroy();
  Pump(50);
}

TEST_F(CameraView, MouseAndCharacterEventsReachTheParent) {
  dvrCameraPanel* view = Open();
  wxUIActionSimulator sim;
  const wxRect r = ViewRect();
  // The pointer moves first and the events are pumped, so the click lands at that point.
  sim.MouseMove(r.x + 123, r.y + 45);
  Pump(50);
  sim.MouseClick();
  ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_[0], "left down 123");
  // The canvas takes focus, so the character goes to it and must reach the frame's handler from
  // there.
  view->GetCanvas()->SetFocus();
  Pump(50);
  sim.Char('k');
  ASSERT_TRUE(PumpUntil([&] { return events_.size() >= 2; }));
  EXPECT_EQ(events_.back(), "char " + std::to_string(int('k')));
}

TEST_F(CameraView, GlStepsWaitUntilTheCanvasIsShown) {
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  // Created without Open: the frame is not shown yet, so the view has no window on screen.
  auto* view = new dvrCameraPanel(frame_);
  view_ = view;
  view->SetCamera(camera);
  Pump(100);
  camera->GetStatistics().newFrame = 0;
  // A draw before the view is shown must do nothing: the view is not ready and the new-frame flag
  // stays 0.
  view->Draw(0);
  EXPECT_EQ(view->IsReady(), 0);
  EXPECT_EQ(camera->GetStatistics().newFrame.load(), 0) << "nothing drawn before the window exists";
  frame_->Show();
  ASSERT_TRUE(PumpUntil([&] { return view->IsReady() != 0; }));
  // The GL path is chosen only once the view is ready.
  view->SetPicturePath(dvrPicturePath::kGl);
  view->Draw(0);
  EXPECT_EQ(camera->GetStatistics().newFrame.load(), 1);
  EXPECT_EQ(view->GetTextureWidth(), 512);
}

TEST_F(CameraView, TheDeviceContextViewShowsTheScaledPictureAndTheRecordLight) {
  auto camera = MakeCamera(0);
  GrabOne(*camera);
  auto* view = Open<dvrCameraBitmapPanel>();
  // The device-context view has no GL canvas.
  EXPECT_EQ(view->GetCanvas(), nullptr);
  view->SetCamera(camera);
  camera->GetStatistics().motionFlag = 1;
  Globals().SetInt("showcamrec", 1);
  camera->GetStatistics().newFrame = 0;
  // Either counter may rise: the picture can reach the window by a paint or by being put there
  // directly.
  const int paints = view->GetPicturePaints(), puts = view->GetPicturePuts();
  view->Draw(0);
  EXPECT_EQ(camera->GetStatistics().newFrame.load(), 1);
  ASSERT_TRUE(PumpUntil([&] { return view->GetPicturePaints() > paints || view->GetPicturePuts() > puts; }))
      << "the picture is shown";
  Screenshot shot = TakeScreenshot("camera_bitmap_view");
  const std::vector<uint8_t> oracle = OracleOfCurrent(*camera, 704, 576, "neighbor");
  // The record light covers its corner; compare the picture above it.
  wxRect above = ViewRect();
  // The record light sits near the bottom-right corner, so only the top 540 rows are compared.
  above.height = 540;
  // The oracle is cut to its first 540 rows, 704 x 540 x 3 bytes, to match.
  EXPECT_GT(ExpectMatchesOracle(shot, above, std::vector<uint8_t>(oracle.begin(), oracle.begin() + 704 * 540 * 3), 4,
                                6, "device-context view"),
            5000);
  EXPECT_TRUE(Near(ViewPixel(shot, 704 - 14, 576 - 14), {255, 0, 0}, 2)) << Show(ViewPixel(shot, 704 - 14, 576 - 14));

  // A new size skips one picture, then draws again.
  camera->SetSetting(Line("set camera cam resolution int 1"));
  GrabOne(*camera);
  camera->GetStatistics().newFrame = 0;
  view->Draw(0);
  // The first draw after the size change takes no picture; the next one does.
  EXPECT_EQ(camera->GetStatistics().newFrame.load(), 0) << "the changed picture is skipped";
  view->Draw(0);
  EXPECT_EQ(camera->GetStatistics().newFrame.load(), 1);
}

TEST_F(CameraView, TheDeviceContextViewHandsOnMouseEvents) {
  Open<dvrCameraBitmapPanel>();
  wxUIActionSimulator sim;
  const wxRect r = ViewRect();
  // The view is at 0,0 in the frame, so the frame sees this click at x 200.
  sim.MouseMove(r.x + 200, r.y + 100);
  Pump(50);
  sim.MouseClick();
  ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_[0], "left down 200");
}

// Capture at 25 pictures a second, resolution lines from another thread (each rebuilds the
// buffers) and the view drawing at 25 Hz on the GUI thread, for 10 s (run under the sanitizers).
TEST_F(CameraView, DrawsWhileCaptureRunsAndSetLinesRebuildTheBuffers) {
  auto camera = MakeCamera(0);
  camera->StartCapture();
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  view->ShowMotionMap(1);
  view->ShowMotionMask(1);
  view->ShowStatistics(1);
  std::atomic<bool> stop{false};
  std::atomic<int> lines{0};
  // Alternates resolution 1 and 0 every 400 ms, each time rebuilding the buffers while capture and
  // drawing go on.
  std::thread setter([&] {
    for (int i = 1; !stop; ++i) {
      camera->SetSetting(Line("set camera cam resolution int " + std::to_string(i % 2)));
      ++lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int drawn = 0, ticks = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Cleared on each tick, so drawn counts the ticks whose draw took a new picture.
    camera->GetStatistics().newFrame = 0;
    view->Draw(0);
    drawn += camera->GetStatistics().newFrame.load();
    ++ticks;
    // About 40 ms of event handling for each draw, close to 25 draws a second.
    Pump(40);
  }
  stop = true;
  // The setter thread is joined before capture stops, so no setting line runs after that.
  setter.join();
  camera->StopCapture();
  // At 400 ms a line, 10 seconds give about 25 lines; more than 10 is required.
  EXPECT_GT(lines.load(), 10);
  // While Setup rebuilds the buffers the camera has none and the view draws the idle picture.
  EXPECT_GT(drawn, ticks / 4) << "of " << ticks << " ticks";
  // Each line may change the size, so the allowance is one texture per line plus two.
  EXPECT_LE(view->GetTextureAllocations(), lines.load() + 2) << "one texture per size change";
  // With capture stopped, one more grab gives a picture for the final screenshot.
  GrabOne(*camera);
  view->Draw(0);
  Screenshot shot = TakeScreenshot("camera_view_under_load");
  EXPECT_GT(shot.DistinctColours(wxRect(ViewRect().x, ViewRect().y, 704, 60)), 50) << "a picture, not the logo";
}

// A capturing test-board camera with every overlay: the motion cells sit where the test pattern
// moves (its top 40 rows), nowhere else.
TEST_F(CameraView, MotionCellsCoverWhereTheTestPatternMoves) {
  auto camera = MakeCamera(0);
  {
    std::lock_guard<std::recursive_mutex> lock(camera->GetImageRef()->Mutex());
    // Ten mask cells in grid row 30, columns 30 to 39, well below the moving pattern.
    for (int c = 30; c < 40; ++c) camera->GetImageRef()->SetMaskCell(c, 30, 1);
  }
  camera->StartCapture();
  // Waits until motion has been detected at least once, then stops capture so the grid stays as it
  // is.
  ASSERT_TRUE(PumpUntil([&] { return camera->GetStatistics().motionLevel.load() != 0; }, 10000));
  camera->StopCapture();
  // Without a store nothing is recorded and the capture thread clears the flag at once; the grid
  // keeps the last detection's cells.
  camera->GetStatistics().motionFlag = 1;
  dvrCameraPanel* view = Open();
  view->SetCamera(camera);
  view->ShowMotionMap(1);
  view->ShowMotionMask(1);
  view->ShowStatistics(1);
  Globals().SetInt("showcamrec", 1);
  view->Draw(0);
  Screenshot shot = TakeScreenshot("camera_view_all_overlays");
  // The motion grid is copied under the buffers' lock and then counted.
  std::vector<uint8_t> motion(DVR_GRID_CELLS);
  {
    std::lock_guard<std::recursive_mutex> lock(camera->GetImageRef()->Mutex());
    std::memcpy(motion.data(), camera->GetImageRef()->GetBuffer(DVR_BUF_MOTION), DVR_GRID_CELLS);
  }
  // 40 of 288 picture rows hold the pattern: grid rows 0..4 of 36.
  int moving = 0, still = 0;
  for (int r = 0; r < 36; ++r)
    for (int c = 0; c < 44; ++c) (r <= 4 ? moving : still) += motion[r * 44 + c] != 0;
  EXPECT_GT(moving, 20);
  EXPECT_EQ(still, 0);
  // Below the pattern the picture is flat; no cell tint there, the mask's cells lit, the light red.
  const Rgb flat = ViewPixel(shot, 100, 300);
  // Two points in the flat part of the picture must match each other, showing that no motion tint
  // falls there.
  EXPECT_TRUE(Near(ViewPixel(shot, 600, 200), flat, 2)) << Show(ViewPixel(shot, 600, 200));
  // The centre of mask cell 35,30: x from 560 to 576 gives 568, y from 480 to 496 gives 488.
  const wxPoint maskCell{(704 * 35 / 44 + 704 * 36 / 44) / 2, (576 * 30 / 36 + 576 * 31 / 36) / 2};
  EXPECT_GT(ViewPixel(shot, maskCell.x, maskCell.y).r, flat.r + 60) << Show(ViewPixel(shot, maskCell.x, maskCell.y));
  EXPECT_TRUE(Near(ViewPixel(shot, 704 - 14, 576 - 14), {255, 0, 0}, 2));
}

}  // namespace
