/*
 * Drives dvrUSBCapBoard against the simulated device library from the board fixture, reading back
 * the calls the board made and the capture table it set. Open adds a simulated device, sets
 * videostd and opens the board. Use claims input 0 and sets its size, format and rate, which
 * StartCapture turns into the capture table. The tests cover that table, picture-control scaling,
 * each failed open, refused starts and waits, a board without a camera, a camera asking for a size
 * the board does not give, and teardown order.
 */
#include "capture/usbcap_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/board_cameras.h"
#include "capture/capture_thread.h"
#include "capture/registry.h"
#include "platform/clock.h"
#include "tests/capture/board_sim_fixture.h"

namespace {

using dvrsim::kUSBCap;

// Splits a command line into arguments as the interpreter does, so a setting can be handed
// straight to a camera.
dvrCommandArgs Line(const std::string& text) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(text, a);
  return a;
}

class USBCapTest : public dvrtest::SimBoardTest {
 protected:
  // The camera is dropped before the board it was built on, and both are dropped before the
  // fixture's own teardown runs.
  void TearDown() override {
    camera_.reset();
    board_.reset();
    SimBoardTest::TearDown();
  }
  dvrUSBCapBoard& Open(int videostd = 1) {
    // A simulated device must exist before Open, and videostd is set before Open as well.
    dvrsim::AddUSBCapDevice();
    board_ = std::make_shared<dvrUSBCapBoard>();
    SetBoard(*board_, "videostd", videostd);
    EXPECT_EQ(board_->Open(), 1);
    board_->SetName("USBCap");
    return *board_;
  }
  // Input 0 in use at a resolution and rate, as a camera's set-up leaves it.
  void Use(int resolution, int rate) {
    // Input 0 is claimed only the first time, so Use can be called again for each case.
    if (!board_->IsInputInUse(0)) {
      EXPECT_EQ(board_->ClaimInput(0), 1);
    }
    board_->SetResolution(0, resolution);
    board_->SetFormat(0, DVR_PIXEL_UYVY);
    board_->SetFrameRate(0, rate);
  }
  int64_t LastArg(const std::string& call) {
    auto calls = dvrsim::CallsNamed(call);
    // -9999 marks a call that was never made or had no arguments.
    return calls.empty() || calls.back().args.empty() ? -9999 : calls.back().args.back();
  }
  std::shared_ptr<dvrUSBCapBoard> board_;
  std::shared_ptr<dvrCamera> camera_;
};

TEST_F(USBCapTest, TheCaptureTableFollowsInputZeroAndTheSettings) {
  struct Case {
    int videostd, resolution, inputtype;
    std::vector<int> table;
  };
  // Each table reads width, height, 3, the rate 12, 2, then the input type and the video standard.
  // Resolutions 0, 1 and 2 give 352x288, 704x288 and 704x576 under either standard. The last case
  // shows videostd 7 sent as 0 and inputtype 5 sent as 1.
  const Case cases[] = {
      {1, 0, 1, {352, 288, 3, 12, 2, 1, 1}}, {1, 1, 1, {704, 288, 3, 12, 2, 1, 1}},
      {1, 2, 0, {704, 576, 3, 12, 2, 0, 1}}, {0, 0, 1, {352, 288, 3, 12, 2, 1, 0}},
      {0, 1, 1, {704, 288, 3, 12, 2, 1, 0}}, {0, 2, 1, {704, 576, 3, 12, 2, 1, 0}},
      {7, 0, 5, {352, 288, 3, 12, 2, 1, 0}},  // settings from a file, kept to 0 or 1
  };
  Open();
  for (const auto& c : cases) {
    SetBoard(*board_, "videostd", c.videostd);
    SetBoard(*board_, "inputtype", c.inputtype);
    Use(c.resolution, 12);
    ASSERT_EQ(board_->StartCapture(), 1) << c.resolution;
    EXPECT_EQ(dvrsim::CaptureTable(), c.table) << c.videostd << " " << c.resolution;
    board_->StopCapture();
  }
}

TEST_F(USBCapTest, PictureControlsAreKeptToTheirRangeBeforeTheirArithmetic) {
  Open();
  struct Case {
    int (dvrUSBCapBoard::*set)(int, int);
    const char* call;
    int value;
    int64_t sent;
  };
  // Sharpness 255, 128, 26, 25 and 0 are sent as 10, 5, 1, 0 and 0. Brightness 400 is held to 255
  // before 128 is taken off, giving 127, and 0 gives -128. Contrast is held to the range 0 through
  // 255.
  const Case cases[] = {
      {&dvrUSBCapBoard::SetSharpness, "SHARPNESS", 255, 10}, {&dvrUSBCapBoard::SetSharpness, "SHARPNESS", 128, 5},
      {&dvrUSBCapBoard::SetSharpness, "SHARPNESS", 26, 1},   {&dvrUSBCapBoard::SetSharpness, "SHARPNESS", 25, 0},
      {&dvrUSBCapBoard::SetSharpness, "SHARPNESS", 0, 0},    {&dvrUSBCapBoard::SetBrightness, "BRIGHTNESS", 0, -128},
      {&dvrUSBCapBoard::SetBrightness, "BRIGHTNESS", 400, 127}, {&dvrUSBCapBoard::SetContrast, "CONTRAST", 300, 255},
      {&dvrUSBCapBoard::SetContrast, "CONTRAST", -4, 0},      {&dvrUSBCapBoard::SetColor, "HUE", 0, -128},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((board_.get()->*c.set)(0, c.value), 1);
    EXPECT_EQ(LastArg(c.call), c.sent) << c.call << " " << c.value;
  }
}

TEST_F(USBCapTest, EachOpenFailureIsLoggedAndLeavesTheDeviceClosed) {
  struct Case {
    const char* call;  // answered 0; null: no device
    const char* logged;
  };
  const Case cases[] = {
      {nullptr, "No USBCap devices found!"},
      {"USBCAP_bl_BoardOpen", "USBCap device open failure!"},
      {"USBCAP_dw_BoardInit", "USBCap device init failure!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // The simulator is reset for each case, so one case's device or answer does not carry into the
    // next.
    dvrsim::Reset();
    if (c.call) {
      dvrsim::AddUSBCapDevice();
      dvrsim::SetAnswer(c.call, 0);
    }
    log_.Clear();
    dvrUSBCapBoard b;
    EXPECT_EQ(b.Open(), 0);
    EXPECT_TRUE(log_.Contains(c.logged));
    EXPECT_FALSE(dvrsim::IsOpen(kUSBCap));
    // Besides returning 0, a failed open leaves the device closed and the board not holding its
    // family.
    EXPECT_FALSE(b.HoldsFamily());
  }
  dvrsim::Reset();
  Open();
  EXPECT_TRUE(log_.Contains("USBCap device initialized."));
  dvrUSBCapBoard second;
  // With one board already open, a second board of this type is refused.
  EXPECT_EQ(second.Open(), 0);
  EXPECT_TRUE(log_.Contains("USBCap board not opened: the library drives one board of this type"));
}

TEST_F(USBCapTest, ARefusedStartAndAFailedWaitGiveNothing) {
  Open();
  Use(0, 10);
  // The library refuses the first start; clearing the answer lets the next start succeed.
  dvrsim::SetAnswer("USBCAP_bl_BoardStart", 0);
  EXPECT_EQ(board_->StartCapture(), 0);
  dvrsim::ClearAnswer("USBCAP_bl_BoardStart");
  ASSERT_EQ(board_->StartCapture(), 1);
  auto buffers = Buffers(352, 288);
  ASSERT_EQ(board_->GetImage(0, buffers.get()), 1);
  EXPECT_EQ(Header(*buffers).family, kUSBCap);
  const auto counter = Header(*buffers).counter;
  dvrsim::SetAnswer("USBCAP_bl_LockWait4GetImageAddr", 0);
  EXPECT_EQ(board_->GetImage(0, buffers.get()), 0);
  dvrsim::ClearAnswer("USBCAP_bl_LockWait4GetImageAddr");
  EXPECT_EQ(Header(*buffers).counter, counter);  // the picture was not touched
  // Buffers of another size than the table's: nothing is written into them.
  auto large = Buffers(704, 576);
  EXPECT_EQ(board_->GetImage(0, large.get()), 0);
  EXPECT_TRUE(log_.Contains("no picture is copied"));
}

TEST_F(USBCapTest, ADeviceThatRefusesToStartLeavesTheOtherBoardsRecording) {
  dvrsim::AddUSBCapDevice();
  SetFrameQueue([](const uint8_t*, const dvrIndexRecord&, uint32_t) { return 1; });
  dvrDeviceRegistry registry;
  // The refusing device comes first in the list.
  interp_.Execute("addcard usbcap u");
  interp_.Execute("addcamera u 0 c 10");
  interp_.Execute("addcard null n");
  interp_.Execute("addcamera n 0 nc 10");
  auto stored = [&](const char* id) { return registry.FindCamera(id)->GetStatistics().stored.load(); };
  // Polls every 5 ms, for up to 60 seconds of monotonic time, until a camera has stored more
  // frames than it had. It returns false if the count never gets there.
  auto storesMore = [&](const char* id, int more) {
    const int target = stored(id) + more;
    const uint64_t until = dvr::MonotonicMs() + 60000;
    while (stored(id) < target && dvr::MonotonicMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return stored(id) >= target;
  };
  dvrsim::SetAnswer("USBCAP_bl_BoardStart", 0);
  // The start as a whole still succeeds and the registry captures, although board u is logged as
  // failed.
  interp_.Execute("start");
  EXPECT_EQ(registry.IsCapturing(), 1);
  EXPECT_TRUE(log_.Contains("USBCap board u: the device refused to start capture."));
  EXPECT_TRUE(log_.Contains("Board u failed to start capture."));
  EXPECT_TRUE(storesMore("nc", 3)) << "the other board records";
  EXPECT_EQ(stored("c"), 0);
  dvrsim::ClearAnswer("USBCAP_bl_BoardStart");
  // A second start while capturing brings board u in without stopping the null board.
  interp_.Execute("start");
  EXPECT_EQ(registry.IsCapturing(), 1);
  EXPECT_TRUE(storesMore("c", 3)) << "the device records once it starts";
  EXPECT_TRUE(storesMore("nc", 3));
  interp_.Execute("stop");
  SetFrameQueue(nullptr);
}

TEST_F(USBCapTest, WithoutACameraNothingIsCapturedAndTheStartSucceeds) {
  Open();
  dvrsim::ClearCalls();
  // With no camera there is no capture table and no library start, yet StartCapture returns 1 and
  // GetImage gives nothing.
  EXPECT_EQ(board_->StartCapture(), 1);
  EXPECT_TRUE(dvrsim::CallsNamed("USBCAP_no_BoardTableSet").empty());
  EXPECT_TRUE(dvrsim::CallsNamed("USBCAP_bl_BoardStart").empty());
  EXPECT_TRUE(log_.Contains("USBCap board USBCap has no camera; it does not capture."));
  auto buffers = Buffers(352, 288);
  EXPECT_EQ(board_->GetImage(0, buffers.get()), 0);
}

TEST_F(USBCapTest, TheCameraAlwaysCapturesItsFirstSize) {
  Open();
  camera_ = std::make_shared<dvrUSBCapCamera>(board_, 10);
  ASSERT_EQ(camera_->Attach(0), 1);
  camera_->SetId("u");
  // The camera asks for resolution 2, but its buffers and the capture table still use 352x288.
  camera_->SetSetting(Line("set camera u resolution int 2"));
  ASSERT_EQ(camera_->Setup(), 1);
  auto buffers = camera_->GetImageRef();
  EXPECT_EQ(buffers->GetWidth(), 352);
  EXPECT_EQ(buffers->GetHeight(), 288);
  ASSERT_EQ(board_->StartCapture(), 1);
  EXPECT_EQ(dvrsim::CaptureTable()[0], 352);
  // The buffers' mutex is recursive, so holding it here does not stop the same thread from locking
  // it again inside Grab.
  std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
  EXPECT_EQ(camera_->Grab(), 1);
}

// The device keeps using the driver buffer until it is stopped: destroying a running board must
// stop and close it before the buffer goes (ASan reports a use after free otherwise).
TEST_F(USBCapTest, DestructionStopsAndClosesBeforeTheBufferGoes) {
  Open();
  Use(0, 25);
  ASSERT_EQ(board_->StartCapture(), 1);
  auto buffers = Buffers(352, 288);
  ASSERT_EQ(board_->GetImage(0, buffers.get()), 1);
  EXPECT_TRUE(dvrsim::HoldsDriverBuffer());
  board_.reset();
  EXPECT_FALSE(dvrsim::HoldsDriverBuffer());
  EXPECT_FALSE(dvrsim::IsOpen(kUSBCap));
}

}  // namespace
