/*
 * Tests the per-model cameras of the capture boards against the simulated boards of SimBoardTest:
 * their starting sizes, formats and setting defaults, the order of their setting records, grabbing
 * and motion detection, board switches set by "set camera" lines, frame grants and their log
 * lines, and the whole recording path driven through the interpreter. Unit cases build a dvrBoard
 * or an opened maker board and attach cameras to inputs directly. Recording cases install a frame
 * queue, run "addcard", "addcamera" and "start" inside a scoped dvrDeviceRegistry, and count the
 * frames that reach the queue. A family must be added to the simulated machine with dvrsim::Add...
 * before its board opens.
 */
#include "capture/board_cameras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "capture/capture_thread.h"
#include "capture/hicap_board.h"
#include "capture/lists.h"
#include "capture/registry.h"
#include "capture/usbcap_board.h"
#include "capture/xecap_board.h"
#include "tests/capture/board_sim_fixture.h"

namespace {

using dvrsim::kHiCap;
using dvrsim::kXeCap;

// Splits a command line with the interpreter's own tokenizer, so cameras get the same argument
// record that a script line would give them.
dvrCommandArgs Line(const std::string& text) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(text, a);
  return a;
}

class BoardCameras : public dvrtest::SimBoardTest {
 protected:
  // A board of the family on the simulated machine, opened under the standard.
  template <typename Board>
  std::shared_ptr<Board> OpenBoard(int videostd) {
    auto b = std::make_shared<Board>();
    // The video standard is set before Open, so the board opens under it; a failed Open is
    // recorded as a test failure but the board is still returned.
    SetBoard(*b, "videostd", videostd);
    EXPECT_EQ(b->Open(), 1);
    // The name "b" is what the grant log lines below quote ("from board b").
    b->SetName("b");
    return b;
  }
  // Returns the width for a resolution choice and passes its height out through h, so one call
  // checks both.
  static int Size(dvrCamera& c, int choice, int& h) {
    h = c.GetSizeHeight(choice);
    return c.GetSizeWidth(choice);
  }
};

TEST_F(BoardCameras, ModelsStartAtTheirSizesFormatsAndDefaults) {
  struct Case {
    int model;
    int videostd;
    int width, height, format;
    int brightness, contrast, compress;
    int maxRate;
  };
  // Videostd 1 gives 288 or 576 rows and a maximum of 25 frames, videostd 0 gives 240 or 480 rows
  // and 30; the USBCap camera keeps 352 x 288 under both standards and only its maximum rate
  // follows the standard.
  const Case cases[] = {
      {kModelHiCap, 1, 352, 288, DVR_PIXEL_UYVY, 118, 118, 95, 25},
      {kModelHiCap, 0, 352, 240, DVR_PIXEL_UYVY, 118, 118, 95, 30},
      {kModelXeCap, 1, 352, 288, DVR_PIXEL_UYVY, 128, 128, 40, 25},
      {kModelXeCap, 0, 352, 240, DVR_PIXEL_UYVY, 128, 128, 40, 30},
      {kModelUSBCap, 1, 352, 288, DVR_PIXEL_UYVY, 100, 148, 80, 25},
      {kModelUSBCap, 0, 352, 288, DVR_PIXEL_UYVY, 100, 148, 80, 30},
      {kModelSquare, 1, 768, 576, DVR_PIXEL_BGR24, 0, 0, 95, 25},
      {kModelSquare, 0, 640, 480, DVR_PIXEL_BGR24, 0, 0, 95, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.model) + ", videostd " + std::to_string(c.videostd));
    auto board = std::make_shared<dvrBoard>();
    SetBoard(*board, "videostd", c.videostd);
    // The camera asks for 12 frames on a board that is never opened, and its "framerate" setting
    // is still expected to hold 12.
    auto cam = MakeCamera(c.model, board, 12);
    ASSERT_NE(cam, nullptr);
    dvrSettingTable* t = cam->GetSettings();
    // A model without a "resolution" record, such as the USBCap camera checked below, is read at
    // choice 0.
    const int choice = t->FindKey("resolution") >= 0 ? t->GetInt("resolution") : 0;
    int h = 0;
    EXPECT_EQ(Size(*cam, choice, h), c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(cam->GetFormatCode(0), c.format);
    EXPECT_EQ(t->GetInt("brightness"), c.brightness);
    EXPECT_EQ(t->GetInt("contrast"), c.contrast);
    EXPECT_EQ(t->GetInt("compress"), c.compress);
    EXPECT_EQ(cam->GetMaxFrameRate(), c.maxRate);
    EXPECT_EQ(t->GetInt("framerate"), 12);
  }
}

TEST_F(BoardCameras, XeCapChoicesAndRecordOrder) {
  struct Case {
    int videostd, choice, width, height;
  };
  // For example choice 9 gives 180 x 144 under videostd 1 but 180 x 120 under videostd 0, while
  // the default choice 7 gives 352 x 288 under videostd 1.
  const Case cases[] = {{1, 7, 352, 288}, {1, 9, 180, 144}, {1, 0, 720, 576}, {1, 11, 160, 144},
                        {1, 5, 640, 288}, {0, 9, 180, 120}, {0, 2, 640, 480}};
  for (const auto& c : cases) {
    auto board = std::make_shared<dvrBoard>();
    SetBoard(*board, "videostd", c.videostd);
    dvrXeCapCamera cam(board, 5);
    EXPECT_EQ(cam.GetSettings()->GetInt("resolution"), 7);
    int h = 0;
    EXPECT_EQ(Size(cam, c.choice, h), c.width) << c.choice;
    EXPECT_EQ(h, c.height) << c.choice;
  }
  // The extra records follow "resolution" and "format", "bw" last; the USBCap camera has none of them.
  auto board = std::make_shared<dvrBoard>();
  dvrXeCapCamera xe(board, 5);
  const dvrSettingTable* t = xe.GetSettings();
  const int res = t->FindKey("resolution"), fmt = t->FindKey("format"), n1 = t->FindKey("nosw1"),
            n2 = t->FindKey("nosw2"), bw = t->FindKey("bw");
  // FindKey returns record positions, so the chain of less-than checks fixes the order resolution,
  // format, nosw1, nosw2, bw.
  EXPECT_TRUE(res < fmt && fmt < n1 && n1 < n2 && n2 < bw) << res << fmt << n1 << n2 << bw;
  EXPECT_EQ(t->GetChoiceCount(fmt), 3);
  dvrUSBCapCamera usb(board, 5);
  EXPECT_LT(usb.GetSettings()->FindKey("resolution"), 0);
  EXPECT_LT(usb.GetSettings()->FindKey("format"), 0);
}

TEST_F(BoardCameras, HiCapGrabMakesBlackAndWhitePicturesGrey) {
  // The simulated HiCap board must exist before OpenBoard, or Open would not return 1.
  dvrsim::AddHiCapBoard(12);
  auto board = OpenBoard<dvrHiCapBoard>(1);
  auto cam = std::make_shared<dvrHiCapCamera>(board, 25);
  ASSERT_EQ(cam->Attach(3), 1);
  cam->SetId("c");
  ASSERT_EQ(cam->Setup(), 1);
  ASSERT_EQ(board->StartCapture(), 1);
  auto buffers = cam->GetImageRef();
  ASSERT_TRUE(buffers);
  // The buffers' mutex is held across both grabs and the byte reads, so the current picture cannot
  // change while it is checked.
  std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
  ASSERT_EQ(cam->Grab(), 1);
  EXPECT_EQ(Header(*buffers).input, 3);
  const uint8_t* p = buffers->GetBuffer(DVR_BUF_CURRENT);
  bool coloured = false;
  // In UYVY every 4 bytes hold U, Y, V, Y, so bytes i and i + 2 are the colour samples and 128 is
  // the colourless value; any other value there means colour.
  for (size_t i = 0; i < buffers->GetPictureBytes(); i += 4) coloured = coloured || p[i] != 128 || p[i + 2] != 128;
  EXPECT_TRUE(coloured);  // the moving block has colour
  // After "bw int 1" every colour sample of the next grab must be exactly 128, while the
  // brightness bytes may vary.
  cam->SetSetting(Line("set camera c bw int 1"));
  ASSERT_EQ(cam->Grab(), 1);
  for (size_t i = 0; i < buffers->GetPictureBytes(); i += 4) {
    ASSERT_EQ(p[i], 128) << i;
    ASSERT_EQ(p[i + 2], 128) << i;
  }
}

TEST_F(BoardCameras, NoSwitchSettingsReachTheBoardAndAreStored) {
  dvrsim::AddHiCapBoard(12);
  dvrsim::AddXeCapBoard(4, 16);
  auto hicap = OpenBoard<dvrHiCapBoard>(1);
  auto xecap = OpenBoard<dvrXeCapBoard>(1);
  dvrHiCapCamera hc(hicap, 5);
  ASSERT_EQ(hc.Attach(5), 1);
  hc.SetId("h");
  hc.SetSetting(Line("set camera h nosw int 1"));
  // The HiCap board keeps one switch per input, while the XeCap board below keeps two, and "nosw1"
  // sets only the first of them (index 0).
  EXPECT_EQ(hicap->GetNoSwitch(5), 1);
  EXPECT_EQ(hc.GetSettings()->GetInt("nosw"), 1);
  dvrXeCapCamera xc(xecap, 5);
  ASSERT_EQ(xc.Attach(5), 1);
  xc.SetId("x");
  xc.SetSetting(Line("set camera x nosw1 int 1"));
  EXPECT_EQ(xecap->GetNoSwitch(0, 5), 1);
  EXPECT_EQ(xecap->GetNoSwitch(1, 5), 0);
  EXPECT_EQ(xc.GetSettings()->GetInt("nosw1"), 1);
  xc.SetSetting(Line("set camera x nosw2 string 1"));  // only int lines reach the board
  EXPECT_EQ(xecap->GetNoSwitch(1, 5), 0);
}

TEST_F(BoardCameras, XeCapGrabWaitsForTheCameraToRun) {
  dvrsim::AddXeCapBoard(4, 16);
  auto board = OpenBoard<dvrXeCapBoard>(1);
  auto cam = std::make_shared<dvrXeCapCamera>(board, 25);
  ASSERT_EQ(cam->Attach(2), 1);
  cam->SetId("x");
  ASSERT_EQ(cam->Setup(), 1);
  ASSERT_EQ(board->StartCapture(), 1);
  auto buffers = cam->GetImageRef();
  {
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    // Setup and StartCapture have run but the camera itself was never started, so Grab returns 0
    // and no picture is taken from input 2.
    EXPECT_EQ(cam->Grab(), 0);  // the board has pictures, the camera does not run yet
  }
  EXPECT_EQ(dvrsim::DeliveredPictures(kXeCap, 2), 0u);
}

TEST_F(BoardCameras, QuarterSizesGoThroughTheMotionTest) {
  dvrsim::AddXeCapBoard(4, 16);
  auto board = OpenBoard<dvrXeCapBoard>(1);
  std::vector<std::shared_ptr<dvrXeCapCamera>> cams;
  for (int choice : {9, 10, 11}) {
    auto cam = std::make_shared<dvrXeCapCamera>(board, 25);
    // Choices 9, 10 and 11 go to inputs 0, 1 and 2.
    ASSERT_EQ(cam->Attach(choice - 9), 1);
    cam->SetId("q" + std::to_string(choice));
    // The resolution is set before Setup, so the camera is set up at the quarter size.
    cam->GetSettings()->SetInt("resolution", choice);
    ASSERT_EQ(cam->Setup(), 1);
    cams.push_back(cam);
  }
  ASSERT_EQ(board->StartCapture(), 1);
  for (auto& cam : cams) {
    auto buffers = cam->GetImageRef();
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    for (int k = 0; k < 3; ++k) {
      // Each camera reads three pictures straight from the board and runs the motion test on each;
      // the case fails only if GetImage does not return 1 or the motion test itself fails.
      ASSERT_EQ(board->GetImage(cam->GetInput().input.load(), buffers.get()), 1);
      cam->DetectMotion();
    }
  }
}

// A "format" line runs Setup on a capturing camera; Setup's stop turns the input's transfer off,
// and the camera's start turns it on again.
TEST_F(BoardCameras, AFormatChangeOnACapturingXeCapCameraKeepsItRecording) {
  dvrsim::AddXeCapBoard(4, 16);
  // The counter is atomic because the frame queue is called from the capture threads while the
  // test thread reads it.
  std::atomic<int> frames{0};
  SetFrameQueue([&](const uint8_t*, const dvrIndexRecord&, uint32_t) {
    ++frames;
    return 1;
  });
  {
    // The registry is scoped, so its boards and cameras are gone before the frame queue is cleared
    // below.
    dvrDeviceRegistry registry;
    interp_.Execute("addcard xecap x");
    interp_.Execute("addcamera x 1 cam 10");
    interp_.Execute("start");
    // Waits up to 300 x 10 ms = 3 s for three frames more than were counted at the call.
    auto recorded = [&] {
      const int before = frames;
      for (int i = 0; i < 300 && frames < before + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return frames - before >= 3;
    };
    EXPECT_TRUE(recorded());
    // Format 1 cannot be recorded, as the next log check shows; going back to format 0 must bring
    // the frames back.
    interp_.Execute("set camera cam format int 1");
    EXPECT_TRUE(log_.Contains("Camera cam: pictures in format Y41P can be neither shown nor recorded"));
    interp_.Execute("set camera cam format int 0");
    EXPECT_TRUE(recorded());
    interp_.Execute("stop");
  }
  SetFrameQueue(nullptr);
}

// A change of the HiCap board's video standard: at the next start its cameras take the new
// standard's sizes under the same choice, and their pictures keep being recorded.
TEST_F(BoardCameras, AVideoStandardChangeOnAHiCapBoardKeepsItsCamerasRecording) {
  dvrsim::AddHiCapBoard(3);
  std::atomic<int> frames{0}, height{0};
  SetFrameQueue([&](const uint8_t*, const dvrIndexRecord& r, uint32_t) {
    height = r.height;
    ++frames;
    return 1;
  });
  {
    dvrDeviceRegistry registry;
    interp_.Execute("addcard hicap h");
    interp_.Execute("addcamera h 0 cam 10");
    interp_.Execute("set camera cam resolution int 1");
    interp_.Execute("start");
    // Each round waits up to 3 s for three new frames; frames of the old standard can still arrive
    // just after a restart, so rounds repeat until the last height matches rows, and a round
    // without any frame ends the wait as a failure.
    auto recorded = [&](int rows) {
      for (int i = 0; i < 500; ++i) {
        const int before = frames;
        for (int k = 0; k < 300 && frames < before + 3; ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (frames - before >= 3 && height == rows) return true;
        if (frames == before) return false;
      }
      return false;
    };
    auto cam = registry.FindCamera("cam");
    // The record's position is read once; only the label of choice 1 changes with the standard.
    const int record = cam->GetSettings()->FindKey("resolution");
    struct Case {
      int videostd, rows;
      const char* label;
    };
    // The same choice 1 reads 704 x 288 under videostd 1 and 704 x 240 under videostd 0; the third
    // case checks the way back.
    for (const Case& c : {Case{1, 288, "704 x 288"}, Case{0, 240, "704 x 240"}, Case{1, 288, "704 x 288"}}) {
      SCOPED_TRACE(c.label);
      interp_.Execute("set board h videostd int " + std::to_string(c.videostd));
      interp_.Execute("start");
      EXPECT_TRUE(recorded(c.rows));
      EXPECT_EQ(cam->GetSettings()->GetInt("resolution"), 1);
      EXPECT_EQ(cam->GetSettings()->GetChoiceLabel(record, 1), c.label);
      EXPECT_EQ(cam->GetImageRef()->GetHeight(), c.rows);
    }
    EXPECT_FALSE(log_.Contains("no picture is copied"));
    interp_.Execute("stop");
  }
  SetFrameQueue(nullptr);
}

// A camera its board grants no frames keeps the grant of 0, says once why it records nothing,
// and shows no frame rate.
TEST_F(BoardCameras, ACameraGrantedNoFramesShowsZeroAndSaysWhy) {
  dvrsim::AddXeCapBoard(4, 16);
  auto board = OpenBoard<dvrXeCapBoard>(1);
  auto first = std::make_shared<dvrXeCapCamera>(board, 25);
  auto second = std::make_shared<dvrXeCapCamera>(board, 25);
  second->SetId("late");
  ASSERT_EQ(first->Attach(0), 1);
  // A nonzero rate is set first, so the check that follows shows that the grant of 0 resets the
  // shown rate.
  second->GetStatistics().fps = 5.0f;
  ASSERT_EQ(second->Attach(4), 1);  // the same converter group, whose frames input 0 has taken
  EXPECT_EQ(first->GetSettings()->GetInt("framerate"), 25);
  EXPECT_EQ(second->GetSettings()->GetInt("framerate"), 0);
  // SetFrameRate returns the rate granted, which stays 0 while the first camera holds its 25
  // frames.
  EXPECT_EQ(second->SetFrameRate(25), 0);
  EXPECT_EQ(second->GetStatistics().fps.load(), 0.0f);
  const std::string said = "Camera late gets no frames from board b";
  const auto lines = log_.Lines();
  // Exactly one matching line, although the camera asked for frames twice.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(said) != std::string::npos; }), 1);
  first->SetFrameRate(10);
  // The first camera gave up 15 of its 25 frames (25 - 10), and the late camera now gets those 15.
  EXPECT_EQ(second->SetFrameRate(25), 15);
  EXPECT_EQ(second->GetSettings()->GetInt("framerate"), 15);
}

// Added through the camera list, the camera gets its grant before its identifier: the line that
// says it records nothing still names it.
TEST_F(BoardCameras, ACameraAddedWithoutFramesIsNamedInTheLog) {
  dvrsim::AddXeCapBoard(4, 16);
  auto board = OpenBoard<dvrXeCapBoard>(1);
  dvrCameraList cameras;
  // The arguments are the model, the input, the identifier, the board and the frame rate asked
  // for.
  ASSERT_EQ(cameras.CreateCamera(kModelXeCap, 0, "first", board, 25), 1);
  ASSERT_EQ(cameras.CreateCamera(kModelXeCap, 4, "late", board, 25), 1);
  EXPECT_EQ(cameras.FindExact("late")->GetSettings()->GetInt("framerate"), 0);
  const std::string said = "Camera late gets no frames from board b";
  const auto lines = log_.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(said) != std::string::npos; }), 1);
  // The log never names a camera by a temporary identifier.
  EXPECT_FALSE(log_.Contains("temporary"));
  // A new identifier says nothing again.
  cameras.FindExact("late")->SetId("renamed");
  EXPECT_FALSE(log_.Contains("Camera renamed gets no frames"));
}

}  // namespace

namespace {

// The settings file brings back the same boards and cameras, and the cameras' board switches.
TEST_F(BoardCameras, SavedSettingsBuildTheSameBoardsAndCamerasAgain) {
  dvrsim::AddHiCapBoard(3);
  dvrsim::AddXeCapBoard(3, 8);
  dvrsim::AddUSBCapDevice();
  dvrtest::TempDir dir;
  const std::string first = dir / "first.vtd", second = dir / "second.vtd";
  {
    dvrDeviceRegistry registry;
    // The global registry points at the scoped one while the lines run, and is cleared again at
    // the end of the test.
    g_registry = &registry;
    for (const char* line : {"addallcards", "addcamera HiCap 5 hc05 8", "addcamera XeCap 1 xe01 8",
                             "addcamera XeCap 2 xe02 8", "addcamera USBCap 0 usb0 8", "set camera xe01 nosw1 int 1",
                             "set camera hc05 nosw int 1", "set camera xe02 resolution int 9"})
      interp_.Execute(line);
    interp_.Execute("savesettings " + first);
  }
  // A fresh registry, which "run" fills from the first file alone; saving it again must give the
  // same text.
  dvrDeviceRegistry registry;
  g_registry = &registry;
  interp_.Execute("run " + first);
  interp_.Execute("savesettings " + second);
  // Everything but the motion masks, which a camera writes once it has been set up.
  auto withoutMasks = [](const std::string& text) {
    std::string out, line;
    std::istringstream in(text);
    while (std::getline(in, line))
      if (line.find(" mask") == std::string::npos) out += line + "\n";
    return out;
  };
  EXPECT_EQ(withoutMasks(dvrtest::ReadFile(first)), withoutMasks(dvrtest::ReadFile(second)));
  // Boards added by "addallcards" take their family's name, which the file's "addcard HiCap HiCap"
  // lines show.
  auto xecap = std::dynamic_pointer_cast<dvrXeCapBoard>(registry.FindBoard("XeCap"));
  auto hicap = std::dynamic_pointer_cast<dvrHiCapBoard>(registry.FindBoard("HiCap"));
  ASSERT_TRUE(xecap && hicap);
  EXPECT_EQ(xecap->GetNoSwitch(0, 1), 1);
  EXPECT_EQ(xecap->GetNoSwitch(0, 2), 0);
  EXPECT_EQ(hicap->GetNoSwitch(5), 1);
  EXPECT_EQ(registry.Cameras().GetCount(), 4);
  EXPECT_EQ(registry.Cameras().FindExact("xe02")->GetSettings()->GetInt("resolution"), 9);
  // The first monitor output's switching passes over input 1.
  UseClock(*xecap);
  // The clock is stepped 1000 ms between polls, so the monitor switching can move at each poll.
  interp_.Execute("set board XeCap switch int 1");
  interp_.Execute("set board XeCap switchtime int 1");
  for (int k = 0; k < 3; ++k) {
    xecap->Poll();
    clock_ += 1000;
  }
  // Output 0 never shows input 1, whose first switch ("nosw1") was set and restored; output 1
  // alternates 1, 2, 1.
  EXPECT_EQ(dvrsim::MonitorHistory(kXeCap, 0), (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(dvrsim::MonitorHistory(kXeCap, 1), (std::vector<int>{1, 2, 1}));
  g_registry = nullptr;
}

}  // namespace
